#include "ScriptedHost.h"
#include "support/RecordingTracer.h"
#include "ui/FileInput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int cRet = 13;
constexpr int cTab = 9;

class FileInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-fileinput-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fRoot = pattern;
        const char* oldHome = std::getenv("HOME");
        fOldHome = oldHome ? oldHome : "";
        fHadHome = oldHome != nullptr;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + fRoot + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        if (fHadHome) {
            setenv("HOME", fOldHome.c_str(), 1);
        }
    }
    void MakeFile(const std::string& name)
    {
        int fd = open((fRoot + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void MakeDir(const std::string& name) { ASSERT_EQ(mkdir((fRoot + "/" + name).c_str(), 0755), 0); }

    // Types text, then the keys, into a fresh editor; returns the final buffer.
    std::string Edit(const std::string& text, const std::vector<int>& keys, int* result = nullptr,
                     bool allowVirtual = false, bool* isVirtual = nullptr)
    {
        fHost.fBeeps = 0;
        fHost.fKeys.clear();
        fHost.TypeText(text);
        fHost.fKeys.insert(fHost.fKeys.end(), keys.begin(), keys.end());
        FileInput input(&fHost, fCache);
        input.SetAllowVirtual(allowVirtual);
        char buffer[4095] = "";
        int r = input.ReadString(fHost.fWindow, 0, 0, 80, buffer, sizeof(buffer), 6, false, nullptr);
        if (result) {
            *result = r;
        }
        if (isVirtual) {
            *isVirtual = input.GetVirtual();
        }
        fContextDirectory = input.GetContextDirectory();
        return buffer;
    }

    std::string fRoot;
    std::string fOldHome;
    bool fHadHome = false;
    ScriptedHost fHost;
    RCPtr<DirectoryCache> fCache{new DirectoryCache};
    std::string fContextDirectory;
};

TEST_F(FileInputTest, TabCompletion)
{
    MakeDir("abc");
    MakeFile("xyz1");
    MakeFile("xyz2");
    MakeFile(".hidden");
    MakeFile("solo.atr");
    struct Case {
        const char* typed;
        const char* expected;
        int beeps;
    } cases[] = {
        {"a", "abc/", 0},        // unique directory: slash, no beep
        {"xy", "xyz", 1},        // two files: common start, beep
        {"so", "solo.atr", 0},   // unique file
        {"q", "q", 1},           // nothing matches
        {".h", ".hidden", 0},    // a dot prefix offers hidden names
        {"abc/", "abc/", 1},     // empty directory
    };
    for (const Case& c : cases) {
        std::string dir = fRoot + "/";
        EXPECT_EQ(Edit(dir + c.typed, {cTab, cRet}), dir + c.expected) << c.typed;
        EXPECT_EQ(fHost.fBeeps, c.beeps) << c.typed;
    }
}

TEST_F(FileInputTest, EmptyPrefixSkipsHiddenNames)
{
    MakeFile(".secret");
    MakeFile("visible");
    std::string dir = fRoot + "/";
    EXPECT_EQ(Edit(dir, {cTab, cRet}), dir + "visible");
    EXPECT_EQ(fHost.fBeeps, 0);
}

TEST_F(FileInputTest, SecondTabListsCandidates)
{
    MakeFile("abc");
    MakeFile("abd");
    MakeDir("abz");
    MakeFile("other");
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    fHost.fWidth = 80;
    std::string dir = fRoot + "/";
    EXPECT_EQ(Edit(dir + "a", {cTab, cTab, cRet}), dir + "ab");
    std::vector<std::string> lines = trace->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Possible matches are:");
    EXPECT_EQ(lines[1], "abc  abd  abz/");

    // A narrow terminal puts one name per line.
    ScopedRecordingTracer narrow(SIOTracer::eTraceMessages);
    fHost.fWidth = 6;
    Edit(dir + "a", {cTab, cTab, cRet});
    EXPECT_EQ(narrow->Lines(), (std::vector<std::string>{"Possible matches are:", "abc", "abd", "abz/"}));
}

TEST_F(FileInputTest, SecondTabWithoutMatchesWarns)
{
    ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
    std::string dir = fRoot + "/";
    Edit(dir + "nope", {cTab, cTab, cRet});
    EXPECT_EQ(trace->Lines(), std::vector<std::string>{"Warning: No matches found for \"nope*\"!"});
    EXPECT_EQ(fHost.fBeeps, 2);
}

TEST_F(FileInputTest, TildeHandling)
{
    setenv("HOME", fRoot.c_str(), 1);
    MakeFile("homefile.atr");
    EXPECT_EQ(Edit("~", {cTab, cRet}), fRoot + "/"); // "~" + Tab appends a slash, then Return expands
    EXPECT_EQ(fHost.fBeeps, 0);
    EXPECT_EQ(Edit("~/home", {cTab, cRet}), fRoot + "/homefile.atr");
    EXPECT_EQ(Edit("~/disk.atr", {cRet}), fRoot + "/disk.atr");
    EXPECT_EQ(Edit("~user/x", {cRet}), "~user/x");
}

TEST_F(FileInputTest, VirtualKeyAndSpecialKey)
{
    MakeDir("sub");
    int result = -1;
    bool isVirtual = false;
    std::string dir = fRoot + "/sub";
    EXPECT_EQ(Edit(dir, {22}, &result, true, &isVirtual), dir);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(isVirtual);
    // Without virtual drives ^V is just a refused control key.
    EXPECT_EQ(Edit(dir, {22, cRet}, &result, false, &isVirtual), dir);
    EXPECT_FALSE(isVirtual);
    EXPECT_EQ(fHost.fBeeps, 1);
    // ^F ends the input with the context prepared; a missing directory becomes ".".
    EXPECT_EQ(Edit(fRoot + "/sub/x", {6}, &result), fRoot + "/sub/x");
    EXPECT_EQ(result, 2);
    EXPECT_EQ(fContextDirectory, fRoot + "/sub");
    Edit(fRoot + "/missing/x", {6}, &result);
    EXPECT_EQ(fContextDirectory, ".");
}

} // namespace
