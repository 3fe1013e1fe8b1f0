#include "image/GZFileIO.h"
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
        const Bytes raw = ReadFile(path);
        EXPECT_EQ(raw.size() >= 2 && raw[0] == 0x1f && raw[1] == 0x8b, c.fCompressed) << c.fName;
        EXPECT_EQ(Gunzip(path), data) << c.fName;
        // Reopening the same object works.
        ASSERT_TRUE(c.fFile->OpenRead(path.c_str()));
        EXPECT_EQ(c.fFile->GetFileLength(), 3000u);
        EXPECT_TRUE(c.fFile->Close());
    }
}

// A FIFO named like an image must not stall the server: with no writer it
// opens at once and reads as empty.
TEST(FileIO, FifoWithoutWriterReadsAsEmpty)
{
    TempDir dir;
    struct Case {
        RCPtr<FileIO> fFile;
        const char* fName;
    } cases[] = {{new StdFileIO, "p.atr"}, {new GZFileIO, "g.atr"}};
    for (Case& c : cases) {
        const std::string path = dir / c.fName;
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        FileIO* file = &*c.fFile;
        std::future<int> opened = std::async(std::launch::async, [file, &path] {
            if (!file->OpenRead(path.c_str())) {
                return -1;
            }
            unsigned char buf[16];
            const int got = static_cast<int>(file->ReadBlock(buf, sizeof(buf)));
            file->Close();
            return got;
        });
        if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Release the blocked open so that the test ends.
            const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                close(writer);
            }
            ADD_FAILURE() << c.fName << ": opening a FIFO without a writer blocked";
        }
        EXPECT_EQ(opened.get(), 0) << c.fName;
    }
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
    EXPECT_EQ(ReadFile(path), (Bytes{0x34, 0x12, 0xAB, 0xCD, 0x7f}));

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
