#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dos/AtariCodeTestData.h"
#include "dos/BootSectorImages.h"
#include "dos/HighSpeedSIOCode.h"
#include "dos/VestrixCode.h"
#include "support/FileContents.h"

namespace {

std::vector<unsigned char> Relocated(uint16_t address)
{
    HighSpeedSIOCode* code = HighSpeedSIOCode::GetInstance();
    std::vector<unsigned char> buffer(code->GetCodeLength(), 0xEE);
    code->RelocateCode(buffer.data(), address);
    return buffer;
}

std::vector<unsigned char> BootSectors()
{
    std::vector<unsigned char> all(384);
    for (unsigned s = 1; s <= 3; s++) {
        EXPECT_TRUE(VestrixCode::GetInstance()->GetBootSector(s, all.data() + (s - 1) * 128, 128));
    }
    return all;
}

} // namespace

TEST(HighSpeedSIOCode, SizeAndTableShape)
{
    HighSpeedSIOCode* code = HighSpeedSIOCode::GetInstance();
    EXPECT_EQ(545u, code->GetCodeLength());
    ASSERT_EQ(27u, code->GetRelocationCount());
    // Words must lie inside the routine and must not overlap each other.
    unsigned previousEnd = 0;
    for (unsigned i = 0; i < code->GetRelocationCount(); i++) {
        unsigned offset = code->GetRelocationOffset(i);
        EXPECT_GE(offset, previousEnd) << "entry " << i;
        EXPECT_LT(offset + 1, code->GetCodeLength()) << "entry " << i;
        previousEnd = offset + 2;
    }
}

TEST(HighSpeedSIOCode, RelocationEqualsLinkingAtThatAddress)
{
    EXPECT_EQ(0, memcmp(Relocated(0x2000).data(), AtariCodeTestData::kHighSpeedCodeAt2000, 545));
    EXPECT_EQ(0, memcmp(Relocated(0x3A00).data(), AtariCodeTestData::kHighSpeedCodeAt3A00, 545));
}

TEST(HighSpeedSIOCode, RelocationChangesOnlyTheListedWords)
{
    HighSpeedSIOCode* code = HighSpeedSIOCode::GetInstance();
    std::vector<unsigned char> home = Relocated(0x1000);
    std::vector<unsigned char> moved = Relocated(0x2000);
    std::vector<bool> listed(home.size(), false);
    for (unsigned i = 0; i < code->GetRelocationCount(); i++) {
        unsigned o = code->GetRelocationOffset(i);
        listed[o] = listed[o + 1] = true;
        unsigned a = home[o] | (home[o + 1] << 8);
        unsigned b = moved[o] | (moved[o + 1] << 8);
        EXPECT_EQ((a + 0x1000) & 0xFFFF, b) << "word at " << o;
        // Every self reference points into the routine at its home address.
        EXPECT_GE(a, 0x1000u) << "word at " << o;
        EXPECT_LT(a, 0x1000u + 545) << "word at " << o;
    }
    for (unsigned i = 0; i < home.size(); i++) {
        if (!listed[i]) {
            EXPECT_EQ(home[i], moved[i]) << "byte " << i;
        }
    }
    // The entry is a JMP to inside the routine; the divisor starts at the standard rate.
    EXPECT_EQ(0x4C, home[0]);
    EXPECT_EQ(0x28, home[HighSpeedSIOCode::eDivisorOffset]);
}

TEST(VestrixCode, BootHeaderAndSizes)
{
    std::vector<unsigned char> boot = BootSectors();
    const unsigned char header[6] = {0x00, 0x02, 0x00, 0x40, 0x3E, 0x40};
    EXPECT_EQ(0, memcmp(header, boot.data(), 6));
    EXPECT_EQ(0x4C, boot[6]) << "boot continuation must be a JMP";
    EXPECT_EQ(5632u, VestrixCode::GetInstance()->GetMainProgramLength());
    const unsigned char* main = VestrixCode::GetInstance()->GetMainProgram();
    EXPECT_EQ(0x4C, main[0]);
    for (unsigned i = 5632 - 32; i < 5632; i++) {
        EXPECT_EQ(0, main[i]) << "main program must end in zero bytes, byte " << i;
    }
}

// The loader sectors: the main program's 44, then the DOS writer's as the
// build linked it, the last one padded with zeros.
TEST(VestrixCode, SectorBounds)
{
    VestrixCode* code = VestrixCode::GetInstance();
    std::vector<unsigned char> loader(code->GetMainProgram(), code->GetMainProgram() + code->GetMainProgramLength());
    const std::vector<unsigned char> writer = ReadFileBytes(MORVANIX_DOS_WRITER);
    ASSERT_FALSE(writer.empty()) << "missing " << MORVANIX_DOS_WRITER;
    loader.insert(loader.end(), writer.begin(), writer.end());
    const unsigned last = code->GetLoaderSectorCount();
    ASSERT_EQ(44 + (writer.size() + 127) / 128, last);
    loader.resize(last * 128, 0);
    struct Case {
        bool boot;
        unsigned sector;
        unsigned length;
        bool ok;
    } cases[] = {
        {false, 0, 128, false}, {false, 1, 128, true},  {false, 44, 128, true},   {false, 45, 128, true},
        {false, last, 128, true}, {false, last + 1, 128, false},
        {false, 1, 127, false}, {false, 1, 256, false}, {true, 0, 128, false},  {true, 1, 128, true},
        {true, 3, 128, true},   {true, 4, 128, false},  {true, 2, 129, false},
    };
    const unsigned char* main = loader.data();
    std::vector<unsigned char> boot = BootSectors();
    for (const Case& c : cases) {
        unsigned char buffer[300];
        memset(buffer, 0xA5, sizeof(buffer));
        bool ok = c.boot ? code->GetBootSector(c.sector, buffer, c.length)
                         : code->GetVestrixSector(c.sector, buffer, c.length);
        ASSERT_EQ(c.ok, ok) << (c.boot ? "boot " : "main ") << c.sector << "/" << c.length;
        if (ok) {
            const unsigned char* expect = (c.boot ? boot.data() : main) + (c.sector - 1) * 128;
            EXPECT_EQ(0, memcmp(expect, buffer, 128));
            EXPECT_EQ(0xA5, buffer[128]) << "wrote past 128 bytes";
        } else {
            for (unsigned char b : buffer) {
                ASSERT_EQ(0xA5, b) << "buffer touched on failure";
            }
        }
    }
}

TEST(BootSectorImages, HeadersAndSharing)
{
    struct Header {
        int type;
        unsigned sectors, load, init;
        const char* file;
    } headers[] = {
        {1, 3, 0x0700, 0x1540, "DOS     SYS"},  {2, 3, 0x0700, 0x1540, "DOS     SYS"},
        {3, 3, 0x0700, 0x07E0, "DOS     SYS"},  {4, 3, 0x0700, 0x1540, "DOS     SYS"},
        {5, 3, 0x0700, 0x1540, "DOS     SYS"},  {6, 3, 0x1000, 0x1095, "VESTRIX SYS"},
        {7, 3, 0x1000, 0x1095, "VESTRIX SYS"},  {8, 3, 0x1000, 0x1096, "VESTRIX SYS"},
        {9, 3, 0x1000, 0x1096, "VESTRIX SYS"},  {10, 3, 0x1000, 0x1096, "VESTRIX SYS"},
        {11, 3, 0x1000, 0x1096, "VESTRIX SYS"}, {12, 3, 0x0700, 0x07CB, "DOS     SYS"},
    };
    for (const Header& h : headers) {
        const unsigned char* img = BootSectorImages::GetImage(h.type);
        ASSERT_NE(nullptr, img) << h.type;
        EXPECT_EQ(h.sectors, img[1]) << h.type;
        EXPECT_EQ(h.load, unsigned(img[2] | img[3] << 8)) << h.type;
        EXPECT_EQ(h.init, unsigned(img[4] | img[5] << 8)) << h.type;
        EXPECT_EQ(0x4C, img[6]) << h.type;
        EXPECT_STREQ(h.file, BootSectorImages::GetDosFileName(h.type));
    }
    EXPECT_EQ(BootSectorImages::GetImage(8), BootSectorImages::GetImage(9));
    EXPECT_EQ(BootSectorImages::GetImage(10), BootSectorImages::GetImage(11));
    // The ten stored records differ from each other.
    const int stored[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12};
    for (int a : stored) {
        for (int b : stored) {
            if (a < b) {
                EXPECT_NE(0, memcmp(BootSectorImages::GetImage(a), BootSectorImages::GetImage(b), 384))
                    << a << " and " << b;
            }
        }
    }
    for (int bad : {0, 13, -1}) {
        unsigned char image[384];
        memset(image, 0x5A, sizeof(image));
        EXPECT_EQ(nullptr, BootSectorImages::GetImage(bad));
        EXPECT_EQ(nullptr, BootSectorImages::GetDosFileName(bad));
        EXPECT_FALSE(BootSectorImages::MakePatchedImage(bad, 4, 128, false, image));
        EXPECT_EQ(0x5A, image[0]);
    }
}

TEST(BootSectorImages, PatchBytes)
{
    struct Patch {
        unsigned pos;
        int value;
    };
    struct Case {
        int type;
        unsigned first, length;
        bool noFileNumbers;
        std::vector<Patch> patches;
    } cases[] = {
        {1, 0x0123, 128, false, {{15, 0x23}, {16, 0x01}}},
        {2, 4, 128, false, {{15, 4}, {16, 0}}},
        {3, 0x0204, 128, false, {{14, 1}, {15, 0x04}, {16, 0x02}, {17, 0x7D}, {52, 3}, {196, 1}, {368, 0x7D}}},
        {3, 0x0204, 256, true, {{14, 2}, {15, 0x04}, {16, 0x02}, {17, 0xFD}, {52, 0xFF}, {196, 2}, {368, 0xFD}}},
        {4, 0x0145, 128, false, {{33, 0x01}, {35, 0x45}}},
        {5, 0x0145, 256, false, {{33, 0x01}, {35, 0x45}}},
        {6, 0x0309, 128, false, {{9, 0x09}, {10, 0x03}, {11, 0x7D}, {12, 3}, {13, 0x80}, {14, 0}}},
        {7, 0x0309, 256, true, {{9, 0x09}, {10, 0x03}, {11, 0xFD}, {12, 0xFF}, {13, 0x00}, {14, 1}}},
        {8, 5, 128, false, {{9, 5}, {10, 0}, {11, 0x7D}, {12, 3}, {13, 0x80}, {14, 0}, {15, 1}}},
        {9, 5, 256, false, {{9, 5}, {10, 0}, {11, 0xFD}, {12, 3}, {13, 0x00}, {14, 1}, {15, 0}}},
        {10, 700, 128, true, {{9, 700 & 0xFF}, {10, 2}, {11, 0x7D}, {12, 0xFF}, {13, 0x80}, {14, 0}, {15, 1}}},
        {11, 700, 256, false, {{9, 700 & 0xFF}, {10, 2}, {11, 0xFD}, {12, 3}, {13, 0x00}, {14, 1}, {15, 0}}},
    };
    for (const Case& c : cases) {
        unsigned char image[384];
        ASSERT_TRUE(BootSectorImages::MakePatchedImage(c.type, c.first, c.length, c.noFileNumbers, image));
        const unsigned char* stored = BootSectorImages::GetImage(c.type);
        std::vector<bool> patched(384, false);
        for (const Patch& p : c.patches) {
            EXPECT_EQ(p.value, image[p.pos]) << "type " << c.type << " byte " << p.pos;
            patched[p.pos] = true;
        }
        for (unsigned i = 0; i < 384; i++) {
            if (!patched[i]) {
                EXPECT_EQ(stored[i], image[i]) << "type " << c.type << " byte " << i << " changed";
            }
        }
    }
}
