// The example disk (the files of scripts/example packed by treepack, with the
// loader's boot sectors) booted over the bus as the Atari boots it: the OS part
// (status, boot record), the boot record's fetch of the loader's main program
// with the loader-sector command, then the menu's directory read and the load
// of a listed file along its sector chain. The same disk is booted from the
// sector drive and, converted by trackify, from the timed drive; the Atari must
// see the same bytes from both.
#include "devices/DeviceManager.h"
#include "dos/VestrixCode.h"
#include "image/ImageTestSupport.h"
#include "sio/AtpSIOHandler.h"
#include "support/DriveBus.h"
#include "support/ManualTimeSource.h"
#include "tools/TrackifyMain.h"
#include "tools/TreePack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

int RunMain(int (*tool)(int, char**), std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    return tool(static_cast<int>(args.size()), argv.data());
}

struct Boot {
    Bytes fRecord;
    Bytes fLoader;                  // the 44 sectors fetched with 0x6D
    std::vector<std::string> fDirectory; // names of the entries in use
    Bytes fHello;                   // HELLO.XEX read along its chain
    std::string fFailure;
};

bool Completed(const AtariPeer::Result& r)
{
    return r.fAck == AtariPeer::eAck && r.fStatus == 'C' && r.fHaveData && r.fChecksumOk;
}

// What the Atari does from power-on to the menu's first load on a 128-byte disk.
Boot BootIntoTheMenu(BusPeer& peer)
{
    Boot boot;
    boot.fRecord = peer.ReadBootRecord();
    if (boot.fRecord.size() < 6) {
        boot.fFailure = "no boot record";
        return boot;
    }
    for (unsigned sector = 1; sector <= VestrixCode::eMainSectors; sector++) {
        AtariPeer::Result r = peer.Transact(AtariPeer::MakeCommand(0x31, 0x6D, sector, 128));
        if (!Completed(r)) {
            boot.fFailure = "loader sector " + std::to_string(sector) + " not served";
            return boot;
        }
        boot.fLoader.insert(boot.fLoader.end(), r.fData.begin(), r.fData.end());
    }
    if (!Completed(peer.Transact(AtariPeer::MakeCommand(0x31, 0x53, 0, 4)))) {
        boot.fFailure = "menu status";
        return boot;
    }
    unsigned helloSector = 0;
    for (unsigned sector = 361; sector <= 368; sector++) {
        AtariPeer::Result r = peer.Transact(AtariPeer::MakeCommand(0x31, 0x52, sector, 128));
        if (!Completed(r)) {
            boot.fFailure = "directory sector " + std::to_string(sector);
            return boot;
        }
        for (unsigned e = 0; e < 128; e += 16) {
            const uint8_t* entry = &r.fData[e];
            if ((entry[0] & 0x40) != 0 && (entry[0] & 0x80) == 0) {
                const std::string name(reinterpret_cast<const char*>(entry + 5), 11);
                boot.fDirectory.push_back(name);
                if (name == "HELLO   XEX") {
                    helloSector = entry[3] + 256u * entry[4];
                }
            }
        }
    }
    for (unsigned sector = helloSector, n = 0; sector != 0 && n < 720; n++) {
        AtariPeer::Result r = peer.Transact(AtariPeer::MakeCommand(0x31, 0x52, sector, 128));
        if (!Completed(r)) {
            boot.fFailure = "HELLO.XEX sector " + std::to_string(sector);
            return boot;
        }
        boot.fHello.insert(boot.fHello.end(), r.fData.begin(), r.fData.begin() + r.fData[127]);
        sector = (r.fData[125] & 3) * 256u + r.fData[126];
    }
    return boot;
}

class LoaderBootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string files = MORVANIX_EXAMPLE_FILES;
        ASSERT_EQ(0, RunMain(treepack_main, {"treepack", fDir / "example.atr", files}));
        ASSERT_EQ(0, RunMain(trackify_main, {"trackify", fDir / "example.atr", fDir / "example.atp"}));
        fHello = ReadWholeFile(files + "/HELLO.XEX");
        ASSERT_FALSE(fHello.empty());
    }

    static Bytes ReadWholeFile(const std::string& path)
    {
        Bytes data;
        if (FILE* f = fopen(path.c_str(), "rb")) {
            int c;
            while ((c = fgetc(f)) != EOF) {
                data.push_back(static_cast<uint8_t>(c));
            }
            fclose(f);
        }
        return data;
    }

    void ExpectTheMenuBoots(const Boot& boot)
    {
        ASSERT_EQ("", boot.fFailure);
        const VestrixCode* code = VestrixCode::GetInstance();
        Bytes record(256);
        ASSERT_TRUE(code->GetBootSector(1, record.data(), 128));
        ASSERT_TRUE(code->GetBootSector(2, record.data() + 128, 128));
        EXPECT_EQ(boot.fRecord, record);
        EXPECT_EQ(boot.fLoader, Bytes(code->GetMainProgram(), code->GetMainProgram() + code->GetMainProgramLength()));
        EXPECT_EQ(boot.fDirectory, (std::vector<std::string>{"HELLO   XEX", "README  TXT"}));
        EXPECT_EQ(boot.fHello, fHello);
    }

    TempDir fDir;
    Bytes fHello;
};

TEST_F(LoaderBootTest, ExampleDiskBootsFromTheSectorDrive)
{
    DriveBus bus;
    ASSERT_TRUE(bus.Manager().LoadDiskImage(1, (fDir / "example.atr").c_str(), true));
    ASSERT_TRUE(bus.Handler(1)->IsAtrSIOHandler());
    Boot boot;
    bus.Run([&](BusPeer& peer) { boot = BootIntoTheMenu(peer); });
    ExpectTheMenuBoots(boot);
}

TEST_F(LoaderBootTest, ConvertedExampleDiskBootsFromTheTimedDrive)
{
    DriveBus bus;
    ASSERT_TRUE(bus.Manager().LoadDiskImage(1, (fDir / "example.atp").c_str(), true));
    ASSERT_TRUE(bus.Handler(1)->IsAtpSIOHandler());
    // The drive's delays run on a hand-set clock: nothing waits on the wall clock.
    ManualTimeSource clock(1000000);
    static_cast<AtpSIOHandler*>(bus.Handler(1).GetRawPointer())->SetTimeSource(&clock);
    bus.Wrapper()->SetFrameClock(&clock);
    Boot boot;
    bus.Run([&](BusPeer& peer) { boot = BootIntoTheMenu(peer); });
    bus.Wrapper()->SetFrameClock(nullptr);
    ExpectTheMenuBoots(boot);
}

} // namespace
