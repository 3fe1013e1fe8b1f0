// diskpump against drives on a NetSIO bus: the headless server (mvx_serve_images)
// serves images, optionally scripted as drives the server itself cannot play.
#include "image/AtrMemoryImage.h"
#include "tools/DiskPump.h"
#include "ToolRun.h"

#include "support/FreeUdpPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string cBin = MORVANIX_BINARY_DIR;

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A temporary directory removed with its files at the end of the test.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/mvx-diskpump-XXXXXX";
        fPath = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf " + fPath).c_str()); }
    std::string operator/(const std::string& file) const { return fPath + "/" + file; }
    std::string fPath;
};

// The served side: runs until Stop() closes its standard input.
class Server {
public:
    Server(uint16_t port, const std::vector<std::string>& args, const std::string& log)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        fPid = fork();
        if (fPid == 0) {
            dup2(fds[0], 0);
            close(fds[1]);
            int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(logFd, 2);
            std::vector<std::string> all = {cBin + "/tests/support/mvx_serve_images",
                                            "netsio:127.0.0.1:" + std::to_string(port)};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) {
                argv.push_back(&a[0]);
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[0]);
        fStdin = fds[1];
    }
    ~Server() { Stop(); }
    // Ends the server; its exit status (it writes its -o files first).
    int Stop()
    {
        if (fPid <= 0) {
            return fStatus;
        }
        close(fStdin);
        int st = 0;
        waitpid(fPid, &st, 0);
        fPid = -1;
        fStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return fStatus;
    }

private:
    pid_t fPid = -1;
    int fStdin = -1;
    int fStatus = -1;
};

ToolRun RunDiskPump(uint16_t port, const std::string& args)
{
    return RunTool("diskpump", "-f netsio:127.0.0.1:" + std::to_string(port) + " " + args);
}

// One diskpump run against a served drive (no server when serverArgs is empty) on
// a fresh port. The free port is only free when it was looked up: if another test
// took it before diskpump could bind it, the run is repeated on another port.
ToolRun Transfer(const std::vector<std::string>& serverArgs, const std::string& log, const std::string& pumpArgs,
                 int* serverStatus = nullptr)
{
    ToolRun r{-1, "", ""};
    for (int attempt = 0; attempt < 3; attempt++) {
        const uint16_t port = FreeUdpPort();
        std::unique_ptr<Server> server;
        if (!serverArgs.empty()) {
            server.reset(new Server(port, serverArgs, log));
        }
        r = RunDiskPump(port, pumpArgs);
        const int status = server ? server->Stop() : 0;
        if (serverStatus) {
            *serverStatus = status;
        }
        if (r.out.find("cannot set 1050-2-PC mode") == std::string::npos) {
            break;
        }
    }
    return r;
}

// An image whose every sector has its own contents, written as ATR.
RCPtr<AtrMemoryImage> MakeImage(EDiskFormat format, unsigned sectors = 0)
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    bool ok = format == eUserDefDisk ? image->CreateImage(128, sectors) : image->CreateImage(format);
    EXPECT_TRUE(ok);
    uint8_t buf[256];
    for (unsigned s = 1; s <= image->GetNumberOfSectors(); s++) {
        unsigned len = image->GetSectorLength(s);
        for (unsigned i = 0; i < len; i++) {
            buf[i] = static_cast<uint8_t>(s * 31 + i * 7 + (s >> 8));
        }
        image->WriteSector(s, buf, len);
    }
    return image;
}

// Loads a file and compares it with the image sector by sector.
::testing::AssertionResult SameSectors(const RCPtr<AtrMemoryImage>& expected, const std::string& file)
{
    RCPtr<AtrMemoryImage> actual(new AtrMemoryImage);
    if (!actual->ReadImageFromFile(file.c_str(), true)) {
        return ::testing::AssertionFailure() << "cannot load " << file;
    }
    if (actual->GetNumberOfSectors() != expected->GetNumberOfSectors() ||
        actual->GetDiskFormat() != expected->GetDiskFormat()) {
        return ::testing::AssertionFailure() << file << ": " << actual->GetNumberOfSectors() << " sectors, format "
                                             << actual->GetDiskFormat();
    }
    uint8_t a[256];
    uint8_t b[256];
    for (unsigned s = 1; s <= expected->GetNumberOfSectors(); s++) {
        unsigned len = expected->GetSectorLength(s);
        actual->ReadSector(s, a, len);
        expected->ReadSector(s, b, len);
        if (std::memcmp(a, b, len) != 0) {
            return ::testing::AssertionFailure() << file << ": sector " << s << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

struct ReadCase {
    EDiskFormat format;
    const char* expectedLine;
};

// The density the case serves, as its test name and in failure messages.
std::string DensityName(EDiskFormat format)
{
    switch (format) {
    case e90kDisk:
        return "SingleDensity";
    case e130kDisk:
        return "EnhancedDensity";
    case e180kDisk:
        return "DoubleDensity";
    case e360kDisk:
        return "QuadDensity";
    default:
        return "Format" + std::to_string(static_cast<int>(format));
    }
}

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << DensityName(c.format);
}

class DiskPumpRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DiskPumpRead, ServedDiskIntoEveryImageType)
{
    const ReadCase& c = GetParam();
    TempDir dir;
    RCPtr<AtrMemoryImage> source = MakeImage(c.format);
    ASSERT_TRUE(source->WriteImageToFile((dir / "served.atr").c_str()));
    for (const char* ext : {".atr", ".xfd", ".dcm", ".atr.gz"}) {
        SCOPED_TRACE(ext);
        const std::string target = dir / (std::string("copy") + ext);
        ToolRun r = Transfer({"-l", "1:" + (dir / "served.atr")}, dir / "server.log", "-r " + target);
        EXPECT_NE(r.out.find(c.expectedLine), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "") << "nothing on stderr without -d";
        if (c.format == e360kDisk && std::string(ext) == ".dcm") {
            // DCM has no quad-density form: the writer refuses, nothing is left behind.
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("\nwriting \"" + target + "\" failed!\n"), std::string::npos) << r.out;
            EXPECT_FALSE(Exists(target));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("successfully created \"" + target + "\" from disk\n"), std::string::npos);
        EXPECT_TRUE(SameSectors(source, target));
    }
}

INSTANTIATE_TEST_SUITE_P(Densities, DiskPumpRead,
                         ::testing::Values(ReadCase{e90kDisk, "single density disk\n"},
                                           ReadCase{e130kDisk, "enhanced density disk\n"},
                                           ReadCase{e180kDisk, " ERROR => double density disk\n"},
                                           ReadCase{e360kDisk, " OK => quad density disk\n"}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return DensityName(info.param.format); });

TEST(DiskPumpTransfer, WritesImagesOntoBlankServedDrives)
{
    for (EDiskFormat format : {e90kDisk, e130kDisk, e180kDisk, e360kDisk}) {
        SCOPED_TRACE(format);
        TempDir dir;
        RCPtr<AtrMemoryImage> source = MakeImage(format);
        ASSERT_TRUE(source->WriteImageToFile((dir / "source.atr").c_str()));
        int serverStatus = -1;
        ToolRun r = Transfer({"-n", "1:90k", "-o", "1:" + (dir / "served.atr")}, dir / "server.log",
                             "-w " + (dir / "source.atr"), &serverStatus);
        ASSERT_EQ(serverStatus, 0) << ReadFile(dir / "server.log");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("disk formatting OK\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nwriting finished successfully!\n"), std::string::npos);
        if (format == e130kDisk) {
            EXPECT_NE(r.out.find("using ED format command\n"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("disk configured, starting formatting\n"), std::string::npos) << r.out;
        }
        EXPECT_TRUE(SameSectors(source, dir / "served.atr"));
    }
}

TEST(DiskPumpTransfer, ScriptedDrives)
{
    struct Case {
        const char* name;
        EDiskFormat served;
        const char* script;
        const char* mode;          // -r or -w
        EDiskFormat written;       // image written with -w
        int status;
        std::vector<const char*> lines;
    };
    const std::vector<Case> cases = {
        {"no PERCOM, status bit 7", e130kDisk, "nopercom,status=80", "-r", eNoDisk, 0,
         {"get percom block ... failed [atari error 2]\n", "get status ... OK\n", "enhanced density disk\n"}},
        {"no PERCOM, status bit 5", e180kDisk, "nopercom,status=20", "-r", eNoDisk, 0,
         {"get status ... OK\n", "reading sector 721 ... ERROR => double density disk\n"}},
        {"no PERCOM, single density", e90kDisk, "nopercom,status=00", "-r", eNoDisk, 0,
         {"single density disk\n"}},
        {"180k onto a drive without PERCOM", e90kDisk, "nopercom", "-w", e180kDisk, 1,
         {"reading percom block\n", "failed: [atari error 2]\n", "disk is not double-density capable!\n"}},
        {"SD onto a drive without PERCOM", e90kDisk, "nopercom", "-w", e90kDisk, 0,
         {"failed: [atari error 2]\n", "using SD format command\n", "disk formatting OK\n"}},
        {"drive refuses formatting", e90kDisk, "formaterror", "-w", e90kDisk, 1,
         {"disk configured, starting formatting\n", "error formatting disk [atari error 4]\n"}},
        {"read error mid-way", e90kDisk, "readerror=300", "-r", eNoDisk, 1, {"\nReadSector failed [atari error 4]\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RCPtr<AtrMemoryImage> served = MakeImage(c.served);
        ASSERT_TRUE(served->WriteImageToFile((dir / "served.atr").c_str()));
        std::string file = dir / "image.atr";
        if (c.written != eNoDisk) {
            ASSERT_TRUE(MakeImage(c.written)->WriteImageToFile(file.c_str()));
        }
        ToolRun r = Transfer({"-l", "1:" + (dir / "served.atr"), "-s", std::string("1:") + c.script},
                             dir / "server.log", std::string(c.mode) + " " + file);
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const char* line : c.lines) {
            EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;
        }
        if (std::string(c.mode) == "-r") {
            if (c.status == 0) {
                EXPECT_TRUE(SameSectors(served, file));
            } else {
                EXPECT_FALSE(Exists(file)) << "a failed read leaves no image file";
            }
        }
    }
}

TEST(DiskPumpTransfer, FailedReadKeepsAnExistingFile)
{
    TempDir dir;
    ASSERT_TRUE(MakeImage(e90kDisk)->WriteImageToFile((dir / "served.atr").c_str()));
    const std::string file = dir / "keep.atr";
    ASSERT_TRUE(MakeImage(e130kDisk)->WriteImageToFile(file.c_str()));
    const std::string before = ReadFile(file);
    ToolRun r = Transfer({"-l", "1:" + (dir / "served.atr"), "-s", "1:readerror=720"}, dir / "server.log",
                         "-r " + file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(file), before);
}

TEST(DiskPumpTransfer, CustomSizeImageIsRefusedAndDebugGoesToStderr)
{
    TempDir dir;
    const std::string file = dir / "custom.atr";
    ASSERT_TRUE(MakeImage(eUserDefDisk, 1000)->WriteImageToFile(file.c_str()));
    ToolRun r = Transfer({}, "", "-w " + file);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("unsupported disk format!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    ASSERT_TRUE(MakeImage(e90kDisk)->WriteImageToFile((dir / "served.atr").c_str()));
    r = Transfer({"-l", "1:" + (dir / "served.atr")}, dir / "server.log", "-d -r " + (dir / "copy.atr"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("D1: get percom block : 90k (SD)\n"), std::string::npos) << r.err;
}

TEST(DiskPump, SioErrorTexts)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {5, "[system error 5]\n"}, {1000, "[system error 1000]\n"}, {1001, "[atari error 1]\n"}, {1138, "[atari error 138]\n"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        print_sio_error(c.first);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.second);
    }
}

} // namespace
