/*
 * Builds small throwaway trees under /tmp and checks what Directory lists from them and when
 * DirectoryCache hands out the same snapshot again. The Directory tests look entries up by index,
 * so they depend on ".." holding index 0 and, in examined reads, on the sort order behind it. The
 * cache tests compare pointers: an equal pointer means the snapshot was reused, a different one
 * that the directory was read again. They set the directory's modification time by hand after
 * changing its files, since that stamp marks a snapshot as outdated.
 */
#include "core/Directory.h"
#include "core/DirectoryCache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns one fresh directory for the life of the object; the destructor deletes it with everything a
// test put inside.
class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/mvx-dir-XXXXXX";
        // mkdtemp fills in the X's in place, so the template has to be a writable local array;
        // fPath keeps a copy of the result.
        fPath = mkdtemp(templ);
    }
    ~TempDir() { std::system(("rm -rf '" + fPath + "'").c_str()); }
    // Creating a file also moves the directory's modification time, so a test that needs a known
    // stamp calls Touch afterwards.
    void File(const std::string& name, size_t size = 0) const
    {
        FILE* f = std::fopen((fPath + "/" + name).c_str(), "wb");
        for (size_t i = 0; i < size; i++) {
            std::fputc('x', f);
        }
        std::fclose(f);
    }
    void Dir(const std::string& name) const { mkdir((fPath + "/" + name).c_str(), 0755); }
    // Moves the directory's modification time so a change is seen whatever the
    // file system's time resolution.
    void Touch(long seconds) const
    {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        utimensat(AT_FDCWD, fPath.c_str(), times, 0);
    }
    std::string fPath;
};

std::vector<std::string> Names(const Directory& d)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < d.GetCount(); i++) {
        names.push_back(d.GetEntry(i)->fName);
    }
    return names;
}

TEST(Directory, SortedExaminedReadPutsParentFirstThenByteOrder)
{
    TempDir t;
    t.File("b", 5);
    t.File("a");
    t.File(".hidden", 2);
    t.Dir("sub");
    t.File("Z");
    // The link's size is the length of its target text: "a" gives 1, while the file a itself is
    // empty. The size 1 expected below therefore shows that the link was not followed.
    symlink("a", (t.fPath + "/link").c_str());
    mkfifo((t.fPath + "/fifo").c_str(), 0644);

    Directory d;
    // Seven names were created and ".." is added, yet 7 is expected: an examined read leaves the
    // fifo out.
    ASSERT_EQ(d.Read(t.fPath.c_str(), true, true), 7);
    EXPECT_EQ(Names(d), (std::vector<std::string>{"..", ".hidden", "Z", "a", "b", "link", "sub"}));
    struct Case {
        unsigned index;
        Directory::EEntryType type;
        uint64_t size;
        bool isDir;
    } cases[] = {
        {0, Directory::eParentDirectory, 0, true}, {1, Directory::eFile, 2, false},
        {4, Directory::eFile, 5, false},           {5, Directory::eSymbolicLink, 1, false},
        {6, Directory::eDirectory, 0, true},
    };
    for (const Case& c : cases) {
        const Directory::Entry* e = d.GetEntry(c.index);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->fType, c.type) << e->fName;
        // A real subdirectory's size depends on the file system, so it is not compared; the parent
        // entry has its own type and is expected to report 0.
        if (c.type != Directory::eDirectory) {
            EXPECT_EQ(e->fSize, c.size) << e->fName;
        }
        EXPECT_EQ(e->IsDirectory(), c.isDir) << e->fName;
        EXPECT_EQ(e->fNameLength, std::string(e->fName).size());
    }
    EXPECT_EQ(d.GetEntry(7), nullptr);
}

TEST(Directory, UnexaminedReadListsEverythingWithTypeZero)
{
    TempDir t;
    t.File("one", 9);
    t.Dir("two");
    mkfifo((t.fPath + "/three").c_str(), 0644);
    Directory d;
    // Without examination the fifo cannot be told from a file, so it counts: three names plus
    // "..".
    ASSERT_EQ(d.Read(t.fPath.c_str(), false, false), 4);
    EXPECT_EQ(d.GetEntry(0)->fType, Directory::eParentDirectory);
    // Unsorted entries come in whatever order the system returns them, hence a set; the loop
    // starts at 1 because ".." keeps its type even here.
    std::set<std::string> seen;
    for (unsigned i = 1; i < d.GetCount(); i++) {
        EXPECT_EQ(d.GetEntry(i)->fType, Directory::eNotExamined);
        EXPECT_EQ(d.GetEntry(i)->fSize, 0u);
        seen.insert(d.GetEntry(i)->fName);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"one", "two", "three"}));
}

TEST(Directory, ManyEntriesAndRereadReplaceContents)
{
    TempDir t;
    for (int i = 0; i < 45; i++) {
        // Starting at 100 keeps every number three digits long, so byte order equals numeric order
        // and f144 lands at index 45, behind "..".
        t.File("f" + std::to_string(100 + i));
    }
    Directory d;
    ASSERT_EQ(d.Read(t.fPath.c_str(), true, true), 46);
    EXPECT_STREQ(d.GetEntry(45)->fName, "f144");
    TempDir empty;
    EXPECT_EQ(d.Read(empty.fPath.c_str(), true, true), 1);
    // A failed read also drops the entries of the previous one, leaving a count of 0.
    EXPECT_EQ(d.Read((t.fPath + "/missing").c_str(), true, true), -1);
    EXPECT_EQ(d.GetCount(), 0u);
}

TEST(Directory, Find)
{
    TempDir t;
    for (const char* n : {"abc", "abd", "b", "xab"}) {
        t.File(n);
    }
    Directory d;
    ASSERT_EQ(d.Read(t.fPath.c_str(), true, true), 5);
    // The sorted list is "..", "abc", "abd", "b", "xab" at 0 to 4. The start index is itself
    // examined and the search does not wrap: "ab" from 2 finds 2, from 3 nothing. An empty prefix
    // matches the start entry unless that is past the end.
    struct Case {
        const char* prefix;
        unsigned start;
        int expected;
    } cases[] = {
        {"ab", 0, 1}, {"ab", 2, 2}, {"ab", 3, -1}, {"", 3, 3},     {"", 5, -1},
        {nullptr, 0, -1}, {"x", 0, 4}, {"q", 0, -1}, {"..", 0, 0}, {"abcd", 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.Find(c.prefix, c.start), c.expected) << (c.prefix ? c.prefix : "(null)") << " " << c.start;
    }
}

TEST(DirectoryCache, ReusesUnchangedSnapshotAndRereadsChangedOne)
{
    TempDir t;
    t.File("b");
    t.File("a");
    t.Touch(1000000);
    DirectoryCache cache;

    RCPtr<Directory> first = cache.GetDirectory(t.fPath.c_str(), 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.GetDirectory(t.fPath.c_str(), 1), first);
    // The same directory by another spelling of its path.
    EXPECT_EQ(cache.GetDirectory((t.fPath + "/./").c_str(), 1), first);

    t.File("c");
    t.Touch(1000001);
    RCPtr<Directory> second = cache.GetDirectory(t.fPath.c_str(), 1);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->GetCount(), 4u);
    // The holder's old snapshot stays intact.
    EXPECT_EQ(first->GetCount(), 3u);

    // The directory is unchanged here, so only the flush can cause a new read; second is still
    // held, so the new object cannot reuse its address.
    cache.Flush();
    RCPtr<Directory> third = cache.GetDirectory(t.fPath.c_str(), 1);
    EXPECT_NE(third, second);
}

TEST(DirectoryCache, ModeTwoTakesWhateverIsCachedUntilTheDirectoryChanges)
{
    TempDir t;
    t.File("b");
    t.File("a");
    t.Touch(2000000);
    DirectoryCache cache;

    RCPtr<Directory> unsorted = cache.GetDirectory(t.fPath.c_str(), 0);
    ASSERT_TRUE(unsorted);
    EXPECT_EQ(unsorted->GetEntry(1)->fType, Directory::eNotExamined);
    EXPECT_EQ(cache.GetDirectory(t.fPath.c_str(), 2), unsorted);
    // A different explicit mode reads again.
    RCPtr<Directory> sorted = cache.GetDirectory(t.fPath.c_str(), 1);
    EXPECT_NE(sorted, unsorted);
    EXPECT_NE(cache.GetDirectory(t.fPath.c_str(), 0), sorted);

    // With the snapshot outdated, mode 2 has to read for itself and does so examined and sorted:
    // "a" comes first although "b" was created before it.
    t.Touch(2000001);
    RCPtr<Directory> afterChange = cache.GetDirectory(t.fPath.c_str(), 2);
    ASSERT_TRUE(afterChange);
    EXPECT_EQ(afterChange->GetEntry(1)->fType, Directory::eFile);
    EXPECT_STREQ(afterChange->GetEntry(1)->fName, "a");
    // That read was recorded as sorted.
    EXPECT_EQ(cache.GetDirectory(t.fPath.c_str(), 1), afterChange);
}

TEST(DirectoryCache, UnresolvablePathGivesNull)
{
    DirectoryCache cache;
    EXPECT_FALSE(cache.GetDirectory("/nonexistent/mvx/path", 1));
    EXPECT_FALSE(cache.GetDirectory(nullptr, 1));
    TempDir t;
    t.File("plain");
    // A file resolves but cannot be read as a directory.
    EXPECT_FALSE(cache.GetDirectory((t.fPath + "/plain").c_str(), 1));
}

} // namespace
