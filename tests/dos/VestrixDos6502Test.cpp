// Runs Vestrix DOS (DOS.SYS) in sim65 under tests/dos/asm/dos_harness.s:
// tables of CIO calls against a drive that holds the disk's sectors, the
// results checked by reading the disk back with Dos2xUtils.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Sim65Run.h"
#include "dos/Dos2xUtils.h"
#include "dos/DosTestSupport.h"
#include "dos/VestrixCode.h"
#include "dos/VestrixDos.h"
#include "dos/VirtualImageObserver.h"
#include "image/AtrMemoryImage.h"
#include "support/FileContents.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned cHarness = 0x2000;
constexpr unsigned cScript = 0x2800;
constexpr unsigned cResults = 0x3000;
constexpr unsigned cResultsLength = 0x400;
constexpr unsigned cData = 0x3400;
constexpr unsigned cDataLength = 0x2C00;
constexpr unsigned cSlotLo = 0x6000;
constexpr unsigned cSlotHi = 0x6100;
constexpr unsigned cSlots = 0x6200;
constexpr unsigned cSlotCount = 156;
// The slots pass over the page of the OS's CIOV and SIOV ($E4).
unsigned SlotAddress(unsigned slot)
{
    const unsigned address = cSlots + slot * 256;
    return address >= 0xE400 ? address + 0x100 : address;
}
constexpr uint8_t cEol = 0x9B;

enum : uint8_t {
    cOpen = 0x03, cGetRecord = 0x05, cGetChars = 0x07, cPutRecord = 0x09, cPutChars = 0x0B, cClose = 0x0C,
    cStatus = 0x0D, cRename = 0x20, cDelete = 0x21, cLock = 0x23, cUnlock = 0x24, cPoint = 0x25, cNote = 0x26
};

Bytes Pattern(unsigned length, unsigned seed)
{
    Bytes data(length);
    unsigned x = seed;
    for (auto& b : data) {
        x = x * 1103515245 + 12345;
        b = x >> 16;
    }
    return data;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// One CIO call of a script and, after the run, what it gave.
struct Call {
    uint8_t iocb, command, aux1 = 0, aux2 = 0;
    unsigned buffer = 0, length = 0;
    bool setPosition = false;
    uint8_t position[3] = {};
    // results
    uint8_t status = 0;
    unsigned transferred = 0;
    uint8_t noted[3] = {};
    Bytes received;
};

// A list of CIO calls with their buffers in the harness's data area.
class Script {
public:
    // Returns the index of the call.
    size_t Add(uint8_t iocb, uint8_t command, const Bytes& buffer = Bytes(), unsigned length = 0, uint8_t aux1 = 0)
    {
        Call c;
        c.iocb = iocb;
        c.command = command;
        c.aux1 = aux1;
        c.buffer = fNext;
        c.length = length ? length : static_cast<unsigned>(buffer.size());
        const unsigned room = std::max<unsigned>(c.length, static_cast<unsigned>(buffer.size()));
        EXPECT_LE(fNext + room, cData + cDataLength);
        std::copy(buffer.begin(), buffer.end(), fData.begin() + (fNext - cData));
        fNext += room;
        fCalls.push_back(c);
        return fCalls.size() - 1;
    }
    size_t Open(uint8_t iocb, uint8_t mode, const std::string& name)
    {
        return Add(iocb, cOpen, Text(name + "\x9B"), 0, mode);
    }
    size_t Name(uint8_t iocb, uint8_t command, const std::string& name)
    {
        return Add(iocb, command, Text(name + "\x9B"));
    }
    size_t Put(uint8_t iocb, const Bytes& data) { return Add(iocb, cPutChars, data); }
    size_t Get(uint8_t iocb, unsigned length, uint8_t command = cGetChars) { return Add(iocb, command, Bytes(), length); }
    size_t Close(uint8_t iocb) { return Add(iocb, cClose); }

    std::vector<Call> fCalls;
    Bytes fData = Bytes(cDataLength, 0);
    unsigned fNext = cData;
};

// The statuses a script's calls must give, checked after the run.
class Expected {
public:
    // Returns the call's index.
    size_t operator()(size_t call, uint8_t status)
    {
        fList.push_back({call, status});
        return call;
    }
    void Check(const Script& s) const
    {
        for (const auto& e : fList) {
            const Call& c = s.fCalls[e.first];
            EXPECT_EQ(e.second, c.status) << "call " << e.first << " (command " << int(c.command) << ")";
        }
    }

private:
    std::vector<std::pair<size_t, uint8_t>> fList;
};

// A directory listing of pattern on IOCB 4: its lines (status 1), the end
// (136), CLOSE; returns the index of the first line.
size_t AddListing(Script& s, Expected& call, const std::string& pattern, int lines)
{
    call(s.Open(4, 6, pattern), 1);
    const size_t first = s.fCalls.size();
    for (int i = 0; i < lines; i++) {
        call(s.Get(4, 40, cGetRecord), 1);
    }
    call(s.Get(4, 40, cGetRecord), 136);
    call(s.Close(4), 1);
    return first;
}

struct DosRun {
    int exitCode = -1;
    unsigned memLo = 0;
    uint8_t hatabsDevice = 0;
    unsigned hsCalls = 0;    // calls of the fetched high-speed routine
    uint8_t hsDivisor = 0;   // the divisor the last of them had
    uint8_t hsFetches = 0;   // 'i' commands
    std::vector<std::pair<unsigned, Bytes>> writes; // in the order written; sector 0: the disk formatted
    std::vector<uint8_t> formatCommands;
};

// Runs the script with the image's non-empty sectors in the drive; the
// drive's status byte 0 gives the density as a drive reports it.
DosRun RunDos(const RCPtr<AtrMemoryImage>& image, Script& script, unsigned initialisations = 1,
              const std::function<void(Bytes&)>& prepare = nullptr)
{
    DosRun run;
    Bytes mem = MemoryWithVestrixDos(MORVANIX_DOS_HARNESS, cHarness);
    const unsigned sectors = image->GetNumberOfSectors();
    mem[cHarness + 5] = DriveDensityStatus(image);
    mem[cHarness + 9] = sectors & 0xFF;
    mem[cHarness + 10] = sectors >> 8;
    mem[cHarness + 11] = static_cast<uint8_t>(initialisations);
    unsigned slot = 0;
    for (unsigned s = 1; s <= sectors; s++) {
        const Bytes d = ReadSectorBytes(image, s);
        if (std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0; })) {
            continue;
        }
        EXPECT_LT(slot, cSlotCount) << "the fixture has too many sectors in use";
        if (slot >= cSlotCount) {
            return run;
        }
        mem[cSlotLo + slot] = s & 0xFF;
        mem[cSlotHi + slot] = s >> 8;
        std::copy(d.begin(), d.end(), mem.begin() + SlotAddress(slot));
        slot++;
    }
    unsigned at = cScript;
    for (const Call& c : script.fCalls) {
        const uint8_t entry[16] = {c.iocb, c.command, c.aux1, c.aux2, uint8_t(c.buffer), uint8_t(c.buffer >> 8),
                                   uint8_t(c.length), uint8_t(c.length >> 8), c.position[0], c.position[1],
                                   c.position[2], uint8_t(c.setPosition ? 1 : 0)};
        std::copy(entry, entry + 16, mem.begin() + at);
        at += 16;
    }
    EXPECT_LE(at, cResults - 16u);
    EXPECT_LE(script.fCalls.size(), (cResultsLength - 8) / 8);
    mem[at + 1] = 0xFF;
    std::copy(script.fData.begin(), script.fData.end(), mem.begin() + cData);
    if (prepare) {
        prepare(mem);
    }

    Bytes out;
    run.exitCode = RunSim65(mem, 0x0200, 0xFF00, cHarness, out, 200000000);

    size_t i = 0;
    while (i + 5 <= out.size() && (out[i] == 'W' || out[i] == 'F')) {
        if (out[i] == 'F') {
            run.formatCommands.push_back(out[i + 1]);
            run.writes.emplace_back(0, Bytes());
            i += 5;
            continue;
        }
        const unsigned sector = out[i + 1] | out[i + 2] << 8;
        const unsigned bytes = out[i + 3] | out[i + 4] << 8;
        if (i + 5 + bytes > out.size()) {
            break;
        }
        run.writes.emplace_back(sector, Bytes(out.begin() + i + 5, out.begin() + i + 5 + bytes));
        i += 5 + bytes;
    }
    EXPECT_EQ(i + 1 + cResultsLength + cDataLength, out.size()) << "the run did not end normally";
    if (i + 1 + cResultsLength + cDataLength != out.size() || out[i] != 'E') {
        run.exitCode = -1;
        return run;
    }
    const uint8_t* results = &out[i + 1];
    const uint8_t* data = results + cResultsLength;
    run.memLo = results[0] | results[1] << 8;
    run.hatabsDevice = results[2];
    run.hsCalls = results[3] | results[4] << 8;
    run.hsDivisor = results[5];
    run.hsFetches = results[6];
    for (size_t k = 0; k < script.fCalls.size(); k++) {
        Call& c = script.fCalls[k];
        const uint8_t* r = results + 8 + 8 * k;
        c.status = r[0];
        c.transferred = r[1] | r[2] << 8;
        std::copy(r + 3, r + 6, c.noted);
        if (c.command == cGetChars || c.command == cGetRecord) {
            c.received.assign(data + (c.buffer - cData), data + (c.buffer - cData) + c.transferred);
        }
    }
    return run;
}

// The writes as the drive took them.
void Apply(const DosRun& run, const RCPtr<AtrMemoryImage>& image, VirtualImageObserver* observer = nullptr)
{
    for (const auto& w : run.writes) {
        if (w.first == 0) {
            const Bytes zero(256, 0);
            for (unsigned s = 1; s <= image->GetNumberOfSectors(); s++) {
                ASSERT_TRUE(image->WriteSector(s, zero.data(), image->GetSectorLength(s)));
            }
            continue;
        }
        ASSERT_EQ(image->GetSectorLength(w.first), w.second.size()) << "sector " << w.first;
        if (observer) {
            observer->IndicateBeforeSectorWrite(w.first);
        }
        ASSERT_TRUE(image->WriteSector(w.first, w.second.data(), static_cast<unsigned>(w.second.size())));
        if (observer) {
            observer->IndicateAfterSectorWrite(w.first);
        }
    }
}

// A file's data as written in two parts: created, then appended to.
struct TwoParts {
    Bytes first = Pattern(1000, 1), more = Pattern(500, 2), whole;
    TwoParts() : whole(first) { whole.insert(whole.end(), more.begin(), more.end()); }
};

struct Density {
    const char* what;
    unsigned length, sectors;
};
const Density cDensities[] = {{"single", 128, 720}, {"enhanced", 128, 1040}, {"double", 256, 720}};

// A freshly formatted disk; fill may add to it with the same object.
RCPtr<AtrMemoryImage> EmptyDisk(const Density& d, const std::function<void(Dos2xUtils&)>& fill = nullptr)
{
    RCPtr<AtrMemoryImage> image = MakeImage(d.length, d.sectors);
    Dos2xUtils utils(image);
    EXPECT_TRUE(utils.SetDosFormat(Dos2xUtils::eDos2x));
    EXPECT_TRUE(utils.CreateVTOC());
    if (fill) {
        fill(utils);
    }
    return image;
}

// A file's bytes as dos/ reads them, by its directory entry.
Bytes FileOnDisk(const RCPtr<AtrMemoryImage>& image, const char* atariName, uint8_t* flag = nullptr,
                 unsigned* sectorCount = nullptr)
{
    Dos2xUtils reader(image);
    EXPECT_TRUE(reader.SetDosFormat(Dos2xUtils::eDos2x));
    RCPtr<Dos2xUtils::Dos2Dir> dir = reader.GetDirectory(true);
    EXPECT_TRUE(dir.IsNotNull());
    for (unsigned i = 0; dir.IsNotNull() && i < dir->GetNumberOfFiles(); i++) {
        if (std::string(dir->GetAtariName(i)) == atariName) {
            if (flag) {
                *flag = dir->GetFlag(i);
            }
            if (sectorCount) {
                *sectorCount = dir->GetSectorCount(i);
            }
            TempTree t;
            const std::string path = t.Path("out");
            EXPECT_TRUE(reader.WriteAtariFileToDisk(path.c_str(), dir->GetStartSector(i), false));
            return ReadFileBytes(path);
        }
    }
    ADD_FAILURE() << atariName << " is not on the disk";
    return Bytes();
}

std::vector<std::string> NamesOnDisk(const RCPtr<AtrMemoryImage>& image)
{
    Dos2xUtils reader(image);
    EXPECT_TRUE(reader.SetDosFormat(Dos2xUtils::eDos2x));
    RCPtr<Dos2xUtils::Dos2Dir> dir = reader.GetDirectory(true);
    std::vector<std::string> names;
    for (unsigned i = 0; dir.IsNotNull() && i < dir->GetNumberOfFiles(); i++) {
        names.push_back(dir->GetAtariName(i));
    }
    return names;
}

unsigned FreeOnDisk(const RCPtr<AtrMemoryImage>& image)
{
    Dos2xUtils reader(image);
    EXPECT_TRUE(reader.SetDosFormat(Dos2xUtils::eDos2x));
    return reader.GetFreeSectors();
}

std::string Line(const Call& c)
{
    return std::string(c.received.begin(), c.received.end());
}

} // namespace

TEST(VestrixDos6502, InitInstallsTheHandlerAndRaisesMemLo)
{
    Script script;
    RCPtr<AtrMemoryImage> image = EmptyDisk(cDensities[0]);
    DosRun run = RunDos(image, script);
    ASSERT_EQ(0, run.exitCode);
    EXPECT_EQ('D', run.hatabsDevice) << "D: follows the OS's E: entry";
    EXPECT_EQ(VestrixDos::GetMemLo(), run.memLo);
    // DOS 2.0S leaves $1CFC with single-density buffers only; this DOS,
    // with double-density buffers, MyDOS disks and the menu's entry through
    // DOSVEC, stays below it.
    EXPECT_LT(run.memLo, 0x1CFCu);
    EXPECT_GT(run.memLo, VestrixDos::eLoadAddress + VestrixDos::GetDosFileLength());
    EXPECT_TRUE(run.writes.empty()) << "no AUTORUN.SYS: nothing written";
}

TEST(VestrixDos6502, FileOperationsOnEachDensity)
{
    for (const Density& d : cDensities) {
        SCOPED_TRACE(d.what);
        RCPtr<AtrMemoryImage> image = EmptyDisk(d);
        const unsigned before = FreeOnDisk(image);
        const unsigned per = d.length - 3;
        const TwoParts parts;
        const Bytes &first = parts.first, &more = parts.more, &whole = parts.whole;
        const unsigned fileSectors = (1500 + per - 1) / per;

        Script s;
        Expected call;
        // create (FIRST.DAT takes sector 4, NEW.DAT starts at 5), append, read back
        call(s.Open(1, 8, "D1:FIRST.DAT"), 1);
        call(s.Add(1, cPutRecord, Text("1ST\x9B"), 40), 1);
        call(s.Close(1), 1);
        call(s.Open(1, 8, "D1:NEW.DAT"), 1);
        call(s.Put(1, first), 1);
        call(s.Close(1), 1);
        call(s.Open(1, 9, "D:new.dat"), 1);
        call(s.Put(1, more), 1);
        call(s.Close(1), 1);
        call(s.Open(2, 4, "D1:NEW.DAT"), 1);
        const size_t readAll = call(s.Get(2, 1600), 136);
        call(s.Close(2), 1);
        // note and point
        call(s.Open(2, 4, "D1:NEW.DAT"), 1);
        call(s.Get(2, 300), 1);
        const size_t note = call(s.Add(2, cNote), 1);
        const size_t afterNote = call(s.Get(2, 10), 1);
        call(s.Get(2, 200), 1);
        call(s.Add(2, cPoint), 1); // ICAX3-5 as NOTE left them
        const size_t afterPoint = call(s.Get(2, 10), 1);
        const uint8_t badPoints[][4] = {{4, 0, 0, 171}, {5, 0, 254, 166}}; // FIRST.DAT's; beyond the bytes
        for (const auto& b : badPoints) {
            const size_t bad = call(s.Add(2, cPoint), b[3]);
            s.fCalls[bad].setPosition = true;
            std::copy(b, b + 3, s.fCalls[bad].position);
        }
        call(s.Close(2), 1);
        // update in place
        call(s.Open(3, 12, "D1:NEW.DAT"), 1);
        call(s.Get(3, 5), 1);
        call(s.Put(3, Text("XYZ")), 1);
        call(s.Close(3), 1);
        // rename, lock
        call(s.Name(0, cRename, "D1:NEW.DAT,OLD.*"), 1);
        call(s.Open(3, 4, "D1:NEW.DAT"), 170);
        call(s.Name(0, cLock, "D1:OLD.DAT"), 1);
        call(s.Open(3, 8, "D1:OLD.DAT"), 167);
        call(s.Open(3, 9, "D1:OLD.DAT"), 167);
        call(s.Open(3, 12, "D1:OLD.DAT"), 167);
        call(s.Name(0, cDelete, "D1:OLD.DAT"), 167);
        call(s.Name(0, cRename, "D1:OLD.DAT,X.DAT"), 167);
        call(s.Name(0, cStatus, "D1:OLD.DAT"), 167);
        call(s.Name(0, cUnlock, "D1:OLD.DAT"), 1);
        call(s.Name(0, cStatus, "D1:OLD.DAT"), 1);
        call(s.Name(0, cLock, "D1:OLD.DAT"), 1);
        // records and a wildcard delete
        for (const char* name : {"D1:A1.TMP", "D1:A2.TMP", "D1:B1.TMP"}) {
            call(s.Open(1, 8, name), 1);
            call(s.Add(1, cPutRecord, Text("HELLO\x9B"), 40), 1);
            call(s.Close(1), 1);
        }
        call(s.Open(1, 4, "D1:B1.TMP"), 1);
        const size_t record = call(s.Get(1, 40, cGetRecord), 1);
        call(s.Get(1, 40, cGetRecord), 136);
        call(s.Close(1), 1);
        call(s.Name(0, cDelete, "D1:A?.TMP"), 1);
        call(s.Open(1, 4, "D1:A1.TMP"), 170);
        call(s.Name(0, cDelete, "D1:NONE.XYZ"), 170);
        call(s.Name(0, cStatus, "D1:NONE.XYZ"), 170);
        // errors of names, modes and drives
        call(s.Open(1, 8, "D1:TOOLONGNAME.DAT"), 165);
        call(s.Open(1, 8, "D1:W*.DAT"), 165);
        call(s.Open(1, 8, "D1:"), 165);
        call(s.Open(1, 5, "D1:OLD.DAT"), 168);
        call(s.Open(1, 4, "D9:OLD.DAT"), 160);
        call(s.Open(1, 4, "D2:OLD.DAT"), 138);
        call(s.Name(0, 0x28, "D1:OLD.DAT"), 168);
        call(s.Open(1, 4, "D1:OLD.DAT"), 1);
        call(s.Add(1, cPutChars, Text("X")), 135);
        call(s.Close(1), 1);
        call(s.Open(1, 8, "D1:W.DAT"), 1);
        call(s.Get(1, 1), 131);
        call(s.Close(1), 1);
        // the directory listing
        const size_t lines = AddListing(s, call, "D1:*.*", 5);
        call(s.Open(4, 6, "D1:B*.*"), 1);
        const size_t pattern = call(s.Get(4, 40, cGetRecord), 1);
        call(s.Close(4), 1);

        DosRun run = RunDos(image, s);
        ASSERT_EQ(0, run.exitCode);
        call.Check(s);
        EXPECT_EQ(1500u, s.fCalls[readAll].transferred);
        EXPECT_EQ(whole, s.fCalls[readAll].received);
        const Call& n = s.fCalls[note];
        EXPECT_EQ(300u % per, n.noted[2]);
        EXPECT_EQ(Bytes(whole.begin() + 300, whole.begin() + 310), s.fCalls[afterNote].received);
        EXPECT_EQ(s.fCalls[afterNote].received, s.fCalls[afterPoint].received);
        EXPECT_EQ("HELLO\x9B", Line(s.fCalls[record]));

        Apply(run, image);
        Bytes updated = whole;
        std::copy_n("XYZ", 3, updated.begin() + 5);
        uint8_t flag = 0;
        unsigned count = 0;
        EXPECT_EQ(updated, FileOnDisk(image, "OLD     DAT", &flag, &count));
        EXPECT_EQ(0x62, flag) << "a locked DOS 2 file";
        EXPECT_EQ(fileSectors, count);
        EXPECT_EQ(Text("HELLO\x9B"), FileOnDisk(image, "B1      TMP"));
        // W.DAT takes the first entry that the wildcard delete freed.
        EXPECT_EQ((std::vector<std::string>{"FIRST   DAT", "OLD     DAT", "W       DAT", "B1      TMP"}),
                  NamesOnDisk(image));
        const unsigned free = FreeOnDisk(image);
        EXPECT_EQ(before - fileSectors - 3, free) << "FIRST.DAT, B1.TMP and the empty W.DAT take one sector each";

        char expected[5][40];
        snprintf(expected[0], sizeof expected[0], "  FIRST   DAT 001\x9B");
        snprintf(expected[1], sizeof expected[1], "* OLD     DAT %03u\x9B", fileSectors);
        snprintf(expected[2], sizeof expected[2], "  W       DAT 001\x9B");
        snprintf(expected[3], sizeof expected[3], "  B1      TMP 001\x9B");
        snprintf(expected[4], sizeof expected[4], "%03u FREE SECTORS\x9B", free);
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(expected[i], Line(s.fCalls[lines + i]));
        }
        EXPECT_EQ(expected[3], Line(s.fCalls[pattern]));
    }
}

TEST(VestrixDos6502, DiskFullDirectoryFullAndOpenFiles)
{
    for (const Density& d : cDensities) {
        SCOPED_TRACE(d.what);
        const unsigned per = d.length - 3;
        // Disk full: three free sectors left (the highest, on DOS 2.5 above 719).
        RCPtr<AtrMemoryImage> image = EmptyDisk(d, [](Dos2xUtils& utils) {
            const unsigned take = utils.GetFreeSectors() - 3;
            std::vector<unsigned> list(take);
            EXPECT_TRUE(utils.AllocateSectors(take, list.data(), false));
        });
        Script full;
        full.Open(1, 8, "D1:BIG.DAT");
        const size_t put = full.Put(1, Pattern(1000, 3));
        full.Close(1);
        full.Open(2, 8, "D1:MORE.DAT");
        DosRun run = RunDos(image, full);
        ASSERT_EQ(0, run.exitCode);
        EXPECT_EQ(1, full.fCalls[0].status);
        EXPECT_EQ(162, full.fCalls[put].status);
        EXPECT_EQ(3 * per, full.fCalls[put].transferred);
        EXPECT_EQ(1, full.fCalls[2].status);
        EXPECT_EQ(162, full.fCalls[3].status);
        Apply(run, image);
        uint8_t flag = 0;
        const Bytes big = Pattern(1000, 3);
        EXPECT_EQ(Bytes(big.begin(), big.begin() + 3 * per), FileOnDisk(image, "BIG     DAT", &flag));
        EXPECT_EQ(d.sectors == 1040 ? 0x03 : 0x42, flag) << "DOS 2.5 marks files with sectors above 719";
        EXPECT_EQ(0u, FreeOnDisk(image));
        EXPECT_EQ((std::vector<std::string>{"BIG     DAT"}), NamesOnDisk(image)) << "no entry for MORE.DAT";

        // Directory full: 64 files; three open at once, not four.
        image = EmptyDisk(d, [](Dos2xUtils& utils) {
            for (unsigned i = 0; i < 64; i++) {
                char name[12];
                snprintf(name, sizeof name, "F%02u     DAT", i);
                const uint8_t byte = static_cast<uint8_t>(i);
                EXPECT_TRUE(utils.AddDataFile(name, &byte, 1));
            }
        });
        Script dir;
        dir.Open(1, 8, "D1:ONEMORE");
        dir.Open(1, 4, "D1:F00.DAT");
        dir.Open(2, 4, "D1:F63.DAT");
        const size_t last = dir.Get(2, 2);
        dir.Open(3, 4, "D1:F10.DAT");
        dir.Open(4, 6, "D1:");
        dir.Close(3);
        dir.Open(4, 6, "D1:");
        run = RunDos(image, dir);
        ASSERT_EQ(0, run.exitCode);
        const uint8_t statuses[] = {169, 1, 1, 136, 1, 161, 1, 1};
        for (size_t i = 0; i < dir.fCalls.size(); i++) {
            EXPECT_EQ(statuses[i], dir.fCalls[i].status) << "call " << i;
        }
        EXPECT_EQ(Bytes{63}, dir.fCalls[last].received);
        EXPECT_TRUE(run.writes.empty());
    }
}

TEST(VestrixDos6502, FormatWritesTheServersEmptyFileSystem)
{
    for (const Density& d : cDensities) {
        SCOPED_TRACE(d.what);
        RCPtr<AtrMemoryImage> image = EmptyDisk(d, [](Dos2xUtils& utils) {
            const Bytes old = Pattern(3000, 5);
            EXPECT_TRUE(utils.AddDataFile("OLD     DAT", old.data(), static_cast<unsigned>(old.size())));
        });
        Script s;
        s.Open(1, 4, "D1:OLD.DAT"); // the VTOC and the directory are held before the format
        s.Close(1);
        const size_t format = s.Name(1, 0xFE, "D1:");
        const size_t open = s.Open(1, 8, "D1:NEW.DAT");
        s.Put(1, Text("after"));
        s.Close(1);
        DosRun run = RunDos(image, s);
        ASSERT_EQ(0, run.exitCode);
        EXPECT_EQ(1, s.fCalls[format].status);
        EXPECT_EQ(1, s.fCalls[open].status);
        EXPECT_EQ(std::vector<uint8_t>{uint8_t(d.sectors == 1040 ? '"' : '!')}, run.formatCommands);
        Apply(run, image);
        // Before the new file: the server's own empty disk, but for the boot sectors.
        RCPtr<AtrMemoryImage> server = EmptyDisk(d);
        RCPtr<AtrMemoryImage> formatted = MakeImage(d.length, d.sectors);
        DosRun upToFormat = run; // the format ends with boot sector 1
        const auto bootWrite = std::find_if(run.writes.begin(), run.writes.end(),
                                            [](const std::pair<unsigned, Bytes>& w) { return w.first == 1; });
        ASSERT_NE(bootWrite, run.writes.end());
        upToFormat.writes.resize(bootWrite - run.writes.begin() + 1);
        Apply(upToFormat, formatted);
        for (unsigned sector = 4; sector <= d.sectors; sector++) {
            ASSERT_EQ(ReadSectorBytes(server, sector), ReadSectorBytes(formatted, sector)) << "sector " << sector;
        }
        const Bytes boot = ReadSectorBytes(image, 1);
        EXPECT_EQ((Bytes{0, 1, 0x00, 0x07, 0x00, 0x07, 0x38, 0x60}), Bytes(boot.begin(), boot.begin() + 8))
            << "a boot sector whose continuation fails: no DOS.SYS";
        EXPECT_EQ((std::vector<std::string>{"NEW     DAT"}), NamesOnDisk(image));
        EXPECT_EQ(Text("after"), FileOnDisk(image, "NEW     DAT"));
    }
}

TEST(VestrixDos6502, AutorunRunsAtBootAndNotAfterReset)
{
    // A binary file: one segment that stores $5A at $5000, one with a
    // routine that counts its calls at $5001, an INITAD segment naming it.
    const Bytes program = {0xFF, 0xFF, 0x00, 0x50, 0x00, 0x50, 0x5A, 0x00, 0x51, 0x03, 0x51,
                           0xEE, 0x01, 0x50, 0x60, 0xE2, 0x02, 0xE3, 0x02, 0x00, 0x51};
    RCPtr<AtrMemoryImage> image = EmptyDisk(cDensities[0], [&](Dos2xUtils& utils) {
        EXPECT_TRUE(utils.AddDataFile("AUTORUN SYS", program.data(), static_cast<unsigned>(program.size())));
    });
    // The script reads the marks back through a file: it writes $5000-$5001.
    Script s;
    s.Open(1, 8, "D1:MARKS");
    const size_t put = s.Add(1, cPutChars, Bytes(), 2);
    s.fCalls[put].buffer = 0x5000;
    s.Close(1);
    // Booted, then RESET: the handler and MEMLO come back, the program does not run again.
    DosRun run = RunDos(image, s, 2);
    ASSERT_EQ(0, run.exitCode);
    EXPECT_EQ('D', run.hatabsDevice);
    EXPECT_EQ(VestrixDos::GetMemLo(), run.memLo);
    EXPECT_EQ(1, s.fCalls[put].status);
    Apply(run, image);
    EXPECT_EQ((Bytes{0x5A, 0x01}), FileOnDisk(image, "MARKS      "));
}

TEST(VestrixDos6502, MenuCopierStartsTheDosOverTheMenu)
{
    // The Vestrix menu has DOS.SYS at $4000 and its copier in page 6; the
    // copier moves the DOS over the menu, starts it and goes to the cartridge.
    RCPtr<AtrMemoryImage> image = EmptyDisk(cDensities[0]);
    Script s;
    s.Open(1, 8, "D1:FROMMENU");
    s.Put(1, Text("menu"));
    s.Close(1);
    DosRun run = RunDos(image, s, 1, [](Bytes& mem) {
        const VestrixCode* code = VestrixCode::GetInstance();
        std::copy(code->GetMainProgram(), code->GetMainProgram() + code->GetMainProgramLength(), mem.begin() + 0x0700);
        const unsigned copier = LabelAddress("copier"), end = LabelAddress("copier_end");
        ASSERT_LT(copier, end);
        ASSERT_LE(end - copier, 0x100u);
        std::copy(mem.begin() + copier, mem.begin() + end, mem.begin() + 0x0600);
        std::copy(VestrixDos::GetDosFile(), VestrixDos::GetDosFile() + VestrixDos::GetDosFileLength(),
                  mem.begin() + 0x4000);
        mem[cHarness + 3] = 0x00; // the harness starts the copier at $0600
        mem[cHarness + 4] = 0x06;
        mem[0xBFFA] = mem[cHarness + 12]; // the cartridge start: back to the harness
        mem[0xBFFB] = mem[cHarness + 13];
    });
    ASSERT_EQ(0, run.exitCode);
    EXPECT_EQ('D', run.hatabsDevice);
    EXPECT_EQ(VestrixDos::GetMemLo(), run.memLo);
    for (const Call& c : s.fCalls) {
        EXPECT_EQ(1, c.status) << int(c.command);
    }
    Apply(run, image);
    EXPECT_EQ(Text("menu"), FileOnDisk(image, "FROMMENU   "));
}

// When D1:'s server offers the high-speed routine ('?', 'h' with its length,
// 'i'), the DOS fetches it once after the boot, puts it after its buffers
// (MEMLO rises by its length, also after RESET) and does every command of a
// drive that gave its speed byte through it; a drive without one, or no
// offer, keeps the OS's SIO. The speed byte 0 is a valid divisor.
TEST(VestrixDos6502, HighSpeedRoutineWhenTheServerOffersIt)
{
    constexpr unsigned cRoutineLength = 545;
    const Bytes data = Pattern(1500, 26);
    struct Case {
        const char* what;
        uint8_t offer; // $FF: none
        unsigned initialisations;
    };
    const Case cases[] = {
        {"plain SIO", 0xFF, 1}, {"divisor 8", 0x08, 1}, {"divisor 0 after RESET", 0x00, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<AtrMemoryImage> image = EmptyDisk(cDensities[0]);
        Script script;
        script.Open(1, 8, "D:HS.DAT");
        const size_t put = script.Put(1, data);
        script.Close(1);
        const size_t open2 = script.Open(2, 4, "D2:HS.DAT");
        script.Open(1, 4, "D:HS.DAT");
        const size_t get = script.Get(1, static_cast<unsigned>(data.size()));
        script.Close(1);
        const DosRun run = RunDos(image, script, c.initialisations, [&](Bytes& mem) { mem[cHarness + 14] = c.offer; });
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(script.fCalls[put].status, 1);
        EXPECT_EQ(script.fCalls[get].received, data);
        // D2: answers nothing: its '?' and its status time out, with plain SIO.
        EXPECT_EQ(script.fCalls[open2].status, 138);
        Apply(run, image);
        EXPECT_EQ(FileOnDisk(image, "HS      DAT"), data);
        if (c.offer == 0xFF) {
            EXPECT_EQ(run.memLo, VestrixDos::GetMemLo());
            EXPECT_EQ(run.hsFetches, 0);
            EXPECT_EQ(run.hsCalls, 0u);
            continue;
        }
        EXPECT_EQ(run.memLo, VestrixDos::GetMemLo() + cRoutineLength);
        EXPECT_EQ(run.hsFetches, 1) << "fetched once, kept after RESET";
        EXPECT_EQ(run.hsDivisor, c.offer);
        // every sector command of D1: after the first select: the file's 12
        // sectors, directory, VTOC and the status of each OPEN
        EXPECT_GE(run.hsCalls, 12u * 2);
    }
}

TEST(VestrixDos6502, FileSavedOnAVirtualDriveReachesTheHostFolder)
{
    // Each density of DOS 2.x, and MyDOS drives as drivehost -V 1440dv and
    // 65535dv build them, where a host sub-folder is a sub-directory: an
    // existing one, and one the Atari makes (XIO 42).
    struct Case {
        const char* what;
        unsigned length, sectors;
        bool myDos;
    } cases[] = {{"single", 128, 720, false},
                 {"enhanced", 128, 1040, false},
                 {"double", 256, 720, false},
                 {"MyDOS 1440 x 256", 256, 1440, true},
                 {"MyDOS 65535 x 256", 256, 65535, true}};
    for (const Case& d : cases) {
        SCOPED_TRACE(d.what);
        TempTree tree;
        const std::string folder = d.myDos ? "work/" : "";
        if (d.myDos) {
            tree.Dir("work");
        }
        tree.File(folder + "old.txt", "kept");
        RCPtr<AtrMemoryImage> image = MakeImage(d.length, d.sectors);
        image->SetVirtualImage(true);
        RCPtr<VirtualImageObserver> observer(new VirtualImageObserver(image));
        RCPtr<Dos2xUtils> utils(new Dos2xUtils(image.GetRawPointer(), (tree.fPath + "/").c_str(),
                                               observer.GetRawPointer()));
        observer->SetDos2xUtils(utils);
        ASSERT_TRUE(utils->SetDosFormat(d.myDos ? Dos2xUtils::eMyDos : Dos2xUtils::eDos2x));
        ASSERT_TRUE(utils->CreateVTOC());
        ASSERT_TRUE(VestrixDos::InstallOnDisk(*utils));
        utils->AddFiles(false);

        const Bytes program = Pattern(10000, 7), tail = Pattern(300, 8), inner = Pattern(700, 9);
        Script s;
        s.Open(1, 8, "D1:PROG.BAS");
        s.Put(1, program);
        s.Close(1);
        s.Open(1, 9, d.myDos ? "D1:WORK:OLD.TXT" : "D1:OLD.TXT");
        s.Put(1, tail);
        s.Close(1);
        if (d.myDos) {
            s.Name(0, 42, "D1:WORK:NEW");
            s.Open(1, 8, "D1:WORK>NEW>IN.DAT");
            s.Put(1, inner);
            s.Close(1);
        }
        DosRun run = RunDos(image, s);
        ASSERT_EQ(0, run.exitCode);
        for (const Call& c : s.fCalls) {
            EXPECT_EQ(1, c.status) << int(c.command);
        }
        Apply(run, image, observer.GetRawPointer());
        EXPECT_EQ(program, ReadFileBytes(tree.Path("PROG.BAS")));
        Bytes old = Text("kept");
        old.insert(old.end(), tail.begin(), tail.end());
        EXPECT_EQ(old, ReadFileBytes(tree.Path(folder + "old.txt")));
        if (d.myDos) {
            EXPECT_EQ(inner, ReadFileBytes(tree.Path("work/NEW/IN.DAT")));
        }
        EXPECT_FALSE(observer->HasUnsavedData());
    }
}

namespace {

// MyDOS disks as dos/ writes them; taken sectors are allocated before the run
// (bitmap only), so that the DOS's files land past what sector 360 maps.
struct MyDosGeometry {
    const char* what;
    unsigned length, sectors, taken;
    bool big; // VTOC type above 2: 16-bit links, no file numbers
};
const MyDosGeometry cMyDosGeometries[] = {
    {"720 x 128, one VTOC sector", 128, 720, 0, false},
    {"1440 x 256 (360k)", 256, 1440, 0, true},
    {"1040 x 128, two VTOC sectors", 128, 1040, 950, true},
    {"65535 x 256 (16 MB), 33 VTOC sectors", 256, 65535, 2100, true},
};

RCPtr<AtrMemoryImage> MyDosDisk(const MyDosGeometry& g, const TempTree& tree)
{
    RCPtr<AtrMemoryImage> image = MakeImage(g.length, g.sectors);
    RCPtr<Dos2xUtils> utils(new Dos2xUtils(image.GetRawPointer(), (tree.fPath + "/").c_str()));
    EXPECT_TRUE(utils->SetDosFormat(Dos2xUtils::eMyDos));
    EXPECT_TRUE(utils->CreateVTOC());
    utils->AddFiles(false);
    EXPECT_FALSE(utils->IsDiskFull());
    std::vector<unsigned> list(g.taken + 1);
    EXPECT_TRUE(utils->AllocateSectors(g.taken, list.data(), false));
    return image;
}

// One entry of a directory as dos/ reads it.
struct Listed {
    bool found = false;
    uint8_t flag = 0;
    unsigned start = 0, count = 0, index = 0;
};

Listed EntryOnDisk(const RCPtr<AtrMemoryImage>& image, unsigned directorySector, const std::string& name)
{
    Dos2xUtils reader(image);
    EXPECT_TRUE(reader.OpenFileSystem(Dos2xUtils::eMyDos));
    RCPtr<Dos2xUtils::Dos2Dir> dir = reader.GetDirectory(true, directorySector);
    Listed l;
    for (unsigned i = 0; dir.IsNotNull() && i < dir->GetNumberOfFiles(); i++) {
        if (dir->GetAtariName(i) == name) {
            l.found = true;
            l.flag = dir->GetFlag(i);
            l.start = dir->GetStartSector(i);
            l.count = dir->GetSectorCount(i);
            l.index = dir->GetEntryIndex(i);
        }
    }
    EXPECT_TRUE(l.found) << name << " in the directory at " << directorySector;
    return l;
}

std::vector<std::string> NamesIn(const RCPtr<AtrMemoryImage>& image, unsigned directorySector)
{
    Dos2xUtils reader(image);
    EXPECT_TRUE(reader.OpenFileSystem(Dos2xUtils::eMyDos));
    RCPtr<Dos2xUtils::Dos2Dir> dir = reader.GetDirectory(true, directorySector);
    std::vector<std::string> names;
    for (unsigned i = 0; dir.IsNotNull() && i < dir->GetNumberOfFiles(); i++) {
        names.push_back(dir->GetAtariName(i));
    }
    return names;
}

// The file's data by its chain, its links checked as the disk's kind has them.
Bytes ChainOnDisk(const RCPtr<AtrMemoryImage>& image, const Listed& l, bool big)
{
    return ReadFileChain(image, l.start, big ? -1 : int(l.index), l.count);
}

} // namespace

TEST(VestrixDos6502, MyDosSubDirectoriesAndLargeDisks)
{
    for (const MyDosGeometry& g : cMyDosGeometries) {
        SCOPED_TRACE(g.what);
        TempTree tree;
        tree.Dir("games");
        tree.File("games/pac.txt", "PACMAN\x9B");
        tree.File("top.txt", "TOP");
        RCPtr<AtrMemoryImage> image = MyDosDisk(g, tree);
        const Listed games = EntryOnDisk(image, 361, "GAMES      ");
        Dos2xUtils before(image);
        ASSERT_TRUE(before.OpenFileSystem(Dos2xUtils::eMyDos));
        const unsigned freeBefore = before.GetFreeSectors();
        const unsigned per = g.length - 3;
        const TwoParts parts;
        const Bytes &first = parts.first, &more = parts.more, &whole = parts.whole;
        const unsigned fileSectors = (1500 + per - 1) / per;

        Script s;
        Expected call;
        // read a file dos/ put into the sub-directory, by both separators
        call(s.Open(1, 4, "D1:GAMES:PAC.TXT"), 1);
        const size_t pac = call(s.Get(1, 100), 136);
        call(s.Close(1), 1);
        call(s.Open(1, 4, "D1:games>pac.txt"), 1);
        call(s.Close(1), 1);
        // create, append, note/point, read back, update
        call(s.Open(1, 8, "D1:GAMES:NEW.DAT"), 1);
        call(s.Put(1, first), 1);
        call(s.Close(1), 1);
        call(s.Open(1, 9, "D1:GAMES:NEW.DAT"), 1);
        call(s.Put(1, more), 1);
        call(s.Close(1), 1);
        call(s.Open(2, 4, "D1:GAMES:NEW.DAT"), 1);
        call(s.Get(2, 300), 1);
        call(s.Add(2, cNote), 1);
        const size_t afterNote = call(s.Get(2, 10), 1);
        call(s.Get(2, 200), 1);
        call(s.Add(2, cPoint), 1);
        const size_t afterPoint = call(s.Get(2, 10), 1);
        const size_t rest = call(s.Get(2, 2000), 136);
        call(s.Close(2), 1);
        call(s.Open(3, 12, "D1:GAMES:NEW.DAT"), 1);
        call(s.Get(3, 5), 1);
        call(s.Put(3, Text("XYZ")), 1);
        call(s.Close(3), 1);
        // a nested sub-directory (XIO 42) with a file; the name once more
        call(s.Name(0, 42, "D1:GAMES:LEVELS"), 1);
        call(s.Name(0, 42, "D1:GAMES:LEVELS"), 165);
        call(s.Name(0, 34, "D1:GAMES:NEW.DAT"), 165);
        call(s.Open(1, 8, "D1:GAMES:LEVELS:ONE.DAT"), 1);
        call(s.Add(1, cPutRecord, Text("HI\x9B"), 40), 1);
        call(s.Close(1), 1);
        // rename, lock, wildcard delete
        call(s.Name(0, cRename, "D1:GAMES:NEW.DAT,OLD.*"), 1);
        call(s.Open(1, 4, "D1:GAMES:NEW.DAT"), 170);
        call(s.Name(0, cLock, "D1:GAMES:OLD.DAT"), 1);
        call(s.Open(1, 8, "D1:GAMES:OLD.DAT"), 167);
        call(s.Name(0, cUnlock, "D1:GAMES:OLD.DAT"), 1);
        call(s.Name(0, cStatus, "D1:GAMES:OLD.DAT"), 1);
        call(s.Name(0, cLock, "D1:GAMES:OLD.DAT"), 1);
        call(s.Open(1, 8, "D1:GAMES:TMP.DAT"), 1);
        call(s.Put(1, Text("tmp")), 1);
        call(s.Close(1), 1);
        call(s.Name(0, cDelete, "D1:GAMES:T*.*"), 1);
        call(s.Open(1, 4, "D1:GAMES:TMP.DAT"), 170);
        // paths that lead nowhere
        call(s.Open(1, 4, "D1:NONE:PAC.TXT"), 170);
        call(s.Open(1, 4, "D1:TOP.TXT:X"), 170);
        call(s.Open(1, 4, "D1:GAMES"), 170);
        // the default directory (XIO 41)
        call(s.Name(0, 41, "D1:GAMES"), 1);
        call(s.Open(1, 4, "D1:PAC.TXT"), 1);
        call(s.Close(1), 1);
        call(s.Open(1, 4, "D1:LEVELS:ONE.DAT"), 1);
        call(s.Close(1), 1);
        call(s.Name(0, 41, "D1:"), 1);
        call(s.Open(1, 4, "D1:PAC.TXT"), 170);
        call(s.Open(1, 4, "D1:TOP.TXT"), 1);
        call(s.Close(1), 1);
        // listings
        const size_t lines = AddListing(s, call, "D1:GAMES:*.*", 4);
        call(s.Open(4, 6, "D1:G*"), 1);
        const size_t mainLine = call(s.Get(4, 40, cGetRecord), 1);
        call(s.Close(4), 1);

        DosRun run = RunDos(image, s);
        ASSERT_EQ(0, run.exitCode);
        call.Check(s);
        EXPECT_EQ(Text("PACMAN\x9B"), s.fCalls[pac].received);
        EXPECT_EQ(Bytes(whole.begin() + 300, whole.begin() + 310), s.fCalls[afterNote].received);
        EXPECT_EQ(s.fCalls[afterNote].received, s.fCalls[afterPoint].received);
        EXPECT_EQ(Bytes(whole.begin() + 310, whole.end()), s.fCalls[rest].received);

        Apply(run, image);
        EXPECT_EQ((std::vector<std::string>{"PAC     TXT", "OLD     DAT", "LEVELS     "}),
                  NamesIn(image, games.start));
        const Listed old = EntryOnDisk(image, games.start, "OLD     DAT");
        EXPECT_EQ(g.big ? 0x66 : 0x62, old.flag) << "a locked file, with 16-bit links on a large disk";
        EXPECT_EQ(fileSectors, old.count);
        Bytes updated = whole;
        std::copy_n("XYZ", 3, updated.begin() + 5);
        EXPECT_EQ(updated, ChainOnDisk(image, old, g.big));
        if (g.taken) {
            EXPECT_GT(old.start, g.length == 128 ? 943u : 1967u) << "past what sector 360 maps";
        }
        const Listed levels = EntryOnDisk(image, games.start, "LEVELS     ");
        EXPECT_EQ(0x10, levels.flag);
        EXPECT_EQ(8u, levels.count);
        EXPECT_EQ(0u, levels.start % 8);
        for (unsigned k = 0; k < 8; k++) {
            EXPECT_FALSE(BitmapFree(image, levels.start + k)) << levels.start + k;
        }
        const Listed one = EntryOnDisk(image, levels.start, "ONE     DAT");
        EXPECT_EQ(Text("HI\x9B"), ChainOnDisk(image, one, g.big));
        EXPECT_EQ((std::vector<std::string>{"GAMES      ", "TOP     TXT"}), NamesIn(image, 361));

        Dos2xUtils after(image);
        ASSERT_TRUE(after.OpenFileSystem(Dos2xUtils::eMyDos));
        EXPECT_EQ(freeBefore - fileSectors - 8 - 1, after.GetFreeSectors()) << "OLD.DAT, LEVELS and ONE.DAT";
        EXPECT_EQ(after.GetFreeSectors(), after.CountFreeBits()) << "the bitmap agrees with the count";

        char expected[4][40];
        snprintf(expected[0], sizeof expected[0], "  PAC     TXT 001\x9B");
        snprintf(expected[1], sizeof expected[1], "* OLD     DAT %03u\x9B", fileSectors);
        snprintf(expected[2], sizeof expected[2], " :LEVELS      008\x9B");
        snprintf(expected[3], sizeof expected[3], "%03u FREE SECTORS\x9B", after.GetFreeSectors());
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(expected[i], Line(s.fCalls[lines + i]));
        }
        EXPECT_EQ(" :GAMES       008\x9B", Line(s.fCalls[mainLine]));
    }
}

TEST(VestrixDos6502, MyDosDiskFullAndDirectoryFull)
{
    for (const MyDosGeometry& g : cMyDosGeometries) {
        SCOPED_TRACE(g.what);
        TempTree tree;
        tree.Dir("sub");
        const unsigned per = g.length - 3;
        // Three free sectors left, none of them a group of 8 for a directory.
        RCPtr<AtrMemoryImage> image = MakeImage(g.length, g.sectors);
        {
            RCPtr<Dos2xUtils> utils(new Dos2xUtils(image.GetRawPointer(), (tree.fPath + "/").c_str()));
            ASSERT_TRUE(utils->SetDosFormat(Dos2xUtils::eMyDos));
            ASSERT_TRUE(utils->CreateVTOC());
            utils->AddFiles(false);
            const unsigned take = utils->GetFreeSectors() - 3;
            std::vector<unsigned> list(take);
            ASSERT_TRUE(utils->AllocateSectors(take, list.data(), false));
        }
        const Listed sub = EntryOnDisk(image, 361, "SUB        ");
        Script full;
        const size_t mkdir = full.Name(0, 42, "D1:SUB:NEW");
        full.Open(1, 8, "D1:SUB:BIG.DAT");
        const size_t put = full.Put(1, Pattern(1000, 3));
        full.Close(1);
        const size_t more = full.Open(2, 8, "D1:MORE.DAT");
        DosRun run = RunDos(image, full);
        ASSERT_EQ(0, run.exitCode);
        EXPECT_EQ(162, full.fCalls[mkdir].status);
        EXPECT_EQ(162, full.fCalls[put].status);
        EXPECT_EQ(3 * per, full.fCalls[put].transferred);
        EXPECT_EQ(162, full.fCalls[more].status);
        Apply(run, image);
        const Listed big = EntryOnDisk(image, sub.start, "BIG     DAT");
        const Bytes data = Pattern(1000, 3);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 3 * per), ChainOnDisk(image, big, g.big));
        EXPECT_EQ((std::vector<std::string>{"BIG     DAT"}), NamesIn(image, sub.start));
        Dos2xUtils after(image);
        ASSERT_TRUE(after.OpenFileSystem(Dos2xUtils::eMyDos));
        EXPECT_EQ(0u, after.GetFreeSectors());
        EXPECT_EQ(0u, after.CountFreeBits());

        // A sub-directory with 64 entries is full, for files and directories.
        image = MyDosDisk({g.what, g.length, g.sectors, 0, g.big}, tree);
        const Listed sub2 = EntryOnDisk(image, 361, "SUB        ");
        for (unsigned k = 0; k < 8; k++) {
            Bytes sector;
            for (unsigned e = 0; e < 8; e++) {
                char name[12];
                snprintf(name, sizeof name, "F%02u     DAT", k * 8 + e);
                const Bytes entry = Entry(0x42, 1, 4, name);
                sector.insert(sector.end(), entry.begin(), entry.end());
            }
            WriteSectorBytes(image, sub2.start + k, sector);
        }
        Script dir;
        dir.Open(1, 8, "D1:SUB:ONEMORE");
        dir.Name(0, 42, "D1:SUB:NEWDIR");
        dir.Open(1, 8, "D1:ONEMORE");
        dir.Close(1);
        run = RunDos(image, dir);
        ASSERT_EQ(0, run.exitCode);
        EXPECT_EQ(169, dir.fCalls[0].status);
        EXPECT_EQ(169, dir.fCalls[1].status);
        EXPECT_EQ(1, dir.fCalls[2].status) << "the main directory has room";
    }
}
