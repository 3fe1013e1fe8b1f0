// Runs the boot records' 6502 code in sim65 against a disk served by a small
// SIO stand-in (tests/dos/asm/boot_harness.s) and checks what they load.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "Sim65Run.h"
#include "dos/BootSectorImages.h"
#include "dos/Dos2xUtils.h"
#include "dos/VestrixCode.h"
#include "dos/VestrixDos.h"
#include "image/AtrMemoryImage.h"
#include "support/FileContents.h"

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

// Boots record (loadBytes of it at load) with the given sectors; slot 0 is sector slotBase.
BootRun Boot(const uint8_t* record, unsigned loadBytes, unsigned load, const Sectors& sectors, unsigned slotBase)
{
    BootRun run;
    Bytes harness = ReadFileBytes(MORVANIX_BOOT_HARNESS);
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
    run.exitCode = RunSim65(mem, cHarness, cSlots + cSlotCount * 256, cHarness, run.dump);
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

// The menu's file-system writer (make_dos_disk in vestrix_main.s) in sim65
// against the drive stand-in of tests/dos/asm/format_harness.s.
struct FormatRun {
    int exitCode = -1;
    std::vector<std::pair<unsigned, Bytes>> writes; // in the order written
};

struct DriveAnswers {
    uint8_t status0;
    bool percom;
    unsigned tracks, perTrack, sides, length;
};

// withDos: the menu's format with Vestrix DOS, fetch_dosw then dosw_format,
// with the drive serving the first `served` loader sectors after the main
// program's (all of them by default); otherStamp: as a writer of another
// build would be; ramTop: the page where the Atari's memory ends.
FormatRun RunFormatWriter(const DriveAnswers& drive, unsigned failSector = 0, bool withDos = false,
                          unsigned served = ~0u, bool otherStamp = false, uint8_t ramTop = 0xA0)
{
    constexpr unsigned cFormatHarness = 0x8000;
    constexpr unsigned cLoaderSectors = 0x9000;
    constexpr unsigned cLoaderEnd = 0xB000;
    FormatRun run;
    Bytes harness = ReadFileBytes(MORVANIX_FORMAT_HARNESS);
    EXPECT_FALSE(harness.empty()) << "missing " << MORVANIX_FORMAT_HARNESS;
    const VestrixCode* code = VestrixCode::GetInstance();
    Bytes mem(0x10000, 0);
    std::copy(code->GetMainProgram(), code->GetMainProgram() + code->GetMainProgramLength(), mem.begin() + 0x0700);
    std::copy(harness.begin(), harness.end(), mem.begin() + cFormatHarness);
    const unsigned entry = LabelAddress(withDos ? "fetch_dosw" : "make_dos_disk");
    uint8_t* fields = &mem[cFormatHarness + 3];
    fields[0] = entry & 0xFF;
    fields[1] = entry >> 8;
    if (withDos) {
        const unsigned writer = LabelAddress("dosw_format");
        fields[21] = writer & 0xFF;
        fields[22] = writer >> 8;
        const unsigned count = std::min(served, code->GetLoaderSectorCount() - VestrixCode::eMainSectors);
        EXPECT_LE(cLoaderSectors + count * 128, cLoaderEnd);
        for (unsigned i = 0; i < count; i++) {
            EXPECT_TRUE(code->GetVestrixSector(VestrixCode::eMainSectors + 1 + i, &mem[cLoaderSectors + i * 128], 128));
        }
        fields[23] = static_cast<uint8_t>(count);
        if (otherStamp) {
            mem[cLoaderSectors + 1] ^= 0x01;
        }
    }
    fields[2] = drive.status0;
    fields[3] = 0xFF;
    fields[4] = 0xE0;
    fields[5] = 0;
    fields[6] = drive.percom;
    // Byte 5 (the density flag) as a drive fills it; the writer does not need it.
    const uint8_t percom[12] = {uint8_t(drive.tracks), 0, uint8_t(drive.perTrack >> 8), uint8_t(drive.perTrack),
                                uint8_t(drive.sides - 1), 4, uint8_t(drive.length >> 8), uint8_t(drive.length),
                                1, 1, 0, 0};
    std::copy(percom, percom + 12, fields + 7);
    fields[19] = failSector & 0xFF;
    fields[20] = failSector >> 8;
    fields[24] = ramTop;
    Bytes out;
    run.exitCode = RunSim65(mem, 0x0600, cLoaderEnd, cFormatHarness, out);
    for (size_t i = 0; i + 4 <= out.size();) {
        const unsigned sector = out[i] | out[i + 1] << 8;
        const unsigned length = out[i + 2] | out[i + 3] << 8;
        EXPECT_LE(i + 4 + length, out.size());
        if (i + 4 + length > out.size()) {
            break;
        }
        run.writes.emplace_back(sector, Bytes(out.begin() + i + 4, out.begin() + i + 4 + length));
        i += 4 + length;
    }
    return run;
}

// The disk as the drive holds it after the format command and the writes.
RCPtr<AtrMemoryImage> Formatted(unsigned length, unsigned sectors, const FormatRun& run)
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    EXPECT_TRUE(image->CreateImage(length, sectors));
    for (const auto& w : run.writes) {
        EXPECT_EQ(image->GetSectorLength(w.first), w.second.size()) << "sector " << w.first;
        EXPECT_TRUE(image->WriteSector(w.first, w.second.data(), static_cast<unsigned>(w.second.size())))
            << "sector " << w.first;
    }
    return image;
}

// What the server's own format key writes on the same disk (`v`: with
// Vestrix DOS).
RCPtr<AtrMemoryImage> FormattedByTheServer(unsigned length, unsigned sectors, Dos2xUtils::EDosFormat format,
                                           bool withDos = false)
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    EXPECT_TRUE(image->CreateImage(length, sectors));
    Dos2xUtils utils(image.GetRawPointer());
    EXPECT_TRUE(utils.SetDosFormat(format));
    EXPECT_TRUE(utils.CreateVTOC());
    if (withDos) {
        EXPECT_TRUE(VestrixDos::InstallOnDisk(utils));
    }
    return image;
}

void ExpectSameSectors(const RCPtr<AtrMemoryImage>& atari, const RCPtr<AtrMemoryImage>& server)
{
    Bytes a(256), s(256);
    for (unsigned sector = 1; sector <= server->GetNumberOfSectors(); sector++) {
        const unsigned n = server->GetSectorLength(sector);
        ASSERT_TRUE(atari->ReadSector(sector, a.data(), n));
        ASSERT_TRUE(server->ReadSector(sector, s.data(), n));
        ASSERT_EQ(Bytes(a.begin(), a.begin() + n), Bytes(s.begin(), s.begin() + n)) << "sector " << sector;
    }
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
        {12, 128, true, 40}, {12, 128, false, 1000}, {12, 256, false, 40000}, // Vestrix DOS, also large MyDOS disks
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

TEST(BootCode6502, MenuFormatWritesTheServersEmptyDosDisk)
{
    const Dos2xUtils::EDosFormat dos2 = Dos2xUtils::eDos2x, mydos = Dos2xUtils::eMyDos;
    struct Case {
        const char* what;
        DriveAnswers drive;
        unsigned length, sectors;
        Dos2xUtils::EDosFormat format;
    } cases[] = {
        {"90k", {0x10, true, 40, 18, 1, 128}, 128, 720, dos2},
        {"130k: DOS 2.5", {0x90, true, 40, 26, 1, 128}, 128, 1040, dos2},
        {"180k", {0x30, true, 40, 18, 1, 256}, 256, 720, dos2},
        {"360k", {0x30, true, 40, 18, 2, 256}, 256, 1440, mydos},
        {"1040 double density", {0x30, true, 40, 26, 1, 256}, 256, 1040, mydos},
        {"800 sectors", {0x10, true, 1, 800, 1, 128}, 128, 800, mydos},
        {"2000 sectors: four VTOC sectors", {0x10, true, 1, 2000, 1, 128}, 128, 2000, mydos},
        {"65535 x 128: odd VTOC count raised", {0x10, true, 1, 65535, 1, 128}, 128, 65535, mydos},
        {"65535 x 256", {0x30, true, 1, 65535, 1, 256}, 256, 65535, mydos},
        {"no PERCOM, single density", {0x10, false, 0, 0, 0, 0}, 128, 720, dos2},
        {"no PERCOM, enhanced density", {0x90, false, 0, 0, 0, 0}, 128, 1040, dos2},
        {"no PERCOM, double density", {0x30, false, 0, 0, 0, 0}, 256, 720, dos2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FormatRun run = RunFormatWriter(c.drive);
        ASSERT_EQ(0, run.exitCode);
        RCPtr<AtrMemoryImage> atari = Formatted(c.length, c.sectors, run);
        RCPtr<AtrMemoryImage> server = FormattedByTheServer(c.length, c.sectors, c.format);
        ExpectSameSectors(atari, server);
        // The empty directory reads back as such, and the boot record is the loader's.
        Dos2xUtils reader(atari.GetRawPointer());
        ASSERT_TRUE(reader.SetDosFormat(c.format));
        RCPtr<Dos2xUtils::Dos2Dir> dir = reader.GetDirectory(true);
        ASSERT_TRUE(dir.IsNotNull());
        EXPECT_EQ(0u, dir->GetNumberOfFiles());
    }
}

TEST(BootCode6502, MenuFormatStopsOnSmallDisksAndFailedWrites)
{
    // Fewer than 720 sectors: nothing written, the "too small" result.
    FormatRun small = RunFormatWriter({0x10, true, 1, 719, 1, 128});
    EXPECT_EQ(1, small.exitCode);
    EXPECT_TRUE(small.writes.empty());
    // A product beyond 16 bits is no size either.
    FormatRun huge = RunFormatWriter({0x10, true, 255, 300, 1, 128});
    EXPECT_EQ(1, huge.exitCode);
    EXPECT_TRUE(huge.writes.empty());
    // A write the drive refuses ends the run at once with the error result.
    // Order: VTOC, boot sectors 1-3, directory 361-368.
    struct Failing {
        unsigned sector;
        unsigned writes; // sectors written before it
    } failing[] = {{360, 0}, {2, 2}, {364, 7}};
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.sector);
        FormatRun run = RunFormatWriter({0x10, true, 40, 18, 1, 128}, f.sector);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ(f.writes, run.writes.size());
    }
}

// The format with Vestrix DOS: the menu fetches its DOS writer from the
// drive's loader sectors and writes every sector as the server's own format
// with the DOS (`f`, `v`) does, DOS.SYS and MENU.SYS included (on 130k past
// sector 48, which DOS 2.5's second bitmap mirrors); the disk's boot record
// then loads DOS.SYS from it. A disk that is no DOS 2.x disk gets the empty
// file system only.
TEST(BootCode6502, MenuFormatWithDosWritesTheServersDosDisk)
{
    struct Case {
        const char* what;
        DriveAnswers drive;
        unsigned length, sectors;
        bool dos;
    } cases[] = {
        {"90k", {0x10, true, 40, 18, 1, 128}, 128, 720, true},
        {"130k: DOS 2.5", {0x90, true, 40, 26, 1, 128}, 128, 1040, true},
        {"180k", {0x30, true, 40, 18, 1, 256}, 256, 720, true},
        {"no PERCOM, enhanced density", {0x90, false, 0, 0, 0, 0}, 128, 1040, true},
        {"360k: MyDOS, no DOS", {0x30, true, 40, 18, 2, 256}, 256, 1440, false},
        {"2000 sectors: MyDOS, no DOS", {0x10, true, 1, 2000, 1, 128}, 128, 2000, false},
    };
    const Bytes dosFile(VestrixDos::GetDosFile(), VestrixDos::GetDosFile() + VestrixDos::GetDosFileLength());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FormatRun run = RunFormatWriter(c.drive, 0, true);
        ASSERT_EQ(0, run.exitCode);
        RCPtr<AtrMemoryImage> atari = Formatted(c.length, c.sectors, run);
        ExpectSameSectors(atari, FormattedByTheServer(c.length, c.sectors, c.dos ? Dos2xUtils::eDos2x
                                                                                 : Dos2xUtils::eMyDos, c.dos));
        if (!c.dos) {
            EXPECT_FALSE(VestrixDos::IsOnDisk(*atari));
            continue;
        }
        EXPECT_TRUE(VestrixDos::IsOnDisk(*atari));
        uint8_t record[384];
        for (unsigned s = 1; s <= 3; s++) {
            ASSERT_TRUE(atari->ReadSector(s, record + (s - 1) * 128, 128));
        }
        Sectors chain;
        const unsigned dosSectors = (dosFile.size() + c.length - 4) / (c.length - 3);
        for (unsigned s = 4; s < 4 + dosSectors; s++) {
            Bytes sector(c.length);
            ASSERT_TRUE(atari->ReadSector(s, sector.data(), c.length));
            chain[s] = sector;
        }
        BootRun boot = Boot(record, 384, 0x0700, chain, 4);
        ASSERT_EQ(0, boot.exitCode);
        EXPECT_EQ(0, memcmp(dosFile.data(), &boot.dump[VestrixDos::eLoadAddress - cDumpFrom], dosFile.size()));
    }
}

TEST(BootCode6502, MenuFormatWithDosStopsWithoutTheWriterOrOnAFailedWrite)
{
    const DriveAnswers sd = {0x10, true, 40, 18, 1, 128};
    // The drive serves no DOS writer, only part of it, or one that another
    // build of the menu was linked with: nothing is written.
    for (unsigned served : {0u, 3u}) {
        SCOPED_TRACE(served);
        FormatRun run = RunFormatWriter(sd, 0, true, served);
        EXPECT_NE(0, run.exitCode);
        EXPECT_TRUE(run.writes.empty());
    }
    FormatRun other = RunFormatWriter(sd, 0, true, ~0u, true);
    EXPECT_NE(0, other.exitCode);
    EXPECT_TRUE(other.writes.empty());
    // 16K of memory end at $4000, below the writer's end: refused as well.
    FormatRun small = RunFormatWriter(sd, 0, true, ~0u, false, 0x40);
    EXPECT_NE(0, small.exitCode);
    EXPECT_TRUE(small.writes.empty());
    // A refused write of DOS.SYS (sector 4 on, after the empty file system's
    // 12 sectors), of MENU.SYS (after DOS.SYS's) or of the boot record ends
    // the run with the error result.
    const unsigned dosSectors = (VestrixDos::GetDosFileLength() + 124) / 125;
    struct Failing {
        unsigned sector;
        unsigned writes;
    } failing[] = {{10, 12 + 6}, {4 + dosSectors + 1, 12 + dosSectors + 1}, {2, 2}};
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.sector);
        FormatRun run = RunFormatWriter(sd, f.sector, true);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ(f.writes, run.writes.size());
    }
}
