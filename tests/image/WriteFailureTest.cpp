// A failed save must leave the file it would have replaced exactly as it was,
// and no partial or temporary file behind.
#include "image/AtrMemoryImage.h"
#include "image/GZFileIO.h"
#include "image/StdFileIO.h"
#include "ImageTestSupport.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Accepts only fBudget bytes, as a disk that fills up would, or fails its close
// as a stream whose buffered tail cannot be flushed.
template <class Base>
class FailingFile : public Base {
public:
    FailingFile(unsigned budget, bool closeFails) : fBudget(budget), fCloseFails(closeFails) {}
    unsigned WriteBlock(const void* buffer, unsigned length) override
    {
        const unsigned n = std::min(length, fBudget);
        fBudget -= n;
        return n == 0 ? 0 : Base::WriteBlock(buffer, n);
    }
    bool Close() override { return Base::Close() && !fCloseFails; }

private:
    unsigned fBudget;
    bool fCloseFails;
};

class FailingImage : public AtrMemoryImage {
public:
    FailingImage(unsigned budget, bool closeFails) : fBudget(budget), fCloseFails(closeFails) {}

protected:
    RCPtr<FileIO> CreateOutputFile(bool gzip) const override
    {
        if (gzip) {
            return RCPtr<FileIO>(new FailingFile<GZFileIO>(fBudget, fCloseFails));
        }
        return RCPtr<FileIO>(new FailingFile<StdFileIO>(fBudget, fCloseFails));
    }

private:
    unsigned fBudget;
    bool fCloseFails;
};

const Bytes cOldContents = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e', 0, 1, 2, 3};

TEST(WriteFailure, ShortWritesAndFailedCloseKeepTheOldFile)
{
    const unsigned cUnlimited = ~0u;
    const struct {
        const char* fName;
        unsigned fBudget;
        bool fCloseFails;
        const char* fMessage;
    } cases[] = {
        {"a.atr", 10, false, "Error: cannot write ATR header"},
        {"a.atr", 5000, false, "Error: cannot write ATR image"},
        {"a.atr", cUnlimited, true, "Error: cannot write ATR image"},
        {"a.atr.gz", 5000, false, "Error: cannot write ATR image"},
        {"a.xfd", 5000, false, "Error: cannot write XFD image"},
        {"a.xfd", cUnlimited, true, "Error: cannot write XFD image"},
        {"a.di", 10, false, "Error: disk full"},
        {"a.di", 5000, false, "Error: disk full"},
        {"a.di.gz", cUnlimited, true, "Error: disk full"},
        {"a.dcm", 100, false, "Error: DCMCodec::Save(): error writing to file \"%s\""},
        {"a.dcm", cUnlimited, true, "Error: DCMCodec::Save(): error writing to file \"%s\""},
        {"noext", 5000, false,
         "Error: cannot write \"%s\": unknown image type (written are .atr .xfd .dcm .di .atp .atx, each also as .gz)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string target = dir / c.fName;
        WriteFile(target, cOldContents);
        RCPtr<FailingImage> img(new FailingImage(c.fBudget, c.fCloseFails));
        ASSERT_TRUE(img->CreateImage(e90kDisk));
        FillImage(*img);
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        EXPECT_FALSE(img->WriteImageToFile(target.c_str())) << c.fName << " " << c.fBudget;
        EXPECT_TRUE(img->IsChanged()) << c.fName;
        EXPECT_EQ(ReadFileBytes(target), cOldContents) << c.fName << " " << c.fBudget;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{c.fName}) << c.fName << " " << c.fBudget;
        char expected[600];
        std::snprintf(expected, sizeof(expected), c.fMessage, target.c_str());
        const std::vector<std::string> lines = trace->Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << c.fName << ": " << trace->fText;
    }
}

// A real full disk, made with a file size limit (root ignores permissions but
// not this): the write fails only at the end, and the old file survives.
TEST(WriteFailure, FileSizeLimitKeepsTheOldFile)
{
    for (const char* name : {"big.atr", "big.atr.gz", "big.xfd", "big.di", "big.dcm"}) {
        TempDir dir;
        const std::string target = dir / name;
        WriteFile(target, cOldContents);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 20000;
            setrlimit(RLIMIT_FSIZE, &limit);
            RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
            img->CreateImage(e90kDisk);
            // Incompressible contents, so that the gzip forms exceed the limit too.
            unsigned x = 12345;
            unsigned char buf[128];
            for (unsigned s = 1; s <= 720; s++) {
                for (unsigned char& b : buf) {
                    x = x * 1103515245 + 12345;
                    b = static_cast<unsigned char>((x >> 16) | 1);
                }
                img->WriteSector(s, buf, 128);
            }
            _exit(img->WriteImageToFile(target.c_str()) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << name;
        EXPECT_EQ(WEXITSTATUS(status), 0) << name << ": the write should have failed";
        EXPECT_EQ(ReadFileBytes(target), cOldContents) << name;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{name}) << name;
    }
}

TEST(WriteFailure, UnwritableLocations)
{
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    ASSERT_TRUE(img->CreateImage(e90kDisk));
    TempDir dir;
    // /proc refuses new files even to root; a missing directory refuses everyone.
    for (const std::string& target : {std::string("/proc/mvx-image.atr"), dir / "missing/x.atr"}) {
        ScopedRecordingTracer trace(SIOTracer::eTraceMessages);
        EXPECT_FALSE(img->WriteImageToFile(target.c_str())) << target;
        EXPECT_EQ(trace->Lines(), std::vector<std::string>{"Error: cannot open \"" + target + "\" for writing"});
    }
    EXPECT_TRUE(dir.Entries().empty());
}

// Permissions hold back an ordinary user (root is made one in a child): neither
// a read-only directory nor a read-only file in a writable directory is replaced.
TEST(WriteFailure, PermissionsAreRespected)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "ro").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "rw").c_str(), 0777), 0);
    const std::string inReadOnlyDir = dir / "ro/a.atr";
    const std::string readOnlyFile = dir / "rw/b.atr";
    WriteFile(inReadOnlyDir, cOldContents);
    WriteFile(readOnlyFile, cOldContents);
    ASSERT_EQ(chmod(readOnlyFile.c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir / "rw").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir / "ro").c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.fPath.c_str(), 0755), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        img->CreateImage(e90kDisk);
        const bool a = img->WriteImageToFile(inReadOnlyDir.c_str());
        const bool b = img->WriteImageToFile(readOnlyFile.c_str());
        _exit((a ? 4 : 0) | (b ? 8 : 0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: read-only directory written, 8: read-only file replaced";
    EXPECT_EQ(ReadFileBytes(inReadOnlyDir), cOldContents);
    EXPECT_EQ(ReadFileBytes(readOnlyFile), cOldContents);
    chmod((dir / "ro").c_str(), 0755);
    for (const char* f : {"ro/a.atr", "rw/b.atr"}) {
        unlink((dir / f).c_str());
    }
    EXPECT_EQ(rmdir((dir / "rw").c_str()), 0) << "no temporary file left";
    rmdir((dir / "ro").c_str());
}

TEST(WriteFailure, ReplacingKeepsModeAndLinks)
{
    TempDir dir;
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    ASSERT_TRUE(img->CreateImage(e90kDisk));
    FillImage(*img);
    const std::string target = dir / "disk.atr";
    WriteFile(target, cOldContents);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("disk.atr", (dir / "link.atr").c_str()), 0);
    ASSERT_TRUE(img->WriteImageToFile((dir / "link.atr").c_str()));
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.atr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFileBytes(target).size(), 16u + 92160u);
    std::vector<std::string> entries = dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"disk.atr", "link.atr"}));
}

} // namespace
