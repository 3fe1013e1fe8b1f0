#include "image/ChunkReader.h"
#include "image/ChunkWriter.h"
#include "image/StdFileIO.h"
#include "image/ImageTestSupport.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> ChunkBytes(const RCPtr<ChunkWriter>& chunk)
{
    return std::vector<unsigned char>(chunk->GetBytes(), chunk->GetBytes() + chunk->GetLength());
}

RCPtr<ChunkWriter> Closed(const char* id, const std::string& data)
{
    RCPtr<ChunkWriter> chunk(new ChunkWriter(id));
    chunk->WriteBlock(data.data(), static_cast<unsigned>(data.size()));
    chunk->CloseChunk();
    return chunk;
}

// Opens a file for reading and closes it again at the end of the scope.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fFile(new StdFileIO())
    {
        fOpen = fFile->OpenRead(path.c_str());
    }
    ~OpenFile()
    {
        if (fOpen) {
            fFile->Close();
        }
    }
    bool fOpen;
    RCPtr<FileIO> fFile;
};

TEST(ChunkWriter, IdIsPaddedOrCutToFourCharacters)
{
    const struct {
        const char* id;
        std::vector<unsigned char> header;
    } cases[] = {
        {"AB", {'A', 'B', ' ', ' ', 0, 0, 0, 0}},
        {"", {' ', ' ', ' ', ' ', 0, 0, 0, 0}},
        {"TRAK", {'T', 'R', 'A', 'K', 0, 0, 0, 0}},
        {"ABCDEF", {'A', 'B', 'C', 'D', 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        RCPtr<ChunkWriter> chunk(new ChunkWriter(c.id));
        ASSERT_TRUE(chunk->CloseChunk());
        EXPECT_EQ(ChunkBytes(chunk), c.header) << c.id;
    }
}

TEST(ChunkWriter, ValuesAreLittleEndianAndLengthExcludesHeader)
{
    RCPtr<ChunkWriter> chunk(new ChunkWriter("INFO"));
    EXPECT_TRUE(chunk->Write8(0x12));
    EXPECT_TRUE(chunk->Write16(0x3456));
    EXPECT_TRUE(chunk->Write32(0x789ABCDE));
    EXPECT_TRUE(chunk->CloseChunk());
    const std::vector<unsigned char> expected = {'I', 'N', 'F', 'O', 7, 0, 0, 0, 0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78};
    EXPECT_EQ(ChunkBytes(chunk), expected);

    // Nothing goes into a closed chunk.
    EXPECT_FALSE(chunk->Write8(1));
    EXPECT_FALSE(chunk->Write32(1));
    EXPECT_FALSE(chunk->WriteBlock("x", 1));
    EXPECT_FALSE(chunk->CloseChunk());
    EXPECT_EQ(ChunkBytes(chunk), expected);
}

TEST(ChunkWriter, AppendsOnlyClosedChunksIntoOpenOnes)
{
    RCPtr<ChunkWriter> parent(new ChunkWriter("FORM"));
    RCPtr<ChunkWriter> sub(new ChunkWriter("SUB"));
    sub->Write8(0xAA);
    EXPECT_FALSE(parent->AppendChunk(sub));
    EXPECT_EQ(parent->GetLength(), 8u);

    sub->CloseChunk();
    EXPECT_TRUE(parent->AppendChunk(sub));
    parent->CloseChunk();
    const std::vector<unsigned char> expected = {'F', 'O', 'R', 'M', 9, 0, 0, 0, 'S', 'U', 'B', ' ', 1, 0, 0, 0, 0xAA};
    EXPECT_EQ(ChunkBytes(parent), expected);
    EXPECT_FALSE(parent->AppendChunk(sub));
}

TEST(ChunkWriter, WritesToFileOnlyWhenClosed)
{
    TempDir dir;
    RCPtr<FileIO> file(new StdFileIO());
    ASSERT_TRUE(file->OpenWrite((dir / "out").c_str()));
    RCPtr<ChunkWriter> chunk(new ChunkWriter("DATA"));
    chunk->Write16(0x0102);
    EXPECT_FALSE(chunk->WriteToFile(file));
    chunk->CloseChunk();
    EXPECT_TRUE(chunk->WriteToFile(file));
    ASSERT_TRUE(file->Close());
    EXPECT_EQ(ReadFileBytes(dir / "out"), ChunkBytes(chunk));
}

TEST(ChunkCrc, StandardCheckValueFromWriterAndReader)
{
    TempDir dir;
    RCPtr<ChunkWriter> check = Closed("CHK", "123456789");
    RCPtr<ChunkWriter> empty = Closed("NIL", "");
    EXPECT_EQ(check->CalculateCRC32(), 0xCBF43926u);
    EXPECT_EQ(empty->CalculateCRC32(), 0u);

    // Also across the reader's 1024-byte pieces: the same data through both sides.
    std::string big;
    for (int i = 0; i < 3000; i++) {
        big += static_cast<char>(i * 7);
    }
    RCPtr<ChunkWriter> large = Closed("BIG", big);

    std::vector<unsigned char> file;
    for (const RCPtr<ChunkWriter>& c : {check, empty, large}) {
        const std::vector<unsigned char> b = ChunkBytes(c);
        file.insert(file.end(), b.begin(), b.end());
    }
    WriteFile(dir / "crc", file);
    OpenFile f((dir / "crc"));
    ASSERT_TRUE(f.fOpen);
    RCPtr<ChunkReader> top = ChunkReader::CreateFileChunkReader(f.fFile);
    RCPtr<ChunkReader> a = top->GetNextSubChunk();
    RCPtr<ChunkReader> b = top->GetNextSubChunk();
    RCPtr<ChunkReader> c = top->GetNextSubChunk();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->CalculateCRC32(), 0xCBF43926u);
    EXPECT_EQ(b->CalculateCRC32(), 0u);
    EXPECT_EQ(c->CalculateCRC32(), large->CalculateCRC32());
}

// FORM { "ONE " with 5 bytes, "TWO " empty, then 7 stray bytes }, then a chunk
// whose declared length runs past the end of the file.
std::vector<unsigned char> WalkFile()
{
    RCPtr<ChunkWriter> form(new ChunkWriter("FORM"));
    form->AppendChunk(Closed("ONE", "\x01\x02\x03\x04\x05"));
    form->AppendChunk(Closed("TWO", ""));
    form->WriteBlock("\x11\x22\x33\x44\x55\x66\x77", 7);
    form->CloseChunk();
    std::vector<unsigned char> bytes = ChunkBytes(form);
    const std::vector<unsigned char> tooLong = {'L', 'O', 'N', 'G', 5, 0, 0, 0, 1, 2, 3, 4};
    bytes.insert(bytes.end(), tooLong.begin(), tooLong.end());
    return bytes;
}

TEST(ChunkReader, WalksSubChunksAndStopsAtTheEndOrPastTheParent)
{
    TempDir dir;
    WriteFile(dir / "walk", WalkFile());
    OpenFile f((dir / "walk"));
    ASSERT_TRUE(f.fOpen);
    RCPtr<ChunkReader> top = ChunkReader::CreateFileChunkReader(f.fFile);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->GetChunkName(), nullptr);

    RCPtr<ChunkReader> form = top->GetNextSubChunk();
    ASSERT_TRUE(form);
    EXPECT_STREQ(form->GetChunkName(), "FORM");
    EXPECT_EQ(form->GetDataLength(), 13u + 8u + 7u);

    RCPtr<ChunkReader> one = form->GetNextSubChunk();
    ASSERT_TRUE(one);
    EXPECT_STREQ(one->GetChunkName(), "ONE ");
    EXPECT_TRUE(one->HasChunkName("ONE"));
    EXPECT_EQ(one->GetDataLength(), 5u);
    RCPtr<ChunkReader> two = form->GetNextSubChunk();
    ASSERT_TRUE(two);
    EXPECT_STREQ(two->GetChunkName(), "TWO ");
    EXPECT_EQ(two->GetDataLength(), 0u);
    // 7 bytes are left: not enough for a header.
    EXPECT_TRUE(form->GetNextSubChunk().IsNull());
    EXPECT_EQ(form->GetPosition(), 21u);
    // A sub-chunk never reaches outside its parent: "ONE" holds no sub-chunk.
    EXPECT_TRUE(one->GetNextSubChunk().IsNull());

    // "LONG" declares 5 bytes of which the file has 4.
    const unsigned before = top->GetPosition();
    EXPECT_TRUE(top->GetNextSubChunk().IsNull());
    EXPECT_EQ(top->GetPosition(), before);

    // Reading a sub-chunk's data gives its own bytes.
    unsigned char data[5];
    ASSERT_TRUE(one->ReadBlock(data, 5));
    EXPECT_EQ(std::vector<unsigned char>(data, data + 5), (std::vector<unsigned char>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(one->Read8(data[0]));
}

TEST(ChunkReader, FindNextSubChunkSkipsOtherIds)
{
    TempDir dir;
    WriteFile(dir / "walk", WalkFile());
    OpenFile f((dir / "walk"));
    ASSERT_TRUE(f.fOpen);
    RCPtr<ChunkReader> form = ChunkReader::CreateFileChunkReader(f.fFile)->FindNextSubChunk("FORM");
    ASSERT_TRUE(form);
    RCPtr<ChunkReader> two = form->FindNextSubChunk("TWO");
    ASSERT_TRUE(two);
    EXPECT_STREQ(two->GetChunkName(), "TWO ");
    // "ONE" was skipped on the way and is not found again.
    EXPECT_TRUE(form->FindNextSubChunk("ONE").IsNull());
}

TEST(ChunkReader, ShortReadsFailAndKeepThePosition)
{
    TempDir dir;
    // Three data bytes in the chunk, followed by more bytes in the file that
    // belong to the next chunk.
    RCPtr<ChunkWriter> a = Closed("A", "\x01\x02\x03");
    RCPtr<ChunkWriter> b = Closed("B", "\x04\x05\x06\x07");
    std::vector<unsigned char> bytes = ChunkBytes(a);
    const std::vector<unsigned char> more = ChunkBytes(b);
    bytes.insert(bytes.end(), more.begin(), more.end());
    WriteFile(dir / "short", bytes);
    OpenFile f((dir / "short"));
    ASSERT_TRUE(f.fOpen);
    RCPtr<ChunkReader> chunk = ChunkReader::CreateFileChunkReader(f.fFile)->GetNextSubChunk();
    ASSERT_TRUE(chunk);

    unsigned word = 0xDEADBEEF;
    EXPECT_FALSE(chunk->Read32(word));
    EXPECT_EQ(word, 0xDEADBEEFu);
    EXPECT_EQ(chunk->GetPosition(), 0u);
    unsigned short half = 0;
    ASSERT_TRUE(chunk->Read16(half));
    EXPECT_EQ(half, 0x0201);
    EXPECT_FALSE(chunk->Read16(half));
    EXPECT_EQ(chunk->GetPosition(), 2u);
    unsigned char byte = 0;
    ASSERT_TRUE(chunk->Read8(byte));
    EXPECT_EQ(byte, 3);
    EXPECT_FALSE(chunk->Read8(byte));
    EXPECT_EQ(chunk->GetPosition(), 3u);
}

TEST(ChunkReader, FileReaderStartsAtTheCurrentPosition)
{
    TempDir dir;
    std::vector<unsigned char> bytes = {0xFF, 0xFF, 0xFF};
    const std::vector<unsigned char> chunk = ChunkBytes(Closed("X", "\x09"));
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    WriteFile(dir / "offset", bytes);
    OpenFile f((dir / "offset"));
    ASSERT_TRUE(f.fOpen);
    ASSERT_TRUE(f.fFile->Seek(3));
    RCPtr<ChunkReader> top = ChunkReader::CreateFileChunkReader(f.fFile);
    EXPECT_EQ(top->GetDataLength(), 9u);
    RCPtr<ChunkReader> x = top->GetNextSubChunk();
    ASSERT_TRUE(x);
    unsigned char value = 0;
    EXPECT_TRUE(x->Read8(value));
    EXPECT_EQ(value, 9);
}

// A file that stops delivering bytes once told to, as a file cut short by
// another process or a damaged gzip stream does.
class DryingFileIO : public StdFileIO {
public:
    unsigned ReadBlock(void* buffer, unsigned length) override
    {
        return fDry ? 0 : StdFileIO::ReadBlock(buffer, length);
    }
    bool fDry = false;
};

// A file without end, as /dev/zero or a gzip bomb looks to a reader.
class EndlessFileIO : public StdFileIO {
public:
    unsigned ReadBlock(void* buffer, unsigned length) override
    {
        std::memset(buffer, 0, length);
        fDelivered += length;
        return length;
    }
    unsigned fDelivered = 0;
};

TEST(ChunkCrc, FileIsReadOnceWhenTheReaderIsMade)
{
    // The whole file is taken in when the reader is made, so a file that stops
    // delivering afterwards changes nothing.
    TempDir dir;
    WriteFile(dir / "crc", ChunkBytes(Closed("CHK", "123456789")));
    RCPtr<DryingFileIO> file(new DryingFileIO());
    ASSERT_TRUE(file->OpenRead((dir / "crc").c_str()));
    RCPtr<ChunkReader> chunk = ChunkReader::CreateFileChunkReader(file)->GetNextSubChunk();
    ASSERT_TRUE(chunk);
    file->fDry = true;
    EXPECT_EQ(chunk->CalculateCRC32(), 0xCBF43926u);
    unsigned value;
    EXPECT_TRUE(chunk->Read32(value));
    EXPECT_EQ(chunk->GetPosition(), 4u);
    file->Close();
}

TEST(ChunkReaderLimit, InputLongerThanTheLimitIsRefusedWithoutReadingItAll)
{
    TempDir dir;
    const std::vector<unsigned char> bytes = ChunkBytes(Closed("CHK", "123456789"));
    WriteFile(dir / "limit", bytes);
    for (unsigned limit : {unsigned(bytes.size()), unsigned(bytes.size()) - 1, 0u}) {
        OpenFile f(dir / "limit");
        ASSERT_TRUE(f.fOpen);
        RCPtr<ChunkReader> top = ChunkReader::CreateFileChunkReader(f.fFile, limit);
        EXPECT_EQ(top.IsNotNull(), limit == bytes.size()) << limit;
    }
    // An endless input stops one byte past the limit.
    RCPtr<EndlessFileIO> endless(new EndlessFileIO());
    ASSERT_TRUE(endless->OpenRead((dir / "limit").c_str()));
    EXPECT_TRUE(ChunkReader::CreateFileChunkReader(endless, 1u << 20).IsNull());
    EXPECT_EQ(endless->fDelivered, (1u << 20) + 1);
    endless->Close();
}

} // namespace
