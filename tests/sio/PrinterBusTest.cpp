// The printer as the Atari drives it over the NetSIO bus, installed and
// removed through the drive table.
#include "core/MiscUtils.h"
#include "devices/DeviceManager.h"
#include "sio/SIOManager.h"
#include "support/AtariPeer.h"
#include "support/CairoStatics.h"
#include "support/PdfProbe.h"
#include "support/RecordingTracer.h"
#include "support/FileContents.h"
#include "support/ServeLoops.h"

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

// Answers may wait for a host command, hence the longer limit.
AtariPeer::Command Frame(uint8_t device, uint8_t command, unsigned aux = 0, unsigned readLength = 0)
{
    AtariPeer::Command c = AtariPeer::MakeCommand(device, command, aux, readLength);
    c.fTimeoutMs = 10000;
    return c;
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

    void Run(const std::function<void(AtariPeer&)>& script) { ServeTableDuring(*fManager, fPeer, script); }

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

std::vector<uint8_t> Line(const std::string& text, bool endOfLine = true)
{
    std::vector<uint8_t> frame(text.begin(), text.end());
    if (endOfLine) {
        frame.push_back(0x9B);
    }
    // Filler after the end of line, as the Atari leaves it.
    frame.resize(40, 0x20);
    return frame;
}

// Lines printed by the Atari into a file, with each end-of-line conversion.
TEST_F(PrinterBusTest, EndOfLineConversion)
{
    struct Case {
        const char* name;
        PrinterHandler::EEOLConversion conversion;
        std::vector<std::vector<uint8_t>> frames;
        std::string expected;
    };
    std::vector<uint8_t> binary(40);
    for (size_t i = 0; i < binary.size(); i++) {
        binary[i] = static_cast<uint8_t>(i * 7); // no 0x9B, but 0x00, 0x0A and others
    }
    std::vector<uint8_t> twoEnds = Line("A");
    twoEnds[2] = 'B';
    twoEnds[3] = 0x9B;
    const std::vector<Case> cases = {
        {"CR+LF", PrinterHandler::eEOLCRLF, {Line("HELLO")}, "HELLO\r\n"},
        {"LF", PrinterHandler::eEOLLF, {Line("HELLO")}, "HELLO\n"},
        {"CR", PrinterHandler::eEOLCR, {Line("HELLO")}, "HELLO\r"},
        {"raw", PrinterHandler::eEOLRaw, {Line("HELLO")}, "HELLO\x9B"},
        {"40 bytes without end of line", PrinterHandler::eEOLCRLF, {binary},
         std::string(binary.begin(), binary.end())},
        {"end of line first", PrinterHandler::eEOLCRLF, {Line("")}, "\r\n"},
        {"long line over two frames", PrinterHandler::eEOLLF, {Line(std::string(40, 'A'), false), Line("BC")},
         std::string(40, 'A') + "BC\n"},
        {"bytes after the first end of line dropped", PrinterHandler::eEOLLF, {twoEnds}, "A\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fDir + "/printed.txt";
        ASSERT_TRUE(fManager->InstallPrinterHandler(file.c_str(), c.conversion));
        std::vector<AtariPeer::Result> writes;
        AtariPeer::Result status;
        Run([&](AtariPeer& peer) {
            for (const auto& frame : c.frames) {
                AtariPeer::Command w = Frame(0x40, 'W', 0x4E);
                w.fWriteData = frame;
                writes.push_back(peer.Transact(w));
            }
            status = peer.Transact(Frame(0x40, 'S', 0, 4));
        });
        for (const AtariPeer::Result& w : writes) {
            EXPECT_EQ(w.fAck, AtariPeer::eAck);
            EXPECT_EQ(w.fStatus, 'C');
        }
        EXPECT_EQ(status.fData, (std::vector<uint8_t>{0, 0, 0, 0}));
        // In the file as soon as it was printed, without a flush.
        EXPECT_EQ(ReadFile(file), c.expected);
        EXPECT_TRUE(fManager->FlushPrinterData());
        EXPECT_EQ(ReadFile(file), c.expected);
        EXPECT_TRUE(fManager->RemovePrinterHandler());
    }
}

// A print command job that the server loop's idle tick ends.
TEST_F(PrinterBusTest, PrintCommandJobOverTheBus)
{
    const std::string jobOut = fDir + "/job.txt";
    const std::string command = "|cat > '" + jobOut + "'";
    ASSERT_TRUE(fManager->InstallPrinterHandler(command.c_str(), PrinterHandler::eEOLLF));
    AtariPeer::Result write;
    Run([&](AtariPeer& peer) {
        AtariPeer::Command c = Frame(0x40, 'W', 0x4E);
        c.fWriteData = Line("HELLO");
        write = peer.Transact(c);
    });
    EXPECT_EQ(write.fStatus, 'C');
    EXPECT_EQ(fManager->GetPrinterRunningStatus(), PrinterHandler::ePrinterRunning);
    // The command has the line while its job still runs.
    for (int i = 0; i < 500 && ReadFile(jobOut) != "HELLO\n"; i++) {
        usleep(10000);
    }
    EXPECT_EQ(ReadFile(jobOut), "HELLO\n");
    EXPECT_EQ(fManager->GetPrinterRunningStatus(), PrinterHandler::ePrinterRunning);
    // What the loop does after 15 idle seconds.
    fManager->GetSIOManager()->GetHandler(SIOManager::ePrinterId)->ProcessDelayedTasks(false);
    EXPECT_EQ(fManager->GetPrinterRunningStatus(), PrinterHandler::ePrinterIdle);
    EXPECT_EQ(ReadFile(jobOut), "HELLO\n");
}


// A BASIC listing as LIST "P: prints it, into a 1027's PDF: the records are
// answered at once, the page is rendered while the Atari goes on asking for
// the printer's status, and the document holds the listing's text.
TEST_F(PrinterBusTest, ListingPrintedToAModelDocument)
{
    const std::string pdf = fDir + "/listing.pdf";
    ASSERT_TRUE(fManager->InstallPrinterHandler(PrinterModels::e1027, pdf.c_str()));
    EXPECT_STREQ(fManager->GetPrinterModelName(), "1027");
    const std::vector<std::string> listing = {
        "10 REM PRINTER TEST",
        "20 FOR I=1 TO 10",
        "30 PRINT \"LINE \";I",
        "40 NEXT I",
        // Longer than a record: it goes on in the next one.
        "50 PRINT \"A LINE OF MORE THAN FORTY CHARACTERS GOES ON\"",
        "60 END",
    };
    std::vector<AtariPeer::Result> writes;
    Run([&](AtariPeer& peer) {
        for (const std::string& line : listing) {
            std::string rest = line;
            while (rest.size() >= 40) {
                AtariPeer::Command w = Frame(0x40, 'W', 'N');
                w.fWriteData.assign(rest.begin(), rest.begin() + 40);
                writes.push_back(peer.Transact(w));
                rest.erase(0, 40);
            }
            AtariPeer::Command w = Frame(0x40, 'W', 'N');
            w.fWriteData = Line(rest);
            writes.push_back(peer.Transact(w));
        }
    });
    for (const AtariPeer::Result& w : writes) {
        EXPECT_EQ(w.fAck, AtariPeer::eAck);
        EXPECT_EQ(w.fStatus, 'C');
    }
    EXPECT_EQ(writes.size(), 7u);
    EXPECT_EQ(fManager->GetPrinterRunningStatus(), PrinterHandler::ePrinterRunning);
    // What the loop does after 15 idle seconds: the job ends.
    fManager->GetSIOManager()->GetHandler(SIOManager::ePrinterId)->ProcessDelayedTasks(false);

    int statusAnswers = 0;
    bool written = false;
    Run([&](AtariPeer& peer) {
        // Bounded: the document is rendered by the loop between these frames.
        for (int i = 0; i < 400 && !written; i++) {
            const AtariPeer::Result status = peer.Transact(Frame(0x40, 'S', 0, 4));
            statusAnswers += status.fStatus == 'C' && status.fData.size() == 4;
            written = PdfProbe::GetInfo(pdf).fValid;
            if (!written) {
                usleep(20000);
            }
        }
    });
    EXPECT_TRUE(written);
    EXPECT_GE(statusAnswers, 1);
    EXPECT_EQ(fManager->GetPrinterRunningStatus(), PrinterHandler::ePrinterIdle);
    const std::vector<PdfProbe::Word> words = PdfProbe::Words(pdf);
    std::string text;
    for (const std::string& line : listing) {
        text += (text.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(PdfProbe::Text(words), text);
    EXPECT_EQ(PdfProbe::GetInfo(pdf).fPages, 1);
    EXPECT_TRUE(fManager->RemovePrinterHandler());
}

} // namespace
