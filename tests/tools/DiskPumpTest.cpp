#include "ToolRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ToolRun RunDiskPump(const std::string& args, const std::string& env = "")
{
    return RunTool("diskpump", args, env);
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
    EXPECT_NE(r.err.find("error opening /nonexistent/device: No such file or directory (is the adapter plugged in? "
                         "see /dev/serial/by-id/)\n"),
              std::string::npos)
        << r.err;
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
