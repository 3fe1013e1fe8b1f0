// drivehost as a service: headless on the NetSIO bus with the Atari-side peer,
// driven by drivectl through its control socket, saving what the Atari writes.
#include "support/DrivehostProcess.h"
#include "support/PeerRunner.h"
#include "tools/ToolRun.h"
#include "ui/DrivehostTerminal.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Server = DrivehostProcess;

class DrivehostService : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-service-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        fImage = fDir + "/a.atr";
        WriteImage(fImage);
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + fDir + "'").c_str()), 0); }

    std::unique_ptr<Server> Start(std::vector<std::string> arguments, rlim_t fileSizeLimit = 0)
    {
        arguments.insert(arguments.begin(), {"-f", fPeer.DeviceName()});
        std::unique_ptr<Server> server(new Server(fDir, arguments, fileSizeLimit));
        EXPECT_TRUE(server->WaitUntilServing()) << server->Log();
        EXPECT_TRUE(fPeer.WaitForDevice());
        return server;
    }

    ToolRun Drivectl(const std::string& arguments)
    {
        return RunTool("drivectl", arguments, "XDG_RUNTIME_DIR=" + fDir);
    }

    std::string fDir;
    std::string fImage;
    PeerRunner fPeer;
};

// Served without a screen: the trace on standard error, one time-stamped line
// per entry at the chosen level; a terminate ends it with status 0 and takes
// the control socket away.
TEST_F(DrivehostService, HeadlessServesTheBusAndTracesOnStandardError)
{
    std::unique_ptr<Server> server = Start({"-n", "-t", "a.atr"});
    AtariPeer::Result r = fPeer.Read(1, 3);
    ASSERT_TRUE(r.fHaveData && r.fChecksumOk);
    EXPECT_EQ(r.fData[0], 3);
    // Standard error is unbuffered: the line end is a write of its own.
    ASSERT_TRUE(server->WaitForLog("D1: read sector 3\n")) << server->Log();
    EXPECT_TRUE(std::regex_search(server->Log(), std::regex("(^|\\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                                                             "D1: read sector 3\\n")))
        << server->Log();
    EXPECT_TRUE(std::regex_search(server->Log(), std::regex("\\d\\d\\.\\d{3} loaded D1: from \"" + fImage + "\"\\n")));
    struct stat info;
    EXPECT_EQ(lstat((fDir + "/drivehost.sock").c_str(), &info), 0);
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
    EXPECT_NE(server->Log().find("ending on signal 15"), std::string::npos);
    EXPECT_NE(lstat((fDir + "/drivehost.sock").c_str(), &info), 0);

    // At trace level 0 one line names the bus and its rates.
    std::string address = fPeer.DeviceName();
    address.erase(0, address.find(':') + 1);
    server = Start({"--headless", "a.atr"});
    EXPECT_TRUE(server->WaitForLog("bus: NetSIO " + address + ", 19200 baud, high speed 57600 baud\n")) << server->Log();
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0);
    server = Start({"-n", "-s", "a.atr"});
    EXPECT_TRUE(server->WaitForLog("bus: NetSIO " + address + ", 19200 baud, high speed off\n")) << server->Log();
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

TEST_F(DrivehostService, WithoutATerminalItSaysSoInOneLine)
{
    ToolRun run = RunTool("drivehost", "-f " + fPeer.DeviceName() + " " + fImage, "XDG_RUNTIME_DIR=" + fDir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "drivehost: standard input is not a terminal; use -n (--headless) to run without the "
                       "terminal interface\n");
    EXPECT_EQ(run.out, "");
}

// Every command group of the remote language through drivectl, checked against
// what the Atari then sees on the bus.
TEST_F(DrivehostService, DrivectlRunsTheRemoteLanguage)
{
    const std::string vd = fDir + "/vd";
    ASSERT_EQ(mkdir(vd.c_str(), 0755), 0);
    std::ofstream(vd + "/HELLO.TXT") << "hello\n";
    std::unique_ptr<Server> server = Start({"-n", "a.atr"});

    ToolRun st = Drivectl("st");
    EXPECT_EQ(st.status, 0) << st.err;
    // The name is shortened to 25 characters.
    EXPECT_NE(st.out.find("\nD1:   720S W  ..."), std::string::npos) << st.out;
    EXPECT_NE(st.out.find("/a.atr\nD2: ------ -- <empty>\n"), std::string::npos) << st.out;
    EXPECT_EQ(st.err, "");

    const std::string copy = fDir + "/copy.atr";
    struct Case {
        std::string command;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"cr 2 s", 0, "", ""},
        {"wr 2 " + copy, 0, "", ""},
        {"lo 3 " + copy, 0, "", ""},
        {"wp 3 1", 0, "", ""},
        {"lv 4 s " + vd, 0, "", ""},
        {"un 2", 0, "", ""},
        {"as", 0, "autosave: off\n", ""},
        {"wp 9 1", 1, "", "invalid drive number\nusage: wp <driveno> 0|1\n"},
        // A refusal names its cause.
        {"lo 5 nonexist.atr", 1, "", "loading disk image failed\nfile \"nonexist.atr\" does not exist\n"},
        {"wr 1 copy.txt", 1, "",
         "error writing image\ncannot write \"copy.txt\": the extension \".txt\" is not one of the formats written "
         "(.atr .xfd .dcm .di .atp .atx, each also as .gz)\n"},
        {"qq", 1, "", "unknown command - use ? for help\n"},
    };
    for (const Case& c : cases) {
        ToolRun run = Drivectl(c.command);
        EXPECT_EQ(run.status, c.status) << c.command;
        EXPECT_EQ(run.out, c.out) << c.command;
        EXPECT_EQ(run.err, c.err) << c.command;
    }
    EXPECT_EQ(ReadFile(copy).size(), 16u + 720 * 128);

    // The Atari sees the drives the commands made.
    EXPECT_NE(fPeer.Read(2, 1).fAck, AtariPeer::eAck) << "unloaded";
    EXPECT_EQ(fPeer.Read(3, 1).fAck, AtariPeer::eAck);
    EXPECT_EQ(fPeer.Write(3, 1, std::vector<uint8_t>(128, 1)).fStatus, 'E') << "write-protected";
    AtariPeer::Result directory = fPeer.Read(4, 361);
    ASSERT_TRUE(directory.fHaveData);
    EXPECT_NE(std::string(directory.fData.begin(), directory.fData.end()).find("HELLO   TXT"), std::string::npos);

    ToolRun usage = Drivectl("");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "usage: drivectl [-k socket] command [arguments...]\n");
    ToolRun nobody = Drivectl("-k " + fDir + "/none.sock st");
    EXPECT_EQ(nobody.status, 2);
    EXPECT_EQ(nobody.err, "drivectl: no drivehost is listening on \"" + fDir + "/none.sock\"\n");
}

TEST_F(DrivehostService, HangUpReloadsVirtualDrives)
{
    const std::string vd = fDir + "/vd";
    ASSERT_EQ(mkdir(vd.c_str(), 0755), 0);
    std::unique_ptr<Server> server = Start({"-n", "-V", "s", vd});
    AtariPeer::Result before = fPeer.Read(1, 361);
    ASSERT_TRUE(before.fHaveData);
    EXPECT_EQ(std::string(before.fData.begin(), before.fData.end()).find("NEW     TXT"), std::string::npos);

    std::ofstream(vd + "/NEW.TXT") << "new\n";
    server->Signal(SIGHUP);
    ASSERT_TRUE(server->WaitForLog("Reloading virtual drive D1:")) << server->Log();
    AtariPeer::Result after = fPeer.Read(1, 361);
    ASSERT_TRUE(after.fHaveData);
    EXPECT_NE(std::string(after.fData.begin(), after.fData.end()).find("NEW     TXT"), std::string::npos);
    EXPECT_EQ(Drivectl("st").status, 0) << "still running";
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

// A stream of hang-ups is paced: at most one reload now and one per pause
// (0.2 s) after it, and the last hang-up's reload still comes, seeing what
// changed before it.
TEST_F(DrivehostService, HangUpStreamIsPacedAndTheLastOneStillReloads)
{
    const std::string vd = fDir + "/vd";
    ASSERT_EQ(mkdir(vd.c_str(), 0755), 0);
    std::unique_ptr<Server> server = Start({"-n", "-V", "s", vd});
    auto reloads = [&] {
        const std::string log = server->Log();
        size_t count = 0;
        for (size_t at = log.find("Reloading virtual drive D1:"); at != std::string::npos;
             at = log.find("Reloading virtual drive D1:", at + 1)) {
            count++;
        }
        return count;
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; i++) {
        server->Signal(SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::ofstream(vd + "/LAST.TXT") << "last\n";
    server->Signal(SIGHUP);
    const auto sent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(WaitUntil([&] {
        AtariPeer::Result r = fPeer.Read(1, 361);
        return r.fHaveData && std::string(r.fData.begin(), r.fData.end()).find("LAST    TXT") != std::string::npos;
    })) << server->Log();
    // One at once, one per pause while they came, one held at the end.
    EXPECT_LE(reloads(), size_t(2 + sent.count() / 200)) << "hang-ups for " << sent.count() << " ms";
    EXPECT_GE(reloads(), 2u);
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
}

// A second server on the same socket is refused with a clear message; a
// socket left by a killed server is replaced.
TEST_F(DrivehostService, OneServerPerSocketAndStaleSocketsReplaced)
{
    const std::string path = fDir + "/ctl.sock";
    std::unique_ptr<Server> first = Start({"-n", "-k", path});
    Server second(fDir, {"-f", fPeer.DeviceName(), "-n", "--socket", path});
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Log(), "drivehost: another drivehost is already listening on \"" + path + "\"\n");
    EXPECT_EQ(Drivectl("--socket=" + path + " st").status, 0) << "the first one still answers";

    first->Signal(SIGKILL);
    EXPECT_EQ(first->Wait(), 128 + SIGKILL);
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << "a killed server leaves its socket behind";
    std::unique_ptr<Server> third = Start({"-n", "-k", path});
    EXPECT_NE(third->Log().find("replaced stale control socket \"" + path + "\""), std::string::npos);
    EXPECT_EQ(Drivectl("-k " + path + " st").status, 0);
}

// Whoever may write into the socket's directory cannot keep the server from
// starting by holding a lock there: the lock lives in the private directory.
// A relative socket name is made absolute at start, so a remote cd does not
// leave the socket behind.
TEST_F(DrivehostService, SocketLockIsPrivateAndARelativeSocketGoesAtExit)
{
    // A directory anyone may write to, outside the private one.
    ASSERT_EQ(mkdir((fDir + "/shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod((fDir + "/shared").c_str(), 01777), 0);
    const std::string path = fDir + "/shared/x.sock";
    const int foreign = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(foreign, 0);
    ASSERT_EQ(flock(foreign, LOCK_EX | LOCK_NB), 0);
    std::unique_ptr<Server> server = Start({"-n", "-k", "shared/x.sock"});
    EXPECT_NE(server->Log().find("control socket \"" + path + "\""), std::string::npos) << server->Log();
    EXPECT_EQ(Drivectl("-k " + path + " st").status, 0);
    EXPECT_EQ(Drivectl("-k " + path + " cd /").status, 0);
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
    struct stat info;
    EXPECT_NE(lstat(path.c_str(), &info), 0) << "the socket is gone";
    close(foreign);
}

// drivectl's shell command runs while the Atari is served.
TEST_F(DrivehostService, ShellCommandDoesNotStopTheBus)
{
    std::unique_ptr<Server> server = Start({"-n", "a.atr"});
    const std::string marker = fDir + "/started";
    ToolRun shell;
    // Quoted: the whole line goes to drivehost's shell, not to the test's.
    std::thread client([&] { shell = Drivectl("'sh touch " + marker + "; sleep 3; echo done'"); });
    const bool started = WaitUntil([&] { return access(marker.c_str(), F_OK) == 0; });
    AtariPeer::Result r = fPeer.Read(1, 7);
    client.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(r.fAck, AtariPeer::eAck) << "answered while the command sleeps";
    EXPECT_TRUE(r.fHaveData && r.fData[0] == 7);
    EXPECT_EQ(shell.status, 0) << shell.err;
    EXPECT_EQ(shell.out, "done\n");
}

// A second server on the bus of a running one (each with its own socket) is
// refused, naming the first one's socket; with --share it serves drives the
// first does not serve, and refuses one the first does.
TEST_F(DrivehostService, SecondServerOnOneBusIsRefusedUnlessItShares)
{
    WriteImage(fDir + "/b.atr");
    const std::string one = fDir + "/one.sock";
    const std::string two = fDir + "/two.sock";
    std::unique_ptr<Server> first = Start({"-n", "-k", one, "a.atr"});
    const std::string bus = "127.0.0.1:" + fPeer.DeviceName().substr(fPeer.DeviceName().rfind(':') + 1);

    Server second(fDir, {"-f", fPeer.DeviceName(), "-n", "-k", two, "-2", "b.atr"});
    EXPECT_EQ(second.Wait(), 1) << second.Log();
    EXPECT_NE(second.Log().find("drivehost: another drivehost (control socket \"" + one + "\") already serves the "
                                "bus " + bus + "; start with --share to serve other drives on it\n"),
              std::string::npos)
        << second.Log();
    Server same(fDir, {"-f", fPeer.DeviceName(), "-n", "-k", two, "--share", "b.atr"});
    EXPECT_EQ(same.Wait(), 1) << same.Log();
    EXPECT_NE(same.Log().find("drivehost: another drivehost (control socket \"" + one + "\") on the bus " + bus +
                              " serves D1: - with --share each drive is served by one of them\n"),
              std::string::npos)
        << same.Log();
    EXPECT_EQ(first->Log().find("another server answers"), std::string::npos) << "refused ones do not count";

    Server sharing(fDir, {"-f", fPeer.DeviceName(), "-n", "-k", two, "--share", "-2", "b.atr"});
    EXPECT_TRUE(sharing.WaitUntilServing()) << sharing.Log();
    EXPECT_TRUE(first->WaitForLog("another server answers on the bus " + bus + " too")) << first->Log();
    EXPECT_EQ(Drivectl("-k " + two + " st").status, 0);
    EXPECT_EQ(Drivectl("-k " + one + " st").status, 0);
}

// After start-up, an image going into a drive the other server on the bus
// serves is refused, naming that server's socket, whichever of the two loads
// and whatever puts it there; a free drive is free to the first that takes it.
TEST_F(DrivehostService, SharedBusLoadsIntoTheOtherServersDrivesAreRefused)
{
    WriteImage(fDir + "/b.atr");
    ASSERT_EQ(mkdir((fDir + "/dir").c_str(), 0755), 0);
    const std::string one = fDir + "/one.sock";
    const std::string two = fDir + "/two.sock";
    std::unique_ptr<Server> first = Start({"-n", "-k", one, "a.atr"});
    const std::string bus = "127.0.0.1:" + fPeer.DeviceName().substr(fPeer.DeviceName().rfind(':') + 1);
    Server second(fDir, {"-f", fPeer.DeviceName(), "-n", "-k", two, "--share", "-2", "b.atr"});
    ASSERT_TRUE(second.WaitUntilServing()) << second.Log();
    ASSERT_TRUE(first->WaitForLog("another server answers on the bus " + bus + " too")) << first->Log();

    struct Case {
        const std::string& loader;
        const std::string& other;
        const char* command;
        int drive;
    };
    const Case cases[] = {
        {two, one, "lo 1 a.atr", 1}, {two, one, "cr 1 s", 1}, {two, one, "lv 1 s dir", 1}, {two, one, "xc 2 1", 1},
        {one, two, "lo 2 b.atr", 2}, {one, two, "cr 2 s", 2}, {one, two, "lv 2 s dir", 2}, {one, two, "xc 1 2", 2},
    };
    for (const Case& c : cases) {
        const ToolRun run = Drivectl("-k " + c.loader + " " + c.command);
        const std::string said = run.out + run.err;
        EXPECT_NE(run.status, 0) << c.command << ": " << said;
        EXPECT_NE(said.find("D" + std::to_string(c.drive) + ": is served by another drivehost (control socket \"" +
                            c.other + "\") on the bus " + bus + " - with --share each drive is served by one of them"),
                  std::string::npos)
            << c.loader << " " << c.command << ": " << said;
    }
    // Nothing moved: each still serves its own drive only.
    const std::string firstDrives = Drivectl("-k " + one + " st").out;
    const std::string secondDrives = Drivectl("-k " + two + " st").out;
    EXPECT_NE(firstDrives.find("/a.atr\nD2: ------ -- <empty>\n"), std::string::npos) << firstDrives;
    EXPECT_NE(secondDrives.find("\nD1: ------ -- <empty>\nD2: "), std::string::npos) << secondDrives;

    EXPECT_EQ(Drivectl("-k " + two + " lo 3 b.atr").status, 0);
    const ToolRun late = Drivectl("-k " + one + " lo 3 a.atr");
    EXPECT_NE(late.status, 0);
    EXPECT_NE((late.out + late.err).find("D3: is served by another drivehost (control socket \"" + two + "\")"),
              std::string::npos)
        << late.out << late.err;
    EXPECT_EQ(Drivectl("-k " + one + " lo 4 a.atr").status, 0);
    const ToolRun back = Drivectl("-k " + two + " lv 4 s dir");
    EXPECT_NE((back.out + back.err).find("D4: is served by another drivehost (control socket \"" + one + "\")"),
              std::string::npos)
        << back.out << back.err;
}

// Another user reaches neither the server nor, through it, the drives.
TEST_F(DrivehostService, AnotherUserIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    std::unique_ptr<Server> server = Start({"-n", "a.atr"});
    ASSERT_EQ(chmod(fDir.c_str(), 0755), 0);
    ASSERT_EQ(chmod((fDir + "/drivehost.sock").c_str(), 0777), 0);
    // Its own runtime directory would be another: name the socket.
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + cBin + "/drivectl -k " +
                                fDir + "/drivehost.sock un a";
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) {
        out.append(buffer, n);
    }
    const int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_EQ(out, "drivectl: \"" + fDir + "/drivehost.sock\" belongs to another user's server\n");
    EXPECT_TRUE(server->WaitForLog("Warning: refused control connection from user 65534")) << server->Log();
    EXPECT_EQ(fPeer.Read(1, 1).fAck, AtariPeer::eAck) << "D1: is still loaded";
}

// With -a the Atari's writes reach the file a few seconds after the last one
// and at a terminate; a kill loses at most the writes of the last seconds and
// never leaves a damaged file. Without it the file stays as it was.
TEST_F(DrivehostService, AutosaveKeepsWhatTheAtariWrites)
{
    std::unique_ptr<Server> server = Start({"-n", "-a", "a.atr"});
    for (unsigned s = 10; s <= 12; s++) {
        ASSERT_EQ(fPeer.Write(1, s, std::vector<uint8_t>(128, uint8_t(0xA0 + s))).fStatus, 'C');
    }
    ASSERT_TRUE(WaitUntil([&] { return Sector(ReadFile(fImage), 12) == std::string(128, char(0xAC)); }, 20000))
        << server->Log();
    EXPECT_EQ(Sector(ReadFile(fImage), 10), std::string(128, char(0xAA)));
    // The message follows the rename that made the file whole.
    EXPECT_TRUE(server->WaitForLog("autosaved D1: to \"" + fImage + "\"")) << server->Log();

    ASSERT_EQ(fPeer.Write(1, 13, std::vector<uint8_t>(128, 0x13)).fStatus, 'C');
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
    const std::string atExit = ReadFile(fImage);
    EXPECT_EQ(Sector(atExit, 13), std::string(128, 0x13)) << "saved at the clean exit";

    // A kill right after a write: the file holds the last save, or this write too.
    server = Start({"-n", "-a", "a.atr"});
    ASSERT_EQ(fPeer.Write(1, 14, std::vector<uint8_t>(128, 0x14)).fStatus, 'C');
    server->Signal(SIGKILL);
    EXPECT_EQ(server->Wait(), 128 + SIGKILL);
    std::string afterKill = ReadFile(fImage);
    ASSERT_EQ(afterKill.size(), atExit.size());
    const std::string written(128, 0x14);
    EXPECT_TRUE(Sector(afterKill, 14) == written || Sector(afterKill, 14) == Sector(atExit, 14));
    afterKill.replace(16 + 13 * 128, 128, Sector(atExit, 14));
    EXPECT_TRUE(afterKill == atExit) << "nothing but that write differs";

    // Off by default; switched on at run time with the remote command.
    server = Start({"-n", "a.atr"});
    const std::string before = ReadFile(fImage);
    ASSERT_EQ(fPeer.Write(1, 15, std::vector<uint8_t>(128, 0x15)).fStatus, 'C');
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);
    EXPECT_EQ(ReadFile(fImage), before) << "without autosave nothing is written back";

    server = Start({"-n", "a.atr"});
    ToolRun on = Drivectl("as 1");
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.out, "autosave: on\n");
    ASSERT_EQ(fPeer.Write(1, 16, std::vector<uint8_t>(128, 0x16)).fStatus, 'C');
    EXPECT_TRUE(WaitUntil([&] { return Sector(ReadFile(fImage), 16) == std::string(128, 0x16); }, 20000))
        << server->Log();
}

// A 16 MB image (65535 sectors of 256 bytes) of random bytes, gzipped, so that
// saving it takes a while.
void WriteLargeGzipImage(const std::string& path)
{
    const unsigned sectors = 65535;
    const size_t size = 16 + 3 * 128 + size_t(sectors - 3) * 256;
    std::vector<char> image(size);
    const unsigned char header[16] = {0x96, 0x02, 0xD8, 0xFF, 0x00, 0x01, 0x0F};
    std::copy(header, header + 16, image.begin());
    std::mt19937 random(29);
    for (size_t i = 16; i < size; i++) {
        image[i] = char(random());
    }
    const std::string plain = path.substr(0, path.size() - 3);
    std::ofstream(plain, std::ios::binary).write(image.data(), std::streamsize(image.size()));
    ASSERT_EQ(std::system(("gzip -1 '" + plain + "'").c_str()), 0);
}

// The image file's contents as the server would load it.
std::string Gunzipped(const std::string& path)
{
    const std::string out = path + ".plain";
    if (std::system(("gzip -dc '" + path + "' > '" + out + "'").c_str()) != 0) {
        return "";
    }
    return ReadFile(out);
}

// Files the image writers left next to their target.
unsigned Temporaries(const std::string& dir)
{
    unsigned count = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* entry = d ? readdir(d) : nullptr) {
        count += std::string(entry->d_name).rfind(".big.atr.gz.", 0) == 0 ? 1 : 0;
    }
    if (d) {
        closedir(d);
    }
    return count;
}

// A second terminate (or a hang-up, as a reload during a stop sends) while the
// exit save runs lets it finish, and the status says it did; only a third one
// gives up, saying so.
TEST_F(DrivehostService, SecondSignalDuringTheExitSaveFinishesIt)
{
    const std::string image = fDir + "/big.atr.gz";
    ASSERT_NO_FATAL_FAILURE(WriteLargeGzipImage(image));
    const std::vector<uint8_t> written(256, 0x5A);
    const off_t sector10 = 16 + 3 * 128 + 6 * 256;
    for (int second : {SIGTERM, SIGHUP, SIGINT}) {
        std::unique_ptr<Server> server = Start({"-n", "-a", "big.atr.gz"});
        ASSERT_EQ(fPeer.Write(1, 10, written).fStatus, 'C');
        server->Signal(SIGTERM);
        ASSERT_TRUE(server->WaitForLog("ending on signal 15")) << server->Log();
        server->Signal(second);
        EXPECT_TRUE(server->WaitForLog("while ending: finishing the save first")) << server->Log();
        EXPECT_EQ(server->Wait(20000), 0) << server->Log();
        EXPECT_NE(server->Log().find("autosaved D1: to \"" + image + "\""), std::string::npos) << server->Log();
        EXPECT_TRUE(Gunzipped(image).substr(sector10, 256) == std::string(256, 0x5A)) << "signal " << second;
        EXPECT_EQ(Temporaries(fDir), 0u);
    }

    std::unique_ptr<Server> server = Start({"-n", "-a", "big.atr.gz"});
    ASSERT_EQ(fPeer.Write(1, 11, written).fStatus, 'C');
    server->Signal(SIGTERM);
    ASSERT_TRUE(server->WaitForLog("ending on signal 15")) << server->Log();
    server->Signal(SIGTERM);
    ASSERT_TRUE(server->WaitForLog("while ending: finishing the save first")) << server->Log();
    server->Signal(SIGTERM);
    const int status = server->Wait(20000);
    // The save may just have been done when the third one came.
    if (server->Log().find("autosaved D1:") == std::string::npos) {
        EXPECT_EQ(status, 1) << server->Log();
        EXPECT_NE(server->Log().find("drivehost: signal 15: ending at once, changed images NOT saved\n"),
                  std::string::npos)
            << server->Log();
    }
    EXPECT_EQ(Gunzipped(image).size(), 16 + 3 * 128 + size_t(65535 - 3) * 256) << "old or new, never damaged";
}

// A save that fails at the exit (here: the file-size limit) is named and the
// status is not 0; the file keeps its contents.
TEST_F(DrivehostService, FailedExitSaveEndsWithAnError)
{
    const std::string before = ReadFile(fImage);
    std::unique_ptr<Server> server = Start({"-n", "-a", "a.atr"}, 64 * 1024);
    ASSERT_EQ(fPeer.Write(1, 20, std::vector<uint8_t>(128, 0x20)).fStatus, 'C');
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 1) << server->Log();
    EXPECT_NE(server->Log().find("autosave of D1: to \"" + fImage + "\" failed"), std::string::npos) << server->Log();
    EXPECT_NE(server->Log().find("ending with changed images not saved"), std::string::npos) << server->Log();
    EXPECT_EQ(ReadFile(fImage), before);
}

// Overwrites the file in place as another program would, leaving it an old time.
void ReplaceBehindTheServersBack(const std::string& path)
{
    const size_t size = ReadFile(path).size();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'U');
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file replaced while it was loaded: drivectl's write to it is refused
// unless asked for with -o; autosave keeps it, saves under a new name and
// `st` says so.
TEST_F(DrivehostService, ReplacedFileIsNotOverwrittenUnasked)
{
    std::unique_ptr<Server> server = Start({"-n", "a.atr"});
    ASSERT_EQ(fPeer.Write(1, 30, std::vector<uint8_t>(128, 0x30)).fStatus, 'C');
    ASSERT_NO_FATAL_FAILURE(ReplaceBehindTheServersBack(fImage));
    const std::string theirs = ReadFile(fImage);
    ToolRun back = Drivectl("wr 1");
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.err, "file changed by another program since it was loaded - use wr <driveno> -o to overwrite\n");
    ToolRun named = Drivectl("wr 1 " + fImage);
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "file exists - use wr <driveno> -o <filename> to overwrite\n");
    EXPECT_EQ(ReadFile(fImage), theirs);
    EXPECT_EQ(Drivectl("wr 1 -o").status, 0);
    EXPECT_EQ(Sector(ReadFile(fImage), 30), std::string(128, 0x30));
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0);

    server = Start({"-n", "-a", "a.atr"});
    ASSERT_EQ(fPeer.Write(1, 31, std::vector<uint8_t>(128, 0x31)).fStatus, 'C');
    ASSERT_NO_FATAL_FAILURE(ReplaceBehindTheServersBack(fImage));
    const std::string aside = fDir + "/a-D1-1.atr";
    ASSERT_TRUE(server->WaitForLog("kept it, saved D1: to \"" + aside + "\" instead", 20000)) << server->Log();
    EXPECT_EQ(ReadFile(fImage), std::string(ReadFile(aside).size(), 'U'));
    EXPECT_EQ(Sector(ReadFile(aside), 31), std::string(128, 0x31));
    ToolRun st = Drivectl("st");
    EXPECT_NE(st.out.find("\nD1: kept replaced file " + fImage + ", saved to " + aside + "\n"), std::string::npos)
        << st.out;
}

// The screen follows what a drivectl command changes.
class DrivehostScreenControl : public DrivehostTerminal {
protected:
    PeerRunner fPeer;
};

TEST_F(DrivehostScreenControl, ScreenShowsWhatDrivectlChanged)
{
    ASSERT_NO_FATAL_FAILURE(MakeDirectory("/tmp/mvx-screenctl-XXXXXX"));
    WriteImage(Path("a.atr"));
    ASSERT_NO_FATAL_FAILURE(StartOn(fPeer.DeviceName(), "", 80, 24));
    ToolRun load = RunTool("drivectl", "lo 2 " + Path("a.atr"), "XDG_RUNTIME_DIR=" + RuntimeDir());
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_TRUE(fSession->WaitForRow(3, "D2:   720 S  W    " + Path("a.atr"))) << fSession->Screen();
    EXPECT_EQ(RunTool("drivectl", "wp 2 1", "XDG_RUNTIME_DIR=" + RuntimeDir()).status, 0);
    EXPECT_TRUE(fSession->WaitForRow(3, "D2:   720 S  P    " + Path("a.atr"))) << fSession->Screen();
    EXPECT_EQ(RunTool("drivectl", "sp 0", "XDG_RUNTIME_DIR=" + RuntimeDir()).status, 0);
    EXPECT_TRUE(fSession->WaitForRow(12, "speed: low")) << fSession->Screen();
}

} // namespace
