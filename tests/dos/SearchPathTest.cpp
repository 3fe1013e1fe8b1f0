#include "dos/AtrSearchPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> Entries(const SearchPath& p)
{
    std::vector<std::string> e;
    for (int i = 0; i < p.GetNumberOfEntries(); i++) {
        e.push_back(p.GetEntry(i));
    }
    return e;
}

TEST(SearchPath, SplitsAtColons)
{
    using V = std::vector<std::string>;
    const struct {
        const char* fText;
        V fEntries;
    } cases[] = {
        {nullptr, {}},
        {"", {"."}},
        {"/images", {"/images"}},
        {":/images", {".", "/images"}},
        {"/images:", {"/images", "."}},
        {"a::b", {"a", ".", "b"}},
        {".:x y:./z", {".", "x y", "./z"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Entries(SearchPath(c.fText)), c.fEntries) << (c.fText ? c.fText : "(null)");
    }
}

// A scratch tree: <root>/cwd is the current directory, <root>/images and
// <root>/more are list entries; removed at the end.
class SearchPathFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/mvx-search-XXXXXX";
        fRoot = mkdtemp(templ);
        char old[4096];
        fOldCwd = getcwd(old, sizeof(old)) ? old : "/";
        for (const char* d : {"cwd", "images", "more"}) {
            mkdir((fRoot + "/" + d).c_str(), 0755);
        }
        ASSERT_EQ(chdir((fRoot + "/cwd").c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(fOldCwd.c_str()), 0);
        for (const std::string& f : fFiles) {
            unlink(f.c_str());
        }
        for (const char* d : {"cwd", "images", "more"}) {
            rmdir((fRoot + "/" + d).c_str());
        }
        rmdir(fRoot.c_str());
    }
    void Touch(const std::string& path)
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        fFiles.push_back(path);
    }
    std::string Find(const SearchPath& p, const char* name, bool plainFirst = true, int size = 4095)
    {
        std::vector<char> result(size);
        return p.SearchForFile(name, result.data(), size, plainFirst) ? result.data() : "(none)";
    }
    std::string fRoot, fOldCwd;
    std::vector<std::string> fFiles;
};

TEST_F(SearchPathFiles, FirstExistingCandidateWins)
{
    const std::string images = fRoot + "/images", more = fRoot + "/more";
    Touch(images + "/both.atr");
    Touch(more + "/both.atr");
    Touch(more + "/late.atr");
    const SearchPath p((images + ":" + more).c_str());
    EXPECT_EQ(Find(p, "both.atr"), images + "/both.atr");
    EXPECT_EQ(Find(p, "late.atr"), more + "/late.atr");
    EXPECT_EQ(Find(p, "nowhere.atr"), "(none)");

    Touch(fRoot + "/cwd/both.atr");
    EXPECT_EQ(Find(p, "both.atr"), "both.atr") << "the current directory comes first";
    EXPECT_EQ(Find(p, "both.atr", false), images + "/both.atr");

    // "." finds the name in the current directory as ./name.
    const SearchPath dot((":" + more).c_str());
    EXPECT_EQ(Find(dot, "both.atr", false), "./both.atr");
    EXPECT_EQ(Find(SearchPath(nullptr), "both.atr", false), "(none)");
    EXPECT_EQ(Find(SearchPath(nullptr), "late.atr"), "(none)") << "no list: only the plain name";

    // Existence alone counts: a directory ends the search too.
    EXPECT_EQ(Find(SearchPath(fRoot.c_str()), "images", false), images);
    // A candidate that would not fit is passed over, not tried cut short.
    const int fits = static_cast<int>(more.size() + std::string("/late.atr").size()) + 1;
    EXPECT_EQ(Find(p, "late.atr", true, fits), more + "/late.atr");
    EXPECT_EQ(Find(p, "late.atr", true, fits - 1), "(none)");
}

TEST_F(SearchPathFiles, AtrPathFromEnvironment)
{
    const std::string images = fRoot + "/images";
    Touch(images + "/game.atr");
    unsetenv("ATRPATH");
    EXPECT_EQ(AtrSearchPath().GetNumberOfEntries(), 0);
    EXPECT_EQ(Find(AtrSearchPath(), "game.atr"), "(none)");
    setenv("ATRPATH", (images + ":").c_str(), 1);
    const AtrSearchPath fromEnv;
    EXPECT_EQ(Entries(fromEnv), (std::vector<std::string>{images, "."}));
    EXPECT_EQ(Find(fromEnv, "game.atr"), images + "/game.atr");
    // The shared instance keeps what it read the first time.
    AtrSearchPath* shared = AtrSearchPath::GetInstance();
    setenv("ATRPATH", "/elsewhere", 1);
    EXPECT_EQ(AtrSearchPath::GetInstance(), shared);
    EXPECT_EQ(Entries(*AtrSearchPath::GetInstance()), (std::vector<std::string>{images, "."}));
    unsetenv("ATRPATH");
}

} // namespace
