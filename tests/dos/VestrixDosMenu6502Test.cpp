// Runs the DOS menu (MENU.SYS) in sim65 under tests/dos/asm/menu_harness.s:
// Vestrix DOS loads it from D1: through DOSVEC, typed keys drive it through
// E:, and the two drives' disks are read back with Dos2xUtils.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Sim65Run.h"
#include "dos/Dos2xUtils.h"
#include "dos/DosTestSupport.h"
#include "dos/VestrixCode.h"
#include "dos/VestrixDos.h"
#include "image/AtrMemoryImage.h"
#include "support/FileContents.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned cHarness = 0x9C00;
constexpr unsigned cKeys = 0xA400;
constexpr unsigned cKeysLength = 0x200;
constexpr unsigned cUnitDrive = 0xA600;
constexpr unsigned cUnitLo = 0xA700;
constexpr unsigned cUnitHi = 0xA800;
constexpr unsigned cUnits = 0xA900;
constexpr unsigned cUnitCount = 170;
constexpr unsigned cDumpFrom = 0x0700;
constexpr unsigned cDumpTo = 0x9C00;
constexpr int cCycleLimit = 126;       // sim65's exit status when its cycles ran out
constexpr unsigned cDosVec = 0x0A;

// 128-byte units, over the OS's vector page $E4.
unsigned UnitAddress(unsigned unit)
{
    const unsigned address = cUnits + unit * 128;
    return address >= 0xE400 ? address + 0x100 : address;
}

Bytes Filled(unsigned length, unsigned seed)
{
    Bytes b(length);
    for (unsigned i = 0; i < length; i++) {
        b[i] = static_cast<uint8_t>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    }
    return b;
}

// A freshly formatted disk; fill may add to it with the same object.
RCPtr<AtrMemoryImage> Formatted(unsigned length, unsigned sectors,
                                const std::function<void(Dos2xUtils&)>& fill = nullptr)
{
    RCPtr<AtrMemoryImage> image = MakeImage(length, sectors);
    Dos2xUtils utils(image);
    EXPECT_TRUE(utils.SetDosFormat(Dos2xUtils::eDos2x));
    EXPECT_TRUE(utils.CreateVTOC());
    if (fill) {
        fill(utils);
    }
    return image;
}

Bytes MenuFile()
{
    return Bytes(VestrixDos::GetMenuFile(), VestrixDos::GetMenuFile() + VestrixDos::GetMenuFileLength());
}

// The menu as it runs with a cartridge: its test reads ROM, which sim65 has
// not, so the file answers "present" (CLC, RTS) in its place.
Bytes MenuSeeingACartridge()
{
    Bytes menu = MenuFile();
    const unsigned load = menu[2] | menu[3] << 8; // its one segment's first address
    const unsigned label = LabelAddress("cart_present", MORVANIX_MENU_LABELS);
    if (label < load || label - load + 8 > menu.size()) {
        ADD_FAILURE() << "cart_present is not in the menu";
        return menu;
    }
    const unsigned at = label - load + 6;
    menu[at] = 0x18;
    menu[at + 1] = 0x60;
    return menu;
}

// A data disk with the menu file (none when empty) and the given files.
RCPtr<AtrMemoryImage> DiskWith(const std::vector<std::pair<const char*, Bytes>>& files, const Bytes& menu = MenuFile())
{
    return Formatted(128, 720, [&](Dos2xUtils& utils) {
        if (!menu.empty()) {
            EXPECT_TRUE(utils.AddDataFile("MENU    SYS", menu.data(), static_cast<unsigned>(menu.size())));
        }
        for (const auto& f : files) {
            EXPECT_TRUE(utils.AddDataFile(f.first, f.second.data(), static_cast<unsigned>(f.second.size())));
        }
    });
}

struct OnDisk {
    bool found = false;
    uint8_t flag = 0;
    Bytes data;
};

OnDisk FileOf(const RCPtr<AtrMemoryImage>& image, const std::string& name11)
{
    OnDisk file;
    Dos2xUtils reader(image);
    EXPECT_TRUE(reader.SetDosFormat(Dos2xUtils::eDos2x));
    RCPtr<Dos2xUtils::Dos2Dir> dir = reader.GetDirectory(true);
    for (unsigned i = 0; dir.IsNotNull() && i < dir->GetNumberOfFiles(); i++) {
        if (dir->GetAtariName(i) == name11) {
            file.found = true;
            file.flag = dir->GetFlag(i);
            file.data = ReadFileChain(image, dir->GetStartSector(i), static_cast<int>(dir->GetFileNumber(i)),
                                      dir->GetSectorCount(i));
        }
    }
    return file;
}

struct MenuRun {
    int exitCode = -1;
    std::string screen; // E: output, EOL as '\n'
    bool cartridge = false;
    Bytes memory;       // $0700-$9BFF at the end
    RCPtr<AtrMemoryImage> d1, d2;
};

// Types keys (';' stands for Return) into the menu that the DOS loads from
// d1; prepare may change the memory before the run.
MenuRun RunMenu(const RCPtr<AtrMemoryImage>& d1, const RCPtr<AtrMemoryImage>& d2, const std::string& typed,
                const std::function<void(Bytes&)>& prepare = nullptr)
{
    MenuRun run;
    Bytes mem = MemoryWithVestrixDos(MORVANIX_MENU_HARNESS, cHarness);
    const RCPtr<AtrMemoryImage> drives[2] = {d1, d2};
    unsigned unit = 0;
    for (unsigned n = 0; n < 2; n++) {
        const RCPtr<AtrMemoryImage>& image = drives[n];
        const unsigned sectors = image->GetNumberOfSectors();
        mem[cHarness + 5 + 4 * n] = DriveDensityStatus(image);
        mem[cHarness + 13 + 2 * n] = sectors & 0xFF;
        mem[cHarness + 14 + 2 * n] = sectors >> 8;
        for (unsigned s = 1; s <= sectors; s++) {
            const Bytes d = ReadSectorBytes(image, s);
            if (std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0; })) {
                continue;
            }
            if (d.size() == 256 && unit % 2) {
                unit++;
            }
            EXPECT_LE(unit + d.size() / 128, cUnitCount) << "the fixture has too many sectors in use";
            if (unit + d.size() / 128 > cUnitCount) {
                return run;
            }
            mem[cUnitDrive + unit] = static_cast<uint8_t>(n + 1);
            mem[cUnitLo + unit] = s & 0xFF;
            mem[cUnitHi + unit] = s >> 8;
            std::copy(d.begin(), d.begin() + 128, mem.begin() + UnitAddress(unit));
            if (d.size() == 256) {
                mem[cUnitDrive + unit + 1] = 0xFF;
                std::copy(d.begin() + 128, d.end(), mem.begin() + UnitAddress(unit + 1));
            }
            unit += static_cast<unsigned>(d.size() / 128);
        }
    }
    std::string keys = typed;
    std::replace(keys.begin(), keys.end(), ';', '\x9B');
    EXPECT_LE(keys.size(), cKeysLength);
    std::copy(keys.begin(), keys.end(), mem.begin() + cKeys);
    mem[cHarness + 17] = keys.size() & 0xFF;
    mem[cHarness + 18] = static_cast<uint8_t>(keys.size() >> 8);
    if (prepare) {
        prepare(mem);
    }

    Bytes out;
    run.exitCode = RunSim65(mem, 0x0200, 0xFF00, cHarness, out, 400000000);
    size_t i = 0;
    while (i < out.size()) {
        if (out[i] == 'O' && i + 1 < out.size()) {
            run.screen += out[i + 1] == 0x9B ? '\n' : static_cast<char>(out[i + 1]);
            i += 2;
        } else if (out[i] == 'C') {
            run.cartridge = true;
            i++;
        } else {
            break;
        }
    }
    const size_t dump = (0xFF00 - cUnitDrive) + (cDumpTo - cDumpFrom);
    if (i >= out.size() || out[i] != 'E' || out.size() != i + 1 + dump) {
        if (run.exitCode == 0) {
            run.exitCode = -1;
        }
        return run;
    }
    const uint8_t* units = &out[i + 1];
    run.memory.assign(units + (0xFF00 - cUnitDrive), units + dump);
    // the disks as the drives hold them now
    for (unsigned n = 0; n < 2; n++) {
        const RCPtr<AtrMemoryImage>& image = drives[n];
        RCPtr<AtrMemoryImage> now = MakeImage(image->GetDefaultSectorLength(), image->GetNumberOfSectors());
        for (unsigned u = 0; u < cUnitCount; u++) {
            if (units[u] != n + 1) {
                continue;
            }
            const unsigned s = units[cUnitLo - cUnitDrive + u] | units[cUnitHi - cUnitDrive + u] << 8;
            const unsigned length = now->GetSectorLength(s);
            Bytes d(length);
            for (unsigned k = 0; k < length; k++) {
                d[k] = units[UnitAddress(u) - cUnitDrive + k];
            }
            WriteSectorBytes(now, s, d);
        }
        (n == 0 ? run.d1 : run.d2) = now;
    }
    return run;
}

const char* const cBanner = "VESTRIX DOS MENU";

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

} // namespace

// A table of menu items, each typed as a user would; the disks and the
// screen afterwards tell what the item did.
TEST(VestrixDosMenu6502, MenuItemsChangeTheDisksThroughTheDos)
{
    const Bytes a = Filled(3000, 1), b = Filled(700, 2), tmp = Filled(10, 3);
    // A tiny binary load file: $5A to $5000, then a run address whose
    // routine counts at $5001 and returns (to the DOS, which reloads the menu).
    const Bytes program = {0xFF, 0xFF, 0x00, 0x50, 0x00, 0x50, 0x5A, 0x00, 0x51, 0x03, 0x51,
                           0xEE, 0x01, 0x50, 0x60, 0xE0, 0x02, 0xE1, 0x02, 0x00, 0x51};
    auto files = [&]() {
        return DiskWith({{"A       DAT", a}, {"B       DAT", b}, {"X1      TMP", tmp}, {"X2      TMP", tmp},
                         {"PROG    COM", program}, {"L       DAT", b}});
    };
    struct Case {
        const char* what;
        std::string keys;
        std::function<void(const MenuRun&)> check;
    };
    const Case cases[] = {
        {"directory", "A;D1:*.DAT;",
         [&](const MenuRun& r) {
             EXPECT_NE(r.screen.find("DIRECTORY--SEARCH SPEC?\n  A       DAT 024\n  B       DAT 006\n"
                                     "  L       DAT 006\n"),
                       std::string::npos)
                 << r.screen;
             EXPECT_NE(r.screen.find(" FREE SECTORS\n"), std::string::npos);
         }},
        {"copy to the other drive, with a wildcard", "C;D1:?.DAT,D2:;",
         [&](const MenuRun& r) {
             EXPECT_EQ(FileOf(r.d2, "A       DAT").data, a);
             EXPECT_EQ(FileOf(r.d2, "B       DAT").data, b);
             EXPECT_EQ(FileOf(r.d2, "L       DAT").data, b);
             EXPECT_FALSE(FileOf(r.d2, "X1      TMP").found);
             EXPECT_NE(r.screen.find("COPYING D1:A.DAT\n"), std::string::npos) << r.screen;
         }},
        {"copy to a new name on the same drive", "C;A.DAT,D1:NEW.DAT;",
         [&](const MenuRun& r) {
             EXPECT_EQ(FileOf(r.d1, "NEW     DAT").data, a);
             EXPECT_EQ(FileOf(r.d1, "A       DAT").data, a);
         }},
        {"copy onto itself is refused", "C;D1:A.DAT,D:A.DAT;",
         [&](const MenuRun& r) {
             EXPECT_NE(r.screen.find("A FILE CANNOT BE COPIED ONTO ITSELF\n"), std::string::npos) << r.screen;
             EXPECT_EQ(FileOf(r.d1, "A       DAT").data, a);
         }},
        {"delete with a wildcard", "D;D1:X*.TMP;Y;",
         [&](const MenuRun& r) {
             EXPECT_FALSE(FileOf(r.d1, "X1      TMP").found);
             EXPECT_FALSE(FileOf(r.d1, "X2      TMP").found);
             EXPECT_TRUE(FileOf(r.d1, "A       DAT").found);
         }},
        {"delete not confirmed", "D;D1:X*.TMP;N;",
         [&](const MenuRun& r) { EXPECT_TRUE(FileOf(r.d1, "X1      TMP").found); }},
        {"rename", "E;D1:B.DAT,C.DAT;",
         [&](const MenuRun& r) {
             EXPECT_FALSE(FileOf(r.d1, "B       DAT").found);
             EXPECT_EQ(FileOf(r.d1, "C       DAT").data, b);
         }},
        {"lock, then delete is refused", "F;D1:A.DAT;D;D1:A.DAT;Y;",
         [&](const MenuRun& r) {
             EXPECT_NE(r.screen.find("ERROR- 167\n"), std::string::npos) << r.screen;
             const OnDisk file = FileOf(r.d1, "A       DAT");
             EXPECT_EQ(file.flag, 0x62);
             EXPECT_EQ(file.data, a);
         }},
        {"lock, then unlock", "F;D1:L.DAT;G;L.DAT;D;L.DAT;Y;",
         [&](const MenuRun& r) { EXPECT_FALSE(FileOf(r.d1, "L       DAT").found); }},
        {"a missing file", "D;D1:NONE.DAT;Y;",
         [&](const MenuRun& r) { EXPECT_NE(r.screen.find("ERROR- 170\n"), std::string::npos) << r.screen; }},
        {"format", "I;D2;Y;",
         [&](const MenuRun& r) {
             const RCPtr<AtrMemoryImage> empty = Formatted(128, 720);
             for (unsigned s = 4; s <= 720; s++) {
                 ASSERT_EQ(ReadSectorBytes(empty, s), ReadSectorBytes(r.d2, s)) << "sector " << s;
             }
         }},
        {"run a binary", "L;D1:PROG.COM;",
         [&](const MenuRun& r) {
             EXPECT_EQ(r.memory[0x5000 - cDumpFrom], 0x5A);
             EXPECT_EQ(r.memory[0x5001 - cDumpFrom], 1) << "its run address ran once";
             EXPECT_EQ(Count(r.screen, cBanner), 2u) << "back in the menu, loaded again";
         }},
        {"run a file that is no binary", "L;D1:A.DAT;",
         [&](const MenuRun& r) {
             EXPECT_NE(r.screen.find("NOT A BINARY LOAD FILE\n"), std::string::npos) << r.screen;
         }},
        {"back to the cartridge without one", "B;",
         [&](const MenuRun& r) {
             EXPECT_NE(r.screen.find("NO CARTRIDGE\n"), std::string::npos) << r.screen;
             EXPECT_FALSE(r.cartridge);
         }},
        {"an error of the drive", "A;D3:;",
         [&](const MenuRun& r) { EXPECT_NE(r.screen.find("ERROR- 138\n"), std::string::npos) << r.screen; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<AtrMemoryImage> d1 = files();
        MenuRun r = RunMenu(d1, Formatted(128, 720), c.keys);
        ASSERT_EQ(r.exitCode, 0) << r.screen;
        EXPECT_EQ(r.screen.find(cBanner), r.screen.find("\nVESTRIX") + 1) << "the menu first";
        c.check(r);
    }
}

// How the menu comes up: through DOSVEC (a boot without a cartridge, or
// BASIC's DOS), also after the Vestrix menu started the DOS without one;
// a missing MENU.SYS is said; with a cartridge the copy buffer keeps clear
// of the cartridge's memory and B gives the cartridge a warm start.
TEST(VestrixDosMenu6502, StartsThroughDosvecAndKeepsTheCartridgesMemory)
{
    const Bytes big = Filled(5000, 9);
    const unsigned memLo = VestrixDos::GetMemLo();
    constexpr unsigned cBasicTop = 0x8000; // APPMHI: the copy buffer is $8000 up to the menu, 3 KB
    auto basicProgram = [&](Bytes& mem) {
        for (unsigned at = memLo; at < cBasicTop; at++) {
            mem[at] = static_cast<uint8_t>(at * 13 >> 3);
        }
        mem[cHarness + 21] = cBasicTop & 0xFF; // APPMHI
        mem[cHarness + 22] = cBasicTop >> 8;
        mem[cHarness + 23] = 0x00;             // BASIC's own top of memory, below APPMHI here
        mem[cHarness + 24] = 0x7F;
    };
    struct Case {
        const char* what;
        RCPtr<AtrMemoryImage> d1;
        std::string keys;
        std::function<void(Bytes&)> prepare;
        std::function<void(const MenuRun&)> check;
    };
    const Case cases[] = {
        {"no MENU.SYS and no cartridge: a line, then the DOS waits for a key", DiskWith({}, Bytes()), "", nullptr,
         [](const MenuRun& r) {
             EXPECT_EQ(r.exitCode, cCycleLimit);
             EXPECT_EQ(r.screen, "NO D1:MENU.SYS\n");
         }},
        {"the Vestrix menu started the DOS without a cartridge", DiskWith({}), "",
         [](Bytes& mem) {
             const VestrixCode* code = VestrixCode::GetInstance();
             std::copy(code->GetMainProgram(), code->GetMainProgram() + code->GetMainProgramLength(),
                       mem.begin() + 0x0700);
             const unsigned copier = LabelAddress("copier"), end = LabelAddress("copier_end");
             ASSERT_LT(copier, end);
             std::copy(mem.begin() + copier, mem.begin() + end, mem.begin() + 0x0600);
             // as the menu's start of the DOS leaves it without a cartridge
             const unsigned vector = 0x0600 + LabelAddress("copier_vec") - copier;
             mem[vector] = cDosVec;
             mem[vector + 1] = 0;
             std::copy(VestrixDos::GetDosFile(), VestrixDos::GetDosFile() + VestrixDos::GetDosFileLength(),
                       mem.begin() + 0x4000);
             mem[cHarness + 3] = 0x00;
             mem[cHarness + 4] = 0x06;
         },
         [](const MenuRun& r) {
             EXPECT_EQ(r.exitCode, 0);
             EXPECT_EQ(Count(r.screen, cBanner), 1u) << r.screen;
         }},
        {"with a cartridge: B is its warm start", DiskWith({}, MenuSeeingACartridge()), "B;", nullptr,
         [](const MenuRun& r) {
             EXPECT_EQ(r.exitCode, 0);
             EXPECT_TRUE(r.cartridge);
             EXPECT_EQ(r.screen.find("NO CARTRIDGE"), std::string::npos);
         }},
        {"with a cartridge: a copy in 3 KB steps above its memory",
         DiskWith({{"BIG     DAT", big}}, MenuSeeingACartridge()), "C;BIG.DAT,D2:;", basicProgram,
         [&](const MenuRun& r) {
             EXPECT_EQ(r.exitCode, 0);
             EXPECT_EQ(FileOf(r.d2, "BIG     DAT").data, big);
             Bytes expected(0x10000);
             basicProgram(expected);
             ASSERT_EQ(r.memory.size(), cDumpTo - cDumpFrom);
             const auto differ = std::mismatch(expected.begin() + memLo, expected.begin() + cBasicTop,
                                               r.memory.begin() + (memLo - cDumpFrom));
             EXPECT_EQ(differ.first - expected.begin(), cBasicTop) << "the program below APPMHI is kept";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MenuRun r = RunMenu(c.d1, Formatted(128, 720), c.keys, c.prepare);
        c.check(r);
    }
}

// H writes DOS.SYS and MENU.SYS from D1: to another disk and D1:'s boot
// record pointed at them: the disk comes out as the server writes it.
TEST(VestrixDosMenu6502, WritesTheDosFilesAsTheServerDoes)
{
    auto withDos = [](Dos2xUtils& utils) { EXPECT_TRUE(VestrixDos::InstallOnDisk(utils)); };
    struct Target {
        const char* what;
        unsigned length, sectors;
    };
    const Target targets[] = {{"single", 128, 720}, {"enhanced", 128, 1040}, {"double", 256, 720}};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.what);
        MenuRun r = RunMenu(Formatted(128, 720, withDos), Formatted(t.length, t.sectors), "H;D2:;Y;");
        ASSERT_EQ(r.exitCode, 0) << r.screen;
        const RCPtr<AtrMemoryImage> expected = Formatted(t.length, t.sectors, withDos);
        // Boot record, VTOC and directory byte for byte; of a file's sector
        // its data and its link (the rest of a last sector is not the file's).
        for (unsigned s = 1; s <= t.sectors; s++) {
            Bytes want = ReadSectorBytes(expected, s), got = ReadSectorBytes(r.d2, s);
            if ((s > 3 && s < 360) || (s > 368 && s != 1024)) {
                const unsigned used = std::min<unsigned>(want[t.length - 1], t.length - 3);
                std::fill(want.begin() + used, want.end() - 3, 0);
                std::fill(got.begin() + used, got.end() - 3, 0);
            }
            ASSERT_EQ(want, got) << "sector " << s << "\n" << r.screen;
        }
        EXPECT_EQ(FileOf(r.d2, "DOS     SYS").data, Bytes(VestrixDos::GetDosFile(), VestrixDos::GetDosFile() +
                                                                                  VestrixDos::GetDosFileLength()));
        EXPECT_EQ(FileOf(r.d2, "MENU    SYS").data, MenuFile());
    }
    // A D1: that the DOS did not boot from its own record: nothing is written.
    const RCPtr<AtrMemoryImage> plain = DiskWith({});
    MenuRun r = RunMenu(plain, Formatted(128, 720), "H;2;Y;");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.screen.find("D1: HAS NO VESTRIX DOS BOOT SECTORS\n"), std::string::npos) << r.screen;
    const RCPtr<AtrMemoryImage> empty = Formatted(128, 720);
    for (unsigned s = 1; s <= 720; s++) {
        ASSERT_EQ(ReadSectorBytes(empty, s), ReadSectorBytes(r.d2, s)) << "sector " << s;
    }
}
