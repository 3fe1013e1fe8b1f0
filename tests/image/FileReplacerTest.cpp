// Saving over something that is not a regular file writes into it instead of
// replacing it; saving over a regular file keeps its owner and removes what an
// earlier killed save left behind.
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "image/FileReplacer.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <utime.h>

namespace {

RCPtr<AtrMemoryImage> SampleImage()
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    EXPECT_TRUE(image->CreateImage(e90kDisk));
    unsigned char sector[128];
    for (unsigned i = 0; i < 128; i++) {
        sector[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    EXPECT_TRUE(image->WriteSector(5, sector, 128));
    return image;
}

// Collects everything written into a FIFO while a save runs.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
    {
        fRead = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // A writer of our own keeps the reader from seeing the end before the save opened it.
        fHold = open(path.c_str(), O_WRONLY);
        fcntl(fRead, F_SETFL, fcntl(fRead, F_GETFL) & ~O_NONBLOCK);
        fThread = std::thread([this] {
            unsigned char buffer[4096];
            ssize_t got;
            while ((got = read(fRead, buffer, sizeof(buffer))) > 0) {
                fData.insert(fData.end(), buffer, buffer + got);
            }
        });
    }
    Bytes Finish()
    {
        close(fHold);
        fThread.join();
        close(fRead);
        return fData;
    }
    bool Ok() const { return fRead >= 0 && fHold >= 0; }

private:
    int fRead = -1;
    int fHold = -1;
    std::thread fThread;
    Bytes fData;
};

bool IsFifo(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(FileReplacer, FifoAndLinkToFifoAreWrittenInPlace)
{
    TempDir dir;
    RCPtr<AtrMemoryImage> image = SampleImage();
    ASSERT_TRUE(image->WriteImageToFile((dir / "expected.atr").c_str()));
    ASSERT_TRUE(image->WriteImageToFile((dir / "expected.xfd").c_str()));
    ASSERT_EQ(mkfifo((dir / "pipe.atr").c_str(), 0600), 0);
    const struct {
        const char* fName;
        const char* fExpected;
    } cases[] = {{"pipe.atr", "expected.atr"}, {"link.atr", "expected.atr"}, {"link.xfd", "expected.xfd"}};
    symlink((dir / "pipe.atr").c_str(), (dir / "link.atr").c_str());
    symlink("pipe.atr", (dir / "link.xfd").c_str());
    for (const auto& c : cases) {
        FifoReader reader(dir / "pipe.atr");
        ASSERT_TRUE(reader.Ok());
        const bool saved = image->WriteImageToFile((dir / c.fName).c_str());
        const Bytes got = reader.Finish();
        EXPECT_TRUE(saved) << c.fName;
        EXPECT_EQ(got, ReadFileBytes(dir / c.fExpected)) << c.fName;
        EXPECT_TRUE(IsFifo(dir / "pipe.atr")) << c.fName;
    }
    EXPECT_TRUE(IsLink(dir / "link.atr"));
    EXPECT_TRUE(IsLink(dir / "link.xfd"));
    // Nothing but the files of the test: no temporary left.
    EXPECT_EQ(dir.Entries().size(), 5u);
}

// A failing device stays a device, and a link to it stays a link.
TEST(FileReplacer, FailingDeviceIsNeitherReplacedNorDeleted)
{
    TempDir dir;
    const std::string node = dir / "full";
    // A private copy of /dev/full, so that nothing outside the test is at stake.
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot create a device node here";
    }
    symlink(node.c_str(), (dir / "full.atr").c_str());
    RCPtr<AtrMemoryImage> image = SampleImage();
    RCPtr<AtpImage> atp(new AtpImage(40));
    ASSERT_TRUE(atp->FormatSingleDensity());
    for (const std::string& target : {node, dir / "full.atr", dir / "full.atr.gz"}) {
        if (target == dir / "full.atr.gz") {
            symlink(node.c_str(), target.c_str());
        }
        EXPECT_FALSE(image->WriteImageToFile(target.c_str())) << target;
        struct stat st;
        ASSERT_EQ(stat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << target;
    }
    symlink(node.c_str(), (dir / "full.atp").c_str());
    EXPECT_FALSE(atp->WriteImageToFile((dir / "full.atp").c_str()));
    struct stat st;
    ASSERT_EQ(stat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(IsLink(dir / "full.atr"));
    EXPECT_TRUE(IsLink(dir / "full.atp"));
    EXPECT_EQ(dir.Entries().size(), 4u);
}

// A link that cannot be resolved stays a link; the save creates what it names.
TEST(FileReplacer, DanglingLinkStaysALink)
{
    TempDir dir;
    symlink("target.atr", (dir / "link.atr").c_str());
    symlink("target.atp", (dir / "link.atp").c_str());
    RCPtr<AtrMemoryImage> image = SampleImage();
    ASSERT_TRUE(image->WriteImageToFile((dir / "link.atr").c_str()));
    EXPECT_TRUE(IsLink(dir / "link.atr"));
    RCPtr<AtrMemoryImage> back(new AtrMemoryImage);
    ASSERT_TRUE(back->ReadImageFromFile((dir / "target.atr").c_str(), true));
    EXPECT_EQ(back->GetNumberOfSectors(), 720u);

    RCPtr<AtpImage> atp(new AtpImage(40));
    ASSERT_TRUE(atp->FormatSingleDensity());
    ASSERT_TRUE(atp->WriteImageToFile((dir / "link.atp").c_str()));
    EXPECT_TRUE(IsLink(dir / "link.atp"));
    RCPtr<AtpImage> atpBack(new AtpImage(40));
    EXPECT_TRUE(atpBack->ReadImageFromFile((dir / "target.atp").c_str(), true));
}

TEST(FileReplacer, DirectoryIsRefused)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "d.atr").c_str(), 0700), 0);
    RCPtr<AtrMemoryImage> image = SampleImage();
    EXPECT_FALSE(image->WriteImageToFile((dir / "d.atr").c_str()));
    struct stat st;
    ASSERT_EQ(stat((dir / "d.atr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    rmdir((dir / "d.atr").c_str());
}

// With root rights, a user's image stays the user's after a save.
TEST(FileReplacer, OwnerAndGroupAreKept)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root rights to give a file away";
    }
    TempDir dir;
    const std::string path = dir / "user.atr";
    RCPtr<AtrMemoryImage> image = SampleImage();
    ASSERT_TRUE(image->WriteImageToFile(path.c_str()));
    ASSERT_EQ(chown(path.c_str(), 65534, 65533), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(image->WriteImageToFile(path.c_str()));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Temporaries of the same target left before this process started are removed;
// a fresh one (another save may be writing it) and other names stay.
TEST(FileReplacer, LeftoversOfKilledSavesAreRemoved)
{
    TempDir dir;
    const Bytes junk(1000, 0x55);
    const char* old[] = {".disk.atr.Ab12Zx", ".disk.atr.000000"};
    const char* keep[] = {".disk.atr.fresh1", ".disk.atr.toolong7", ".other.atr.Ab12Zx", "disk.atr.Ab12Zx",
                          ".disk.atr.ab-12x"};
    for (const char* n : old) {
        WriteFile(dir / n, junk);
    }
    for (const char* n : keep) {
        WriteFile(dir / n, junk);
    }
    // Years before this process started.
    const struct utimbuf past = {1000000000, 1000000000};
    for (const char* n : old) {
        ASSERT_EQ(utime((dir / n).c_str(), &past), 0);
    }
    for (const char* n : {".disk.atr.toolong7", ".other.atr.Ab12Zx", "disk.atr.Ab12Zx", ".disk.atr.ab-12x"}) {
        ASSERT_EQ(utime((dir / n).c_str(), &past), 0);
    }
    RCPtr<AtrMemoryImage> image = SampleImage();
    ASSERT_TRUE(image->WriteImageToFile((dir / "disk.atr").c_str()));
    for (const char* n : old) {
        EXPECT_NE(access((dir / n).c_str(), F_OK), 0) << n;
    }
    for (const char* n : keep) {
        EXPECT_EQ(access((dir / n).c_str(), F_OK), 0) << n;
    }
    EXPECT_EQ(dir.Entries().size(), 6u);
}

} // namespace
