#include "entry/Dispatcher.h"

#include <gtest/gtest.h>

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

const ToolEntry cTable[] = {
    {"drivehost", ToolA, false},
    {"lsdisk", ToolB, false},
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
                     "usage: morvanix drivehost|diskpump|lsdisk|treepack|tracklist|trackify...\n";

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

} // namespace
