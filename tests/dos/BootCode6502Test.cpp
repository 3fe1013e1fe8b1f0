// Runs the boot records' 6502 code in sim65 against a disk served by a small
// SIO stand-in (tests/dos/asm/boot_harness.s) and checks what they load.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dos/BootSectorImages.h"
#include "dos/VestrixCode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sectors = std::map<unsigned, Bytes>;

constexpr unsigned cHarness = 0x0200;
constexpr unsigned cSlots = 0x8000;
constexpr unsigned cPresent = 0x7F00;
constexpr unsigned cSlotCount = 0x60;
constexpr unsigned cDumpFrom = 0x0600;
constexpr unsigned cDumpLength = 0x1A00;

struct BootRun {
    int exitCode = -1;
    Bytes dump;
    uint8_t At(unsigned address) const { return dump.at(address - cDumpFrom); }
};

Bytes ReadFile(const std::string& path)
{
    Bytes data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        return data;
    }
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        data.insert(data.end(), buffer, buffer + n);
    }
    fclose(f);
    return data;
}

// Boots record (loadBytes of it at load) with the given sectors; slot 0 is sector slotBase.
BootRun Boot(const uint8_t* record, unsigned loadBytes, unsigned load, const Sectors& sectors, unsigned slotBase)
{
    BootRun run;
    Bytes harness = ReadFile(MORVANIX_BOOT_HARNESS);
    EXPECT_FALSE(harness.empty()) << "missing " << MORVANIX_BOOT_HARNESS;
    Bytes mem(0x10000, 0);
    std::copy(harness.begin(), harness.end(), mem.begin() + cHarness);
    mem[cHarness + 3] = load & 0xFF;
    mem[cHarness + 4] = load >> 8;
    mem[cHarness + 5] = slotBase & 0xFF;
    mem[cHarness + 6] = slotBase >> 8;
    std::copy(record, record + loadBytes, mem.begin() + load);
    for (const auto& s : sectors) {
        unsigned slot = s.first - slotBase;
        EXPECT_LT(slot, cSlotCount);
        std::copy(s.second.begin(), s.second.end(), mem.begin() + cSlots + slot * 256);
        mem[cPresent + slot] = 1;
    }
    const unsigned end = cSlots + cSlotCount * 256;
    const uint8_t header[12] = {'s', 'i', 'm', '6', '5', 2, 0, 0xFE, cHarness & 0xFF, cHarness >> 8,
                                cHarness & 0xFF, cHarness >> 8};
    char path[] = "/tmp/mvx-boot-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(header, 1, sizeof header, f);
    fwrite(mem.data() + cHarness, 1, end - cHarness, f);
    fclose(f);
    std::string command = std::string(MORVANIX_SIM65) + " -x 50000000 " + path;
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, p);
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
        run.dump.insert(run.dump.end(), buffer, buffer + n);
    }
    int status = pclose(p);
    unlink(path);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run.exitCode <= 1) {
        EXPECT_EQ(cDumpLength, run.dump.size());
    }
    run.dump.resize(cDumpLength);
    return run;
}

// A file laid out as a DOS 2 / MyDOS sector chain: every other sector from
// first, full sectors except the last.
Sectors Chain(const Bytes& file, unsigned first, unsigned length, bool numbered, unsigned fileNumber)
{
    Sectors sectors;
    const unsigned per = length - 3;
    const unsigned count = (file.size() + per - 1) / per;
    for (unsigned i = 0; i < count; i++) {
        Bytes sector(length, 0);
        const unsigned offset = i * per;
        const unsigned n = std::min<size_t>(per, file.size() - offset);
        std::copy(file.begin() + offset, file.begin() + offset + n, sector.begin());
        unsigned next = i + 1 < count ? first + 2 * (i + 1) : 0;
        if (numbered) {
            next = (next & 0x3FF) | (fileNumber << 10);
        }
        sector[length - 3] = next >> 8;
        sector[length - 2] = next & 0xFF;
        sector[length - 1] = n;
        sectors[first + 2 * i] = sector;
    }
    return sectors;
}

Bytes Pattern(unsigned length)
{
    Bytes data(length);
    unsigned x = 12345;
    for (auto& b : data) {
        x = x * 1103515245 + 12345;
        b = x >> 16;
    }
    return data;
}

} // namespace

TEST(BootCode6502, DosRecordsLoadTheDosFileByItsChain)
{
    struct Case {
        int type;
        unsigned length;
        bool numbered;
        unsigned first;
    } cases[] = {
        {1, 128, true, 40},  {2, 128, true, 40},   {3, 128, true, 40},  {3, 256, true, 40},
        {3, 256, false, 1100}, {4, 128, true, 300}, {5, 128, true, 300},
    };
    const Bytes dosFile = Pattern(3000);
    for (const Case& c : cases) {
        uint8_t record[384];
        ASSERT_TRUE(BootSectorImages::MakePatchedImage(c.type, c.first, c.length, !c.numbered, record));
        BootRun run = Boot(record, 384, 0x0700, Chain(dosFile, c.first, c.length, c.numbered, 5), c.first);
        ASSERT_EQ(0, run.exitCode) << "type " << c.type << " length " << c.length;
        for (unsigned i = 0; i < dosFile.size(); i++) {
            ASSERT_EQ(dosFile[i], run.At(0x07CB + i)) << "type " << c.type << " length " << c.length << " byte " << i;
        }
    }
}

TEST(BootCode6502, VestrixRecordsLoadTheMainProgramWithTheirOptions)
{
    struct Case {
        int type;
        unsigned length;
        bool numbered;
        uint8_t options;
    } cases[] = {
        {6, 128, true, 0x00},  {7, 128, true, 0x02},  {8, 128, true, 0x01},  {9, 256, true, 0x00},
        {10, 256, false, 0x05}, {11, 128, false, 0x04}, {8, 256, false, 0x01},
    };
    const VestrixCode* code = VestrixCode::GetInstance();
    const Bytes main(code->GetMainProgram(), code->GetMainProgram() + code->GetMainProgramLength());
    for (const Case& c : cases) {
        const unsigned first = c.numbered ? 200 : 1100;
        uint8_t record[384];
        ASSERT_TRUE(BootSectorImages::MakePatchedImage(c.type, first, c.length, !c.numbered, record));
        BootRun run = Boot(record, 384, 0x1000, Chain(main, first, c.length, c.numbered, 1), first);
        ASSERT_EQ(0, run.exitCode) << "type " << c.type;
        EXPECT_EQ(c.options, run.At(0x0703)) << "type " << c.type;
        for (unsigned i = 0; i < main.size(); i++) {
            if (i != 3) {
                ASSERT_EQ(main[i], run.At(0x0700 + i)) << "type " << c.type << " byte " << i;
            }
        }
    }
}

TEST(BootCode6502, LoaderBootSectorsFetchTheMainProgram)
{
    const VestrixCode* code = VestrixCode::GetInstance();
    uint8_t boot[384];
    for (unsigned s = 1; s <= 3; s++) {
        ASSERT_TRUE(code->GetBootSector(s, boot + (s - 1) * 128, 128));
    }
    Sectors sectors;
    for (unsigned s = 1; s <= 44; s++) {
        Bytes sector(128);
        ASSERT_TRUE(code->GetVestrixSector(s, sector.data(), 128));
        sectors[s] = sector;
    }
    // The OS loads only the two sectors the header names.
    BootRun run = Boot(boot, 256, 0x4000, sectors, 1);
    ASSERT_EQ(0, run.exitCode);
    EXPECT_EQ(0, memcmp(code->GetMainProgram(), &run.dump[0x0700 - cDumpFrom], 5632));
}

TEST(BootCode6502, ReadErrorsFailTheBoot)
{
    const Bytes dosFile = Pattern(1000);
    for (int type : {2, 3, 4, 8}) {
        const unsigned load = type >= 6 ? 0x1000 : 0x0700;
        uint8_t record[384];
        ASSERT_TRUE(BootSectorImages::MakePatchedImage(type, 40, 128, false, record));
        Sectors sectors = Chain(dosFile, 40, 128, true, 0);
        sectors.erase(44); // the third sector of the chain cannot be read
        BootRun run = Boot(record, 384, load, sectors, 40);
        EXPECT_EQ(1, run.exitCode) << "type " << type;
    }
    // Loader sectors missing on the drive.
    uint8_t boot[384];
    for (unsigned s = 1; s <= 3; s++) {
        VestrixCode::GetInstance()->GetBootSector(s, boot + (s - 1) * 128, 128);
    }
    EXPECT_EQ(1, Boot(boot, 256, 0x4000, Sectors(), 1).exitCode);
}
