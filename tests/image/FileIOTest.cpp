#include "image/GZFileIO.h"
#include "image/ReadAll.h"
#include "image/StdFileIO.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Bytes Counting(unsigned n)
{
    Bytes b(n);
    for (unsigned i = 0; i < n; i++) {
        b[i] = static_cast<unsigned char>(i * 13 + (i >> 8));
    }
    return b;
}

// Reads everything that is left through the interface.
Bytes ReadRest(FileIO& f)
{
    Bytes all;
    unsigned char buf[1000];
    unsigned n;
    while ((n = f.ReadBlock(buf, sizeof(buf))) > 0) {
        all.insert(all.end(), buf, buf + n);
    }
    return all;
}

TEST(FileIO, GzipReaderPassesPlainFilesThrough)
{
    TempDir dir;
    const Bytes data = Counting(5000);
    WriteFile(dir / "plain.bin", data);
    RCPtr<FileIO> f(new GZFileIO);
    ASSERT_TRUE(f->OpenRead((dir / "plain.bin").c_str()));
    EXPECT_EQ(f->GetFileLength(), 5000u);
    EXPECT_EQ(ReadRest(*f), data);
    EXPECT_TRUE(f->Close());
    EXPECT_FALSE(f->IsOpen());
}

TEST(FileIO, GzipLengthIsUncompressedAndKeepsPosition)
{
    TempDir dir;
    const Bytes data = Counting(70000);
    WriteGzFile(dir / "c.gz", data);
    RCPtr<FileIO> f(new GZFileIO);
    ASSERT_TRUE(f->OpenRead((dir / "c.gz").c_str()));
    unsigned char head[100];
    ASSERT_EQ(f->ReadBlock(head, 100), 100u);
    EXPECT_EQ(f->GetFileLength(), 70000u);
    EXPECT_EQ(f->Tell(), 100u);
    const Bytes rest = ReadRest(*f);
    EXPECT_EQ(rest, Bytes(data.begin() + 100, data.end()));
    EXPECT_TRUE(f->Seek(69999));
    EXPECT_EQ(f->Tell(), 69999u);
    EXPECT_TRUE(f->Seek(70000));
    EXPECT_FALSE(f->Seek(70001));
    EXPECT_TRUE(f->Close());
}

TEST(FileIO, WritersProduceTheirFormats)
{
    TempDir dir;
    const Bytes data = Counting(3000);
    struct Case {
        RCPtr<FileIO> fFile;
        const char* fName;
        bool fCompressed;
    } cases[] = {{new StdFileIO, "p.bin", false}, {new GZFileIO, "g.bin", true}};
    for (Case& c : cases) {
        const std::string path = dir / c.fName;
        ASSERT_TRUE(c.fFile->OpenWrite(path.c_str()));
        EXPECT_EQ(c.fFile->WriteBlock(data.data(), 3000), 3000u);
        EXPECT_EQ(c.fFile->Tell(), 3000u);
        EXPECT_TRUE(c.fFile->Close());
        const Bytes raw = ReadFileBytes(path);
        EXPECT_EQ(raw.size() >= 2 && raw[0] == 0x1f && raw[1] == 0x8b, c.fCompressed) << c.fName;
        EXPECT_EQ(Gunzip(path), data) << c.fName;
        // Reopening the same object works.
        ASSERT_TRUE(c.fFile->OpenRead(path.c_str()));
        EXPECT_EQ(c.fFile->GetFileLength(), 3000u);
        EXPECT_TRUE(c.fFile->Close());
    }
}

// Only regular files are read: a FIFO (with or without an idle writer), a
// device that never ends and a directory are refused at once, never waited on.
TEST(FileIO, NonRegularFilesAreRefusedWithoutWaiting)
{
    TempDir dir;
    const std::string lonely = dir / "lonely.atr";
    const std::string idle = dir / "idle.atr";
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(idle.c_str(), 0600), 0);
    // A writer that holds the FIFO open and never writes.
    const int reader = open(idle.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int writer = open(idle.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string names[] = {lonely, idle, "/dev/zero", "/dev/null", dir.fPath};
    for (const std::string& name : names) {
        RCPtr<FileIO> files[] = {new StdFileIO, new GZFileIO};
        for (RCPtr<FileIO>& f : files) {
            FileIO* file = &*f;
            std::future<bool> opened = std::async(std::launch::async, [file, &name] {
                const bool ok = file->OpenRead(name.c_str());
                if (ok) {
                    file->Close();
                }
                return ok;
            });
            if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                close(writer); // ends a read that waits on the FIFO
                ADD_FAILURE() << name << ": opening blocked";
            }
            EXPECT_FALSE(opened.get()) << name;
        }
    }
    close(writer);
    close(reader);
}

// Writing to a FIFO nobody reads fails instead of waiting in open().
TEST(FileIO, WritingToAFifoWithoutReaderFails)
{
    TempDir dir;
    const std::string path = dir / "out.atr";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    RCPtr<FileIO> files[] = {new StdFileIO, new GZFileIO};
    for (RCPtr<FileIO>& f : files) {
        FileIO* file = &*f;
        std::future<bool> opened = std::async(std::launch::async, [file, &path] {
            const bool ok = file->OpenWrite(path.c_str());
            if (ok) {
                file->Close();
            }
            return ok;
        });
        if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            const int r = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ADD_FAILURE() << "opening for writing blocked";
            opened.wait();
            close(r);
        }
        EXPECT_FALSE(opened.get());
    }
}

// Nothing past the length limit is read, counted or reached by a seek, in plain
// and compressed files alike; contents within the limit are untouched.
TEST(FileIO, LengthLimitBoundsReadsSeeksAndLength)
{
    TempDir dir;
    const Bytes data = Counting(300000);
    WriteFile(dir / "plain.bin", data);
    WriteGzFile(dir / "packed.gz", data);
    for (const char* name : {"plain.bin", "packed.gz"}) {
        RCPtr<FileIO> files[] = {new StdFileIO, new GZFileIO};
        for (RCPtr<FileIO>& f : files) {
            if (std::string(name) == "packed.gz" && dynamic_cast<StdFileIO*>(&*f)) {
                continue;
            }
            f->SetLengthLimit(100000);
            ASSERT_TRUE(f->OpenRead((dir / name).c_str())) << name;
            EXPECT_EQ(f->GetFileLength(), 100001u) << name;
            EXPECT_TRUE(f->Seek(100000)) << name;
            EXPECT_FALSE(f->Seek(100001)) << name;
            ASSERT_TRUE(f->Seek(99000)) << name;
            EXPECT_EQ(ReadRest(*f), Bytes(data.begin() + 99000, data.begin() + 100000)) << name;
            EXPECT_TRUE(f->Close());
            f->SetLengthLimit(300000);
            ASSERT_TRUE(f->OpenRead((dir / name).c_str())) << name;
            EXPECT_EQ(f->GetFileLength(), 300000u) << name;
            EXPECT_EQ(ReadRest(*f), data) << name;
            EXPECT_TRUE(f->Close());
        }
    }
}

// A huge file is measured and refused by its size on disk, never read: a sparse
// file of gigabytes reads as zeros at memory speed.
TEST(FileIO, UncompressedFilesAreMeasuredOnDisk)
{
    TempDir dir;
    WriteFile(dir / "plain.bin", Counting(300000));
    WriteGzFile(dir / "packed.gz", Counting(300000));
    const std::string sparse = dir / "sparse.xfd";
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0);
    close(fd);

    RCPtr<FileIO> files[] = {new StdFileIO, new GZFileIO};
    for (RCPtr<FileIO>& f : files) {
        ASSERT_TRUE(f->OpenRead((dir / "plain.bin").c_str()));
        EXPECT_TRUE(f->IsKnownLongerThan(299999));
        EXPECT_FALSE(f->IsKnownLongerThan(300000));
        EXPECT_TRUE(f->Close());

        ASSERT_TRUE(f->OpenRead(sparse.c_str()));
        EXPECT_EQ(f->GetFileLength(), FileIO::cDefaultLengthLimit + 1);
        std::vector<unsigned char> data;
        EXPECT_FALSE(ReadAllBounded(*f, 1u << 20, data));
        EXPECT_TRUE(data.empty()) << "read before its size refused it";
        EXPECT_TRUE(f->Close());
    }
    // A compressed stream's length is only known by decompressing it.
    RCPtr<FileIO> gz(new GZFileIO);
    ASSERT_TRUE(gz->OpenRead((dir / "packed.gz").c_str()));
    EXPECT_FALSE(gz->IsKnownLongerThan(0));
    std::vector<unsigned char> data;
    EXPECT_TRUE(ReadAllBounded(*gz, 300000, data));
    EXPECT_EQ(data, Counting(300000));
    EXPECT_TRUE(gz->Close());
}

TEST(FileIO, WordsAndBytes)
{
    TempDir dir;
    const std::string path = dir / "w.bin";
    WriteFile(path, {0x20, 0x02, 0x01, 0x00, 0xff});
    RCPtr<FileIO> f(new StdFileIO);
    ASSERT_TRUE(f->OpenRead(path.c_str()));
    unsigned le = 0, be = 0;
    unsigned char b = 0;
    EXPECT_TRUE(f->ReadWordLE(le));
    EXPECT_TRUE(f->ReadWordBE(be));
    EXPECT_EQ(le, 0x0220u);
    EXPECT_EQ(be, 256u);
    EXPECT_FALSE(f->ReadWordLE(le)) << "only one byte left";
    EXPECT_FALSE(f->ReadByte(b));
    EXPECT_TRUE(f->Close());

    ASSERT_TRUE(f->OpenWrite(path.c_str()));
    EXPECT_TRUE(f->WriteWordLE(0x1234));
    EXPECT_TRUE(f->WriteWordBE(0xABCD));
    EXPECT_TRUE(f->WriteByte(0x7f));
    EXPECT_TRUE(f->Close());
    EXPECT_EQ(ReadFileBytes(path), (Bytes{0x34, 0x12, 0xAB, 0xCD, 0x7f}));

    EXPECT_TRUE(f->Unlink(path.c_str()));
    EXPECT_FALSE(f->Unlink(path.c_str()));
    EXPECT_FALSE(f->OpenRead(path.c_str()));
}

TEST(FileIODeathTest, MisuseIsAnInternalError)
{
    EXPECT_DEATH(
        {
            StdFileIO f;
            f.Tell();
        },
        "");
    EXPECT_DEATH(
        {
            GZFileIO* f = new GZFileIO;
            f->OpenWrite("/dev/null");
            delete f;
        },
        "file not closed at ~GZFileIO!");
}

} // namespace
