#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string cDiskPump = std::string(MORVANIX_BINARY_DIR) + "/diskpump";

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path)
{
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return s;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        s.append(buf, n);
    }
    std::fclose(f);
    return s;
}

ToolRun RunDiskPump(const std::string& args, const std::string& env = "")
{
    // Each run its own stderr file: ctest runs these cases in parallel processes.
    char errName[] = "/tmp/diskpump-stderr-XXXXXX";
    int fd = mkstemp(errName);
    if (fd >= 0) {
        close(fd);
    }
    std::string errFile = errName;
    std::string cmd = env + " " + cDiskPump + " " + args + " </dev/null 2>" + errFile;
    ToolRun r{-1, "", ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
        r.out.append(buf, n);
    }
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = Slurp(errFile);
    unlink(errName);
    return r;
}

const char* cUsage = "usage: [-f device ] [-p] [-d] [-12345678] -r|-w imagefile\n\n"
                     "  -f device     use alternative Morvanix device (default: /dev/morvanix0)\n"
                     "  -p            use APE prosystem cable (default: 1050-2-PC cable)\n"
                     "  -r imagefile  create ATR/XFD/DCM image of disk\n"
                     "  -w imagefile  write given ATR/XFD/DCM image to disk\n"
                     "  -d            enable debugging\n"
                     "  -12345678     use drive number 1..8\n";

TEST(DiskPumpCommandLine, UsageErrors)
{
    const std::vector<std::string> cases = {"", "-r", "-r -w a.atr", "-r -r a.atr", "-w a.atr b.atr", "-p -p -r a.atr",
                                            "a.atr", "-d -3 a.atr"};
    for (const std::string& args : cases) {
        ToolRun r = RunDiskPump(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.out, std::string("diskpump 0.30-pre3\n\n") + cUsage) << args;
    }
}

TEST(DiskPumpCommandLine, UnknownOptionIsReportedAndParsingGoesOn)
{
    ToolRun r = RunDiskPump("-x -r a.atr -f /nonexistent/device");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("forgot to catch option 63\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("usage:"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("error opening /nonexistent/device\n"), std::string::npos) << r.err;
}

TEST(DiskPumpCommandLine, DeviceFromEnvironmentOrOption)
{
    ToolRun r = RunDiskPump("-r a.atr", "DISKPUMP_DEVICE=/nonexistent/env-device");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error opening /nonexistent/env-device"), std::string::npos) << r.err;
    r = RunDiskPump("-f /nonexistent/opt-device -w a.atr", "DISKPUMP_DEVICE=/nonexistent/env-device");
    EXPECT_NE(r.err.find("error opening /nonexistent/opt-device"), std::string::npos) << r.err;
}

} // namespace
