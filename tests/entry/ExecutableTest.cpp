#include "entry/Dispatcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const std::string cBin = MORVANIX_BINARY_DIR;
const char* cUsage = "Morvanix 0.30-pre3 all-in-one package\n"
                     "usage: morvanix drivehost|diskpump|lsdisk|treepack|tracklist|trackify|drivectl|diskfile...\n";

struct Output {
    int status;
    std::string out;
};

Output RunCommand(const std::string& command)
{
    Output o{-1, ""};
    FILE* p = popen((command + " </dev/null 2>/dev/null").c_str(), "r");
    if (!p) {
        return o;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        o.out.append(buf, n);
    }
    int st = pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return o;
}

TEST(Executable, NoArgumentPrintsUsage)
{
    Output o = RunCommand(cBin + "/morvanix");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, cUsage);
}

TEST(Executable, EveryToolNameIsLinkedAndDispatched)
{
    size_t count = 0;
    const ToolEntry* tools = GetToolTable(count);
    for (const char* name : {"drivehost", "diskpump", "lsdisk", "treepack", "tracklist", "trackify", "drivectl", "diskfile"}) {
        std::string link = cBin + "/" + name;
        char target[64] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0) << link;
        EXPECT_STREQ(target, "morvanix");
        bool built = false;
        for (size_t i = 0; i < count; i++) {
            built = built || std::string(tools[i].fName) == name;
        }
        // A built tool answers -h itself; a name without a tool yet gets the usage text.
        Output o = RunCommand(link + " -h");
        if (built) {
            EXPECT_NE(o.out, cUsage) << name;
        } else {
            EXPECT_EQ(o.out, cUsage) << name;
        }
    }
}

// --help and --version answer without a device: the device variables name one
// that does not exist, which the server and diskpump would otherwise fail on.
TEST(Executable, EveryToolAnswersHelpAndVersion)
{
    const std::string env = "DRIVEHOST_DEVICE=/nonexistent/morvanix DISKPUMP_DEVICE=/nonexistent/morvanix ";
    size_t count = 0;
    const ToolEntry* tools = GetToolTable(count);
    ASSERT_GE(count, 6u);
    for (size_t i = 0; i < count; i++) {
        const std::string name = tools[i].fName;
        const std::string link = cBin + "/" + name;
        Output version = RunCommand(env + link + " --version");
        EXPECT_EQ(version.status, 0) << name;
        EXPECT_EQ(version.out, name + " 0.30-pre3\n");
        EXPECT_EQ(RunCommand(env + cBin + "/morvanix " + name + " --version").out, version.out);

        Output help = RunCommand(env + link + " --help");
        EXPECT_EQ(help.status, 0) << name;
        if (name == "drivehost") {
            EXPECT_EQ(help.out.rfind("drivehost 0.30-pre3\nusage: [-f device] [-cChmRsSt] [-o file] \n", 0), 0u)
                << help.out;
        } else if (name == "treepack" || name == "diskpump") {
            // The same text a command line without arguments answers with (as a failure).
            Output bare = RunCommand(env + link);
            EXPECT_NE(bare.status, 0) << name;
            EXPECT_EQ(help.out, bare.out) << name;
        } else if (name == "lsdisk" || name == "trackify" || name == "tracklist") {
            // The usage text of a command line without arguments, then the explanations.
            Output bare = RunCommand(env + link);
            EXPECT_NE(bare.status, 0) << name;
            EXPECT_EQ(help.out.rfind(bare.out, 0), 0u) << name;
            EXPECT_NE(help.out.find("exit status: ", bare.out.size()), std::string::npos) << name;
        } else {
            EXPECT_NE(help.out, "") << name;
        }
    }
}

TEST(Executable, ToolNamesAreCaseSensitive)
{
    std::string dir = cBin + "/case-test";
    std::string link = dir + "/LSDISK";
    RunCommand("mkdir -p " + dir + " && ln -sf ../morvanix " + link);
    Output o = RunCommand(link + " x.atr");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, cUsage);
    o = RunCommand(cBin + "/morvanix LSDISK x.atr");
    EXPECT_EQ(o.out, cUsage);
}

} // namespace
