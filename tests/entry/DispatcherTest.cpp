#include "entry/Dispatcher.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gSeenArgs;
std::string gCalled;

int RecordArgs(int argc, char** argv)
{
    gSeenArgs.assign(argv, argv + argc);
    return 42;
}
int ToolA(int argc, char** argv)
{
    gCalled = "drivehost";
    return RecordArgs(argc, argv);
}
int ToolB(int argc, char** argv)
{
    gCalled = "lsdisk";
    return RecordArgs(argc, argv) + 1;
}

void HelpA() { std::printf("help of A\n"); }
void HelpB() { std::printf("help of B\n"); }

const ToolEntry cTable[] = {
    {"drivehost", ToolA, false, HelpA},
    {"lsdisk", ToolB, false, HelpB},
};

struct Result {
    int status;
    std::string out;
};

Result Dispatch(std::vector<std::string> args)
{
    gSeenArgs.clear();
    gCalled.clear();
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = DispatchTool(static_cast<int>(args.size()), argv.data(), cTable, 2);
    return {status, testing::internal::GetCapturedStdout()};
}

const char* cUsage = "Morvanix 0.30-pre3 all-in-one package\n"
                     "usage: morvanix drivehost|diskpump|lsdisk|treepack|tracklist|trackify|drivectl|diskfile...\n";

TEST(Dispatcher, ChoosesToolByNameOrFirstArgument)
{
    Result r = Dispatch({"/usr/local/bin/lsdisk", "-t", "a.atr"});
    EXPECT_EQ(r.status, 43);
    EXPECT_EQ(gCalled, "lsdisk");
    EXPECT_EQ(gSeenArgs, (std::vector<std::string>{"/usr/local/bin/lsdisk", "-t", "a.atr"}));

    r = Dispatch({"morvanix", "drivehost", "-f", "x"});
    EXPECT_EQ(r.status, 42);
    EXPECT_EQ(gSeenArgs, (std::vector<std::string>{"drivehost", "-f", "x"}));
    EXPECT_EQ(r.out, "");

    // The first argument is taken whole: a path there names no tool.
    r = Dispatch({"morvanix", "/bin/lsdisk"});
    EXPECT_EQ(r.out, cUsage);
}

TEST(Dispatcher, UsageForUnknownNames)
{
    const std::vector<std::vector<std::string>> cases = {
        {"morvanix"}, {"./morvanix", "nosuchtool"}, {"LSDISK", "x"}, {"morvanix", "LSDISK"}, {"drivehost/", "x"}};
    for (const auto& args : cases) {
        Result r = Dispatch(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, cUsage) << args[0];
        EXPECT_EQ(gCalled, "") << args[0];
    }
}

TEST(Dispatcher, HelpAndVersionAnswerWithoutRunningTheTool)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"lsdisk", "--help"}, "help of B\n"},
        {{"/usr/bin/lsdisk", "--version"}, "lsdisk 0.30-pre3\n"},
        {{"morvanix", "drivehost", "--version"}, "drivehost 0.30-pre3\n"},
        // Anywhere among the options; the first one counts.
        {{"drivehost", "-f", "/dev/nothing", "-t", "--help", "--version"}, "help of A\n"},
        {{"drivehost", "--version", "--help"}, "drivehost 0.30-pre3\n"},
        {{"morvanix", "--version"}, "morvanix 0.30-pre3\n"},
        {{"morvanix", "--help"}, cUsage},
    };
    for (const Case& c : cases) {
        Result r = Dispatch(c.args);
        EXPECT_EQ(r.status, 0) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(gCalled, "") << c.args.back();
    }

    // After "--" the names are the tool's own: a file may be called --help.
    Result r = Dispatch({"lsdisk", "--", "--help"});
    EXPECT_EQ(r.status, 43);
    EXPECT_EQ(gSeenArgs, (std::vector<std::string>{"lsdisk", "--", "--help"}));
    // Only the exact words: -help and --helpme belong to the tool.
    r = Dispatch({"lsdisk", "-help", "--helpme", "--versions"});
    EXPECT_EQ(r.status, 43);
    EXPECT_EQ(r.out, "");
}

} // namespace
