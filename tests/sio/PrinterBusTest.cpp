// The printer as the Atari drives it over the NetSIO bus, installed and
// removed through the drive table.
#include "devices/DeviceManager.h"
#include "entry/MiscUtils.h"
#include "sio/SIOManager.h"
#include "support/AtariPeer.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

AtariPeer::Command Frame(uint8_t device, uint8_t command, unsigned aux = 0, unsigned readLength = 0)
{
    AtariPeer::Command c;
    c.fDevice = device;
    c.fCommand = command;
    c.fAux1 = static_cast<uint8_t>(aux & 0xFF);
    c.fAux2 = static_cast<uint8_t>(aux >> 8);
    c.fReadLength = readLength;
    c.fTimeoutMs = 10000;
    return c;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PrinterBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MiscUtils::drop_root_privileges(); }

    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-printbus-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        fManager = new DeviceManager(fPeer.DeviceName().c_str());
    }

    void TearDown() override
    {
        fManager = nullptr;
        const std::string command = "rm -rf '" + fDir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    void Run(const std::function<void(AtariPeer&)>& script)
    {
        PeerThread thread(fPeer, [&](AtariPeer& peer) {
            EXPECT_TRUE(peer.WaitForDevice(2000));
            script(peer);
        });
        while (fManager->DoServing(thread.GetDoneDescriptor()) == 1) {
        }
    }

    AtariPeer fPeer;
    std::string fDir;
    RCPtr<DeviceManager> fManager;
};

TEST_F(PrinterBusTest, InstallRemoveAndRefusedTargets)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug);
    const std::string missing = fDir + "/missing/out.txt";
    const std::string good = fDir + "/out.txt";
    EXPECT_FALSE(fManager->InstallPrinterHandler("|", PrinterHandler::eEOLRaw));
    EXPECT_FALSE(fManager->InstallPrinterHandler(missing.c_str(), PrinterHandler::eEOLRaw));
    EXPECT_FALSE(fManager->DeviceInUse(DeviceManager::ePrinter));
    EXPECT_FALSE(fManager->FlushPrinterData());
    EXPECT_TRUE(fManager->InstallPrinterHandler(good.c_str(), PrinterHandler::eEOLCR));
    EXPECT_FALSE(fManager->InstallPrinterHandler("|lpr", PrinterHandler::eEOLRaw));
    EXPECT_EQ(fManager->GetPrinterEOLConversion(), PrinterHandler::eEOLCR);
    EXPECT_TRUE(fManager->RemovePrinterHandler());
    EXPECT_FALSE(fManager->DeviceInUse(DeviceManager::ePrinter));
    EXPECT_EQ(rec->Lines(), (std::vector<std::string>{
                                "Error: PrinterHandler: missing command",
                                "Error: error creating " + missing,
                                "Debug: flush printer data: no printer handler installed",
                                "installed printer handler",
                                "Debug: printer handler already installed",
                                "removed printer handler",
                            }));
}

// The printer as the Atari drives it: a line over the bus into a file, and a
// print command job that the server loop's idle tick would end.
TEST_F(PrinterBusTest, PrinterOverTheBus)
{
    const std::string file = fDir + "/printed.txt";
    const std::string jobOut = fDir + "/job.txt";
    ASSERT_TRUE(fManager->InstallPrinterHandler(file.c_str(), PrinterHandler::eEOLCRLF));
    std::vector<uint8_t> line = {'H', 'E', 'L', 'L', 'O', 0x9B};
    line.resize(40, 0x20);
    AtariPeer::Result write;
    AtariPeer::Result status;
    Run([&](AtariPeer& peer) {
        AtariPeer::Command c = Frame(0x40, 'W', 0x4E);
        c.fWriteData = line;
        write = peer.Transact(c);
        status = peer.Transact(Frame(0x40, 'S', 0, 4));
    });
    EXPECT_EQ(write.fStatus, 'C');
    EXPECT_EQ(status.fData, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(fManager->FlushPrinterData());
    EXPECT_EQ(ReadFile(file), "HELLO\r\n");
    EXPECT_TRUE(fManager->RemovePrinterHandler());

    const std::string command = "|cat > '" + jobOut + "'";
    ASSERT_TRUE(fManager->InstallPrinterHandler(command.c_str(), PrinterHandler::eEOLLF));
    Run([&](AtariPeer& peer) {
        AtariPeer::Command c = Frame(0x40, 'W', 0x4E);
        c.fWriteData = line;
        write = peer.Transact(c);
    });
    EXPECT_EQ(write.fStatus, 'C');
    EXPECT_EQ(fManager->GetPrinterRunningStatus(), PrinterHandler::ePrinterRunning);
    // What the loop does after 15 idle seconds.
    fManager->GetSIOManager()->GetHandler(SIOManager::ePrinterId)->ProcessDelayedTasks(false);
    EXPECT_EQ(fManager->GetPrinterRunningStatus(), PrinterHandler::ePrinterIdle);
    EXPECT_EQ(ReadFile(jobOut), "HELLO\n");
}

} // namespace
