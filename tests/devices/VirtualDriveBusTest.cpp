// Virtual drives end to end: the server serves a host directory over the NetSIO
// bus while the Atari-side peer acts as DOS, reading the directory and files
// through sector reads and saving, rewriting and deleting files through sector
// writes; the host directory must change exactly as the Atari's DOS intends.
#include "PeerDos.h"
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "dos/DosTestSupport.h"
#include "support/AtariPeer.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> Bytes(size_t size, unsigned seed)
{
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++) {
        data[i] = uint8_t((i * 31 + seed * 17 + (i >> 5)) & 0xFF);
    }
    return data;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> HostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Str(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

class VirtualDriveBus : public ::testing::Test {
protected:
    VirtualDriveBus() : fRecorder(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug)
    {
        fManager = new DeviceManager(fPeer.DeviceName().c_str());
    }

    // Serves the bus while the script plays DOS on the peer's thread.
    void RunDos(unsigned sectorLength, const std::function<void(PeerDos&)>& script)
    {
        PeerThread thread(fPeer, [&](AtariPeer& peer) {
            ASSERT_TRUE(peer.WaitForDevice(2000));
            PeerDos dos(peer, sectorLength);
            script(dos);
        });
        for (int rounds = 0; rounds < 100000; rounds++) {
            const int result = fManager->DoServing(thread.GetDoneDescriptor());
            if (result == 0 || result < 0) {
                break;
            }
        }
        thread.Join();
    }

    bool Logged(const std::string& text) const { return fRecorder->fText.find(text) != std::string::npos; }

    std::string Dir() const { return fTree.fPath; }

    TempTree fTree;
    AtariPeer fPeer;
    ScopedRecordingTracer fRecorder;
    RCPtr<DeviceManager> fManager;
};

TEST_F(VirtualDriveBus, DirectoryAndFilesReadThroughSectorsEqualTheHostFiles)
{
    struct Case {
        EDiskFormat fFormat;
        unsigned fLength;
        bool fFileNumbers;
    };
    const Case cases[] = {{e90kDisk, 128, true}, {e180kDisk, 256, true}, {e360kDisk, 256, false}};
    fTree.File("hello-world.tar.gz", Str(Bytes(1000, 1)));
    fTree.File("README", Str(Bytes(125, 2))); // exactly one full sector on single density
    fTree.File("empty.dat", "");
    fTree.File("prog.bas", Str(Bytes(3000, 3)));
    const std::map<std::string, std::string> expected = {
        {"HELLOWORGZ ", "hello-world.tar.gz"}, {"README     ", "README"}, {"EMPTY   DAT", "empty.dat"},
        {"PROG    BAS", "prog.bas"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fFormat);
        ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), c.fFormat));
        std::map<std::string, std::vector<uint8_t>> read;
        RunDos(c.fLength, [&](PeerDos& dos) {
            for (const PeerDos::DirEntry& e : dos.Directory()) {
                if ((e.fFlag & 0x42) == 0x42 && e.fName != "VESTNAMETXT") {
                    read[e.fName] = dos.ReadFile(e.fStart, c.fFileNumbers);
                }
            }
        });
        ASSERT_EQ(read.size(), expected.size());
        for (const auto& [atari, host] : expected) {
            ASSERT_EQ(read.count(atari), 1u) << atari;
            EXPECT_EQ(read[atari], HostFile(fTree.Path(host))) << host;
        }
        ASSERT_TRUE(fManager->UnloadDiskImage(1));
    }
}

TEST_F(VirtualDriveBus, FileSavedTheDos2WayAppearsOnTheHost)
{
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    const std::vector<uint8_t> data = Bytes(700, 9);
    bool openedOnly = false;
    unsigned index = 0;
    RunDos(128, [&](PeerDos& dos) {
        PeerDos::SaveOptions o;
        o.fSectors = dos.Allocate(6);
        o.fEntry = 1;
        dos.SetEntry(361, 1, 0x43, 0, o.fSectors[0], "TEST    BAS");
        openedOnly = !Exists(fTree.Path("TEST.BAS"));
        index = dos.Save(361, "TEST    BAS", data, o);
    });
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE(openedOnly);
    EXPECT_EQ(HostFile(fTree.Path("TEST.BAS")), data);
    EXPECT_TRUE(Logged("wrote virtual file \"" + fTree.Path("TEST.BAS") + "\""));
    EXPECT_TRUE(Logged("unhandled status change 1: 00->43"));
}

TEST_F(VirtualDriveBus, AtariDataNotOnTheHostIsKnownAndAnUnrecognisedSaveIsAWarning)
{
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    EXPECT_FALSE(fManager->VirtualDriveHasUnsavedData(1));
    // A save the observer follows: everything the Atari wrote is on the host.
    RunDos(128, [&](PeerDos& dos) { dos.Save(361, "GOOD    DAT", Bytes(500, 3)); });
    EXPECT_EQ(HostFile(fTree.Path("GOOD.DAT")), Bytes(500, 3));
    EXPECT_FALSE(fManager->VirtualDriveHasUnsavedData(1));
    EXPECT_FALSE(fManager->VirtualDriveHasUnsavedData(0));
    EXPECT_FALSE(Logged("unrecognised"));

    // An entry that turns up closed without being opened first: its data never reaches the host.
    RunDos(128, [&](PeerDos& dos) {
        PeerDos::SaveOptions o;
        o.fOpenFlag = 0x42;
        dos.Save(361, "ODD     DAT", Bytes(300, 5), o);
    });
    EXPECT_FALSE(Exists(fTree.Path("ODD.DAT")));
    EXPECT_TRUE(Logged("Warning: unrecognised change of \"" + fTree.Path("ODD.DAT") +
                       "\" (status 00->42) - not written to the host"))
        << fRecorder->fText;
    EXPECT_TRUE(fManager->VirtualDriveHasUnsavedData(1));
    EXPECT_TRUE(fManager->VirtualDriveHasUnsavedData(0));
    EXPECT_FALSE(Logged("unhandeled"));
}

// The format commands cannot rebuild a disk that is built from a host directory:
// each is refused, and the trace and a status display say why.
TEST_F(VirtualDriveBus, FormatsAreRefusedWithTheReason)
{
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    ScopedRecordingTracer shown(SIOTracer::eTraceMessages | SIOTracer::eTraceIndications);
    const struct {
        uint8_t command;
        AtariPeer::EAnswer ack;
        int status;
    } cases[] = {
        {0x21, AtariPeer::eAck, 'E'},  // format
        {0x22, AtariPeer::eAck, 'E'},  // format enhanced density
        {0x20, AtariPeer::eNak, -1},   // format with the active geometry
    };
    for (const auto& c : cases) {
        RunDos(128, [&](PeerDos&) {
            AtariPeer::Command command;
            command.fCommand = c.command;
            command.fReadLength = c.status == 'E' ? 128 : 0;
            const AtariPeer::Result r = fPeer.Transact(command);
            EXPECT_EQ(r.fAck, c.ack) << int(c.command);
            EXPECT_EQ(r.fStatus, c.status) << int(c.command);
        });
    }
    const std::string reason = "format refused - a virtual drive is built from its host directory";
    EXPECT_EQ(shown->fText, "Warning: D1: " + reason + "\n" + "Warning: D1: " + reason + "\n" + "Warning: D1: " +
                                reason + "\n");
    EXPECT_EQ(shown->fIndications, std::vector<std::string>(3, "refused 1: " + reason));
    EXPECT_TRUE(Exists(Dir()));
}

TEST_F(VirtualDriveBus, RewritingAHostFileKeepsItsLongName)
{
    fTree.File("hello-world.tar.gz", Str(Bytes(400, 1)));
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    const std::vector<uint8_t> data = Bytes(900, 4);
    RunDos(128, [&](PeerDos& dos) {
        std::vector<PeerDos::DirEntry> dir = dos.Directory();
        ASSERT_EQ(dir[0].fName, "HELLOWORGZ ");
        PeerDos::SaveOptions o;
        o.fEntry = 0;
        dos.Save(361, "HELLOWORGZ ", data, o);
    });
    EXPECT_EQ(HostFile(fTree.Path("hello-world.tar.gz")), data);
    EXPECT_FALSE(Exists(fTree.Path("HELLOWOR.GZ")));
}

TEST_F(VirtualDriveBus, DeleteKeepsTheHostFileAndTheEntryLaterGetsItsOwnName)
{
    fTree.File("keep-me.txt", "precious");
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    const std::vector<uint8_t> data = Bytes(200, 5);
    unsigned index = 99;
    RunDos(128, [&](PeerDos& dos) {
        ASSERT_EQ(dos.Directory()[0].fName, "KEEPME  TXT");
        dos.SetFlag(361, 0, 0x80);
        index = dos.Save(361, "NEW     TXT", data);
    });
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(Str(HostFile(fTree.Path("keep-me.txt"))), "precious");
    EXPECT_EQ(HostFile(fTree.Path("NEW.TXT")), data);
}

// Host files the Atari never saw (past the 64th entry, or a link) are never
// replaced by the Atari's files of the same name; a listed file is, also after
// the Atari deleted it and saved it anew.
TEST_F(VirtualDriveBus, HostFilesNotOnTheDiskAreNeverReplaced)
{
    for (int i = 0; i < 63; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "A%02d", i);
        fTree.File(name, "x");
    }
    fTree.File("LISTED.TXT", "old listed");
    // Host order puts these after the 64 entries a directory holds.
    fTree.File("ZBIG.DAT", Str(Bytes(20000, 1)));
    fTree.File("ZZ.TXT", "past the limit");
    ASSERT_EQ(symlink("ZZ.TXT", fTree.Path("ZLINK.TXT").c_str()), 0);
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    const std::vector<uint8_t> data = Bytes(300, 6);
    RunDos(128, [&](PeerDos& dos) {
        std::vector<PeerDos::DirEntry> dir = dos.Directory();
        ASSERT_EQ(dir.size(), 64u);
        ASSERT_EQ(dir[63].fName, "LISTED  TXT");
        // Delete four entries to make room, then save under the four names.
        for (int e : {63, 10, 11, 12}) {
            dos.SetFlag(361 + e / 8, e % 8, 0x80);
        }
        PeerDos::SaveOptions o;
        o.fEntry = 10;
        dos.Save(361, "ZBIG    DAT", data, o);
        o.fEntry = 11;
        dos.Save(361, "ZZ      TXT", data, o);
        o.fEntry = 12;
        dos.Save(361, "ZLINK   TXT", data, o);
        o.fEntry = 63;
        dos.Save(361, "LISTED  TXT", data, o);
        // A second save of a diverted file goes to the same new name.
        o.fEntry = 10;
        dos.Save(361, "ZBIG    DAT", Bytes(50, 7), o);
    });
    EXPECT_EQ(HostFile(fTree.Path("ZBIG.DAT")), Bytes(20000, 1));
    EXPECT_EQ(Str(HostFile(fTree.Path("ZZ.TXT"))), "past the limit");
    EXPECT_EQ(HostFile(fTree.Path("ZBIG00.DAT")), Bytes(50, 7));
    EXPECT_EQ(HostFile(fTree.Path("ZZ00.TXT")), data);
    EXPECT_EQ(HostFile(fTree.Path("ZLINK00.TXT")), data);
    EXPECT_EQ(HostFile(fTree.Path("LISTED.TXT")), data);
    EXPECT_FALSE(Exists(fTree.Path("LISTED00.TXT")));
    EXPECT_FALSE(Exists(fTree.Path("ZBIG01.DAT")));
    EXPECT_TRUE(Logged("\"" + fTree.Path("ZZ.TXT") + "\" is not on the virtual disk - writing to \"" +
                       fTree.Path("ZZ00.TXT") + "\" instead"));
}

// Atari bytes that are not printable ASCII are escaped in host names, and no
// host name is hidden.
TEST_F(VirtualDriveBus, AtariNamesGiveVisiblePrintableHostNames)
{
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    const std::vector<uint8_t> data = Bytes(100, 8);
    RunDos(128, [&](PeerDos& dos) {
        dos.Save(361, "A\x1b" "B\x9b    \xff  ", data);
        dos.Save(361, ".PROFILE   ", data);
        dos.Save(361, "X\x01      \x7f ", data);
        // A zero byte cannot be part of a host name: refused, never an internal error.
        dos.Save(361, std::string("NUL\0     BIN", 11), data);
    });
    EXPECT_TRUE(Logged("refusing Atari file name \"NUL\""));
    EXPECT_EQ(HostFile(fTree.Path("A\\x1bB\\x9b.\\xff")), data);
    EXPECT_EQ(HostFile(fTree.Path("\\x2ePROFILE")), data);
    EXPECT_EQ(HostFile(fTree.Path("X\\x01.\\x7f")), data);
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(Dir().c_str()), closedir);
    while (dirent* e = readdir(d.get())) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") {
            continue;
        }
        EXPECT_NE(n[0], '.') << n;
        for (unsigned char c : n) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << n;
        }
    }
}

TEST_F(VirtualDriveBus, HighSectorFilesOfDos25AreWrittenAndSingleDensityOnesSkipped)
{
    const std::vector<uint8_t> data = Bytes(300, 6);
    // On 130k the closed flag 0x03 marks a file using sectors above 719.
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e130kDisk));
    RunDos(128, [&](PeerDos& dos) {
        PeerDos::SaveOptions o;
        o.fSectors = {800, 801, 1000};
        o.fCloseFlag = 0x03;
        dos.Save(361, "HIGH    DAT", data, o);
    });
    EXPECT_EQ(HostFile(fTree.Path("HIGH.DAT")), data);
    ASSERT_TRUE(fManager->UnloadDiskImage(1));

    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    RunDos(128, [&](PeerDos& dos) {
        PeerDos::SaveOptions o;
        o.fCloseFlag = 0x03;
        dos.Save(361, "ODD     DAT", data, o);
    });
    EXPECT_FALSE(Exists(fTree.Path("ODD.DAT")));
    EXPECT_TRUE(Logged("skipping closed file with status 02"));
}

TEST_F(VirtualDriveBus, MyDosSubDirectoryBecomesAHostDirectory)
{
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e360kDisk));
    const std::vector<uint8_t> data = Bytes(600, 7);
    unsigned first = 0;
    RunDos(256, [&](PeerDos& dos) {
        first = dos.MakeDirectory(361, "GAMES      ");
        PeerDos::SaveOptions o;
        o.fFileNumbers = false;
        o.fOpenFlag = 0x47;
        o.fCloseFlag = 0x46;
        dos.Save(first, "PACMAN  COM", data, o);
        // And one level deeper.
        const unsigned inner = dos.MakeDirectory(first, "OLD        ");
        dos.Save(inner, "X          ", data, o);
    });
    struct stat st;
    ASSERT_EQ(stat(fTree.Path("GAMES").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(Logged("new directory at sector " + std::to_string(first) + ": \"" + fTree.Path("GAMES") + "\""));
    EXPECT_EQ(HostFile(fTree.Path("GAMES/PACMAN.COM")), data);
    EXPECT_EQ(HostFile(fTree.Path("GAMES/OLD/X")), data);
    EXPECT_FALSE(Exists(fTree.Path("PACMAN.COM")));
}

TEST_F(VirtualDriveBus, LoopingChainIsStoppedAndKeepsTheOldHostFile)
{
    fTree.File("old.dat", "old contents");
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    RunDos(128, [&](PeerDos& dos) {
        PeerDos::SaveOptions o;
        o.fLoopTo = 1;
        dos.Save(361, "LOOP    DAT", Bytes(500, 8), o);
        o.fEntry = 0;
        dos.Save(361, "OLD     DAT", Bytes(500, 8), o);
    });
    EXPECT_TRUE(Logged("detected loop in file \"" + fTree.Path("LOOP.DAT") + "\""));
    EXPECT_TRUE(Logged("detected loop in file \"" + fTree.Path("old.dat") + "\""));
    EXPECT_FALSE(Exists(fTree.Path("LOOP.DAT")));
    EXPECT_EQ(Str(HostFile(fTree.Path("old.dat"))), "old contents");
}

TEST_F(VirtualDriveBus, UnsafeNamesNeverReachTheHost)
{
    TempTree outside;
    outside.File("target", "outside");
    ASSERT_EQ(symlink(outside.Path("target").c_str(), fTree.Path("LINK").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path("absent").c_str(), fTree.Path("DANGLE").c_str()), 0);
    ASSERT_EQ(symlink(outside.fPath.c_str(), fTree.Path("OUT").c_str()), 0);
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e360kDisk));
    const char* names[] = {"..         ", ".          ", "           ", "A/B        ", "LINK       ",
                           "DANGLE     ", "OUT        "};
    RunDos(256, [&](PeerDos& dos) {
        PeerDos::SaveOptions o;
        o.fFileNumbers = false;
        o.fOpenFlag = 0x47;
        o.fCloseFlag = 0x46;
        for (const char* n : names) {
            dos.Save(361, n, Bytes(100, 3), o);
        }
        // A sub-directory through the link to the outside.
        dos.MakeDirectory(361, "OUT        ");
    });
    EXPECT_EQ(Str(HostFile(outside.Path("target"))), "outside");
    EXPECT_FALSE(Exists(outside.Path("absent")));
    EXPECT_FALSE(Exists(fTree.Path("A")));
    EXPECT_TRUE(Logged("refusing Atari file name \"..         \""));
    EXPECT_TRUE(Logged("refusing Atari file name \"           \""));
    EXPECT_TRUE(Logged("refusing Atari file name \"A/B        \""));
    // Links are never listed, so the Atari's files of those names go to new names.
    for (const char* n : {"LINK", "DANGLE", "OUT"}) {
        EXPECT_TRUE(Logged("\"" + fTree.Path(n) + "\" is not on the virtual disk - writing to \"" +
                           fTree.Path(std::string(n) + "00") + "\" instead"))
            << n;
    }
    EXPECT_EQ(HostFile(fTree.Path("LINK00")), Bytes(100, 3));
    EXPECT_EQ(HostFile(fTree.Path("DANGLE00")), Bytes(100, 3));
    // The file OUT took OUT00, so the directory OUT became OUT01.
    struct stat st;
    EXPECT_TRUE(stat(fTree.Path("OUT01").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    // The tree's own entries and the three new ones, nothing else.
    unsigned count = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(Dir().c_str()), closedir);
    while (dirent* e = readdir(d.get())) {
        count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    }
    EXPECT_EQ(count, 7u);
    std::unique_ptr<DIR, int (*)(DIR*)> o(opendir(outside.fPath.c_str()), closedir);
    count = 0;
    while (dirent* e = readdir(o.get())) {
        count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    }
    EXPECT_EQ(count, 1u);
}

TEST_F(VirtualDriveBus, EntriesInTheLastDirectorySectorAreWrittenBack)
{
    ASSERT_TRUE(fManager->CreateVirtualDrive(1, Dir().c_str(), e90kDisk));
    const std::vector<uint8_t> data = Bytes(130, 2);
    RunDos(128, [&](PeerDos& dos) {
        PeerDos::SaveOptions o;
        o.fEntry = 63;
        dos.Save(361, "LAST       ", data, o);
    });
    EXPECT_EQ(HostFile(fTree.Path("LAST")), data);
}

} // namespace
