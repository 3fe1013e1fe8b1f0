// drivehost in a real terminal (tmux): virtual drives, formatting, the DOS
// directory display, reloading and the file selector.
#include "dos/CalculateDiskSize.h"
#include "dos/Dos2xUtils.h"
#include "dos/VestrixDos.h"
#include "image/AtrMemoryImage.h"
#include "ui/DrivehostTerminal.h"

#include "support/FreeUdpPort.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string cBin = MORVANIX_BINARY_DIR;
const std::string cTitle = "drivehost 0.30-pre3 -- ";

std::string DriveRow(int drive, const std::string& sectors, char density, char protection, char state,
                     const std::string& file)
{
    std::string row = "D" + std::to_string(drive) + ": " + sectors + " " + density + "  " + protection + " " +
                      state + "  " + file;
    while (!row.empty() && row.back() == ' ') {
        row.pop_back();
    }
    return row;
}

std::string EmptyRow(int drive)
{
    return DriveRow(drive, "-----", '-', '-', '-', "<empty>");
}

// The DOS.SYS that the ATR file's boot record loads: its file chain read
// from the directory, empty when the boot record is not Vestrix DOS's or the
// file is missing.
std::vector<uint8_t> BootedDos(const std::string& path)
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    std::vector<uint8_t> dos;
    if (!image->ReadImageFromFile(path.c_str(), true) || !VestrixDos::IsOnDisk(*image)) {
        return dos;
    }
    const unsigned length = image->GetDefaultSectorLength();
    uint8_t sector[256];
    Dos2xUtils reader(image.GetRawPointer());
    RCPtr<Dos2xUtils::Dos2Dir> dir = reader.GetDirectory(true, Dos2xUtils::cMainDirectorySector);
    uint8_t number = 0;
    uint8_t flag = 0;
    unsigned next = 0;
    if (dir.IsNull() || !dir->FindFile("DOS     SYS", number, flag, next)) {
        return dos;
    }
    for (unsigned count = 0; next != 0 && count < image->GetNumberOfSectors(); count++) {
        if (!image->ReadSector(next, sector, length)) {
            return {};
        }
        dos.insert(dos.end(), sector, sector + std::min<unsigned>(sector[length - 1], length - 3));
        next = (sector[length - 3] & 3) << 8 | sector[length - 2];
    }
    return dos;
}

std::vector<uint8_t> VestrixDosFile()
{
    return std::vector<uint8_t>(VestrixDos::GetDosFile(), VestrixDos::GetDosFile() + VestrixDos::GetDosFileLength());
}

class VirtualScreen : public DrivehostTerminal {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MakeDirectory("/tmp/mvx-vscreen-XXXXXX"));
        fPort = FreeUdpPort();
    }
    void File(const std::string& name, size_t size)
    {
        std::ofstream out(Path(name), std::ios::binary);
        out << std::string(size, 'x');
    }
    void Dir(const std::string& name) { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0); }

    // A DOS 2.x disk image holding the given files of 10 bytes each.
    void DosImage(const std::string& name, const std::vector<std::string>& atariNames)
    {
        RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
        ASSERT_TRUE(image->CreateImage(128, 720));
        Dos2xUtils utils(image.GetRawPointer());
        ASSERT_TRUE(utils.SetDosFormat(Dos2xUtils::eDos2x));
        ASSERT_TRUE(utils.CreateVTOC());
        const uint8_t data[10] = {};
        for (const std::string& n : atariNames) {
            ASSERT_TRUE(utils.AddDataFile(n.c_str(), data, sizeof(data)));
        }
        ASSERT_TRUE(image->WriteImageToFile(Path(name).c_str()));
    }

    void Start(const std::string& arguments, int width = 80, int height = 24)
    {
        StartOn("netsio:127.0.0.1:" + std::to_string(fPort), arguments, width, height);
    }

    int fPort = 0;
};

TEST_F(VirtualScreen, CommandLineVirtualDrives)
{
    Dir("v");
    File("v/a.txt", 100);
    struct Case {
        const char* fArguments;
        std::string fRow;
        std::string fText;
    };
    const std::string v = Path("v") + "/";
    const Case cases[] = {
        {"-V s v", DriveRow(1, "  720", 'S', 'W', 'V', v), ""},
        {"-V ev v", DriveRow(1, " 1040", 'S', 'W', 'V', v), ""},
        {"-V e v", DriveRow(1, " 1040", 'S', 'W', 'V', v), ""},
        {"-V 1000D v", DriveRow(1, " 1000", 'D', 'W', 'V', v), ""},
        {"-p -V d v", DriveRow(1, "  720", 'D', 'P', 'V', v), ""},
        {"-V 1000D v -V 900 v", DriveRow(2, "  900", 'D', 'W', 'V', v), ""},
        {"-V S v", DriveRow(1, "  720", 'S', 'W', 'V', v), "using 720 sectors for virtual drive D1:"},
        {"-V 500s v", EmptyRow(1), "Error: invalid usage of -V"},
        {"-V 900x v", EmptyRow(1), "Error: invalid usage of -V"},
        {"-V s", EmptyRow(1), "Error: invalid usage of -V"},
        {"-V s missing", EmptyRow(1), "Error: creating virtual drive D1: from \"missing\" failed"},
        // Options other than -1..-8 and -t are known by their second character alone.
        {"-Vs e v", DriveRow(1, " 1040", 'S', 'W', 'V', v), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fArguments);
        Start(c.fArguments);
        EXPECT_TRUE(WaitRow(c.fRow[1] == '1' ? 2 : 3, c.fRow)) << fSession->Screen();
        if (!std::string(c.fText).empty()) {
            EXPECT_TRUE(fSession->WaitForText(c.fText)) << fSession->Screen();
        }
    }
}

TEST_F(VirtualScreen, VirtualBranchOfTheLoadCommand)
{
    Dir("v");
    File("v/big", 100000);
    const unsigned automatic = CalculateDiskSize(Path("v").c_str(), 128, true);
    ASSERT_GT(automatic, 720u);
    Start("");
    // A fixed size, with the directory typed and ended with ^V (trailing slash dropped).
    fSession->Type("l1" + Path("v") + "/");
    fSession->Key("C-v");
    ASSERT_TRUE(fSession->WaitForRow(23, "virtual drive size:")) << fSession->Screen();
    // Every key the prompt takes: 's'/'d' sized to fit, 'S'/'D' a typed count.
    EXPECT_EQ(fSession->Row(22), "'1'-'4'=90k/130k/180k/360k 's'/'d'=auto 'S'/'D'=custom SD/DD 'v'=DOS 'q'=abort");
    fSession->Type("4");
    ASSERT_TRUE(WaitRow(2, DriveRow(1, " 1440", 'D', 'W', 'V', Path("v") + "/"))) << fSession->Screen();
    EXPECT_EQ(fSession->Row(23), "virtual drive size: 360k");

    // Automatic: the computed size is offered and can be replaced.
    fSession->Type("l2" + Path("v"));
    fSession->Key("C-v");
    fSession->Type("s");
    ASSERT_TRUE(fSession->WaitForRow(23, "virtual drive size: auto SD sectors: " + std::to_string(automatic)))
        << fSession->Screen();
    EXPECT_EQ(fSession->Row(22), "'720'..'65535' sectors, '^G'=abort");
    fSession->Type("2000");
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(3, DriveRow(2, " 2000", 'S', 'W', 'V', Path("v") + "/"))) << fSession->Screen();

    // Automatic accepted as offered; custom starts empty and refuses less than 720.
    fSession->Type("l3" + Path("v"));
    fSession->Key("C-v");
    fSession->Type("s");
    ASSERT_TRUE(fSession->WaitForRow(23, "sectors: " + std::to_string(automatic)));
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(4, DriveRow(3, std::string(automatic < 1000 ? "  " : " ") + std::to_string(automatic), 'S',
                                    'W', 'V', Path("v") + "/")))
        << fSession->Screen();
    fSession->Type("l4" + Path("v"));
    fSession->Key("C-v");
    fSession->Type("D");
    ASSERT_TRUE(fSession->WaitForRow(23, "virtual drive size: custom DD sectors:"));
    fSession->Type("500");
    fSession->Key("Enter");
    fSession->Key("BSpace");
    fSession->Key("BSpace");
    fSession->Key("BSpace");
    fSession->Type("800");
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(5, DriveRow(4, "  800", 'D', 'W', 'V', Path("v") + "/"))) << fSession->Screen();

    // Refusals.
    fSession->Type("l5" + Path("nothere"));
    fSession->Key("C-v");
    ASSERT_TRUE(fSession->WaitForText("Error: cannot stat directory \"" + Path("nothere") + "\""));
    File("plain", 10);
    fSession->Type("l5" + Path("plain"));
    fSession->Key("C-v");
    ASSERT_TRUE(fSession->WaitForText("Error: not a directory: \"" + Path("plain") + "\""));
    EXPECT_EQ(fSession->Row(6), EmptyRow(5));
}

TEST_F(VirtualScreen, FormatCommand)
{
    Dir("v");
    DosImage("a.atr", {"OLD     TXT"});
    ASSERT_EQ(std::system((cBin + "/trackify " + Path("a.atr") + " " + Path("t.atp") + " >/dev/null 2>&1").c_str()),
              0);
    Start("a.atr -V s v t.atp");
    ASSERT_TRUE(fSession->WaitFor([&](const std::vector<std::string>& rows) {
        return rows.size() > 4 && rows[4].rfind("D3:", 0) == 0 && rows[4].find(Path("t.atp")) != std::string::npos;
    })) << fSession->Screen();
    fSession->Type("f2");
    ASSERT_TRUE(fSession->WaitForText("Error: formatting virtual images is not allowed")) << fSession->Screen();
    fSession->Type("f3");
    ASSERT_TRUE(fSession->WaitForText("Error: Formatting ATP images is currently unsupported")) << fSession->Screen();
    // The DOS type is asked only once the drive is accepted; q aborts untouched.
    fSession->Type("f1");
    ASSERT_TRUE(fSession->WaitForRow(22, "'d' = DOS 2.x, 'm' = MyDOS, 'v' = Vestrix DOS 'q' = abort"));
    EXPECT_EQ(fSession->Row(23), "format drive: 1 format type:");
    fSession->Type("q");
    ASSERT_TRUE(fSession->WaitForRow(22, "press 'h' for help, 'q' to quit"));
    EXPECT_EQ(fSession->Row(2), DriveRow(1, "  720", 'S', 'W', ' ', Path("a.atr")));
    // A write-protected drive is refused at once with one message, nothing marked.
    fSession->Type("p1");
    ASSERT_TRUE(WaitRow(2, DriveRow(1, "  720", 'S', 'P', ' ', Path("a.atr")))) << fSession->Screen();
    fSession->Type("f1");
    ASSERT_TRUE(fSession->WaitForText("Error: drive is write protected")) << fSession->Screen();
    ASSERT_TRUE(fSession->WaitForRow(22, "press 'h' for help, 'q' to quit")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(2), DriveRow(1, "  720", 'S', 'P', ' ', Path("a.atr")));
    EXPECT_EQ(fSession->Screen().find("Debug"), std::string::npos) << fSession->Screen();
    fSession->Type("P1");
    ASSERT_TRUE(WaitRow(2, DriveRow(1, "  720", 'S', 'W', ' ', Path("a.atr")))) << fSession->Screen();
    fSession->Type("d1");
    ASSERT_TRUE(fSession->WaitForText("OLD     TXT")) << fSession->Screen();
    fSession->Type("q");
    fSession->Type("f1x");
    fSession->Type("m");
    ASSERT_TRUE(WaitRow(2, DriveRow(1, "  720", 'S', 'W', 'C', Path("a.atr")))) << fSession->Screen();
    EXPECT_EQ(fSession->Row(23), "format drive: 1 format type: MyDOS");
    RCPtr<AtrMemoryImage> blank(new AtrMemoryImage);
    ASSERT_TRUE(blank->CreateImage(128, 720));
    Dos2xUtils myDos(blank.GetRawPointer());
    ASSERT_TRUE(myDos.SetDosFormat(Dos2xUtils::eMyDos));
    ASSERT_TRUE(myDos.CreateVTOC());
    fSession->Type("d1");
    ASSERT_TRUE(WaitRow(1, std::to_string(myDos.GetFreeSectors()) + " free sectors")) << fSession->Screen();
}

// 'v' in the virtual drive's size prompt and in the format type put Vestrix
// DOS on the drive: its boot record and DOS.SYS, checked in the written image.
TEST_F(VirtualScreen, VestrixDosOnVirtualDrivesAndFormattedDisks)
{
    Dir("v");
    File("v/a.txt", 100);
    Start("");
    fSession->Type("l1" + Path("v"));
    fSession->Key("C-v");
    ASSERT_TRUE(fSession->WaitForRow(23, "virtual drive size:")) << fSession->Screen();
    fSession->Type("v");
    ASSERT_TRUE(fSession->WaitForRow(22, "'1'=90k '2'=130k '3'=180k '4'=360k with Vestrix DOS, '^G','q'=abort"))
        << fSession->Screen();
    EXPECT_EQ(fSession->Row(23), "virtual drive size: Vestrix DOS");
    // The fixed sizes only, 360k a MyDOS disk: the other keys are not taken.
    fSession->Type("sd4");
    ASSERT_TRUE(WaitRow(2, DriveRow(1, " 1440", 'D', 'W', 'V', Path("v") + "/"))) << fSession->Screen();
    EXPECT_EQ(fSession->Row(23), "virtual drive size: Vestrix DOS 360k");
    fSession->Type("d1");
    ASSERT_TRUE(fSession->WaitForText("DOS     SYS")) << fSession->Screen();
    EXPECT_TRUE(fSession->WaitForText("A       TXT 0001")) << fSession->Screen();
    fSession->Type("q");
    // Aborted after 'v': no drive.
    fSession->Type("l2" + Path("v"));
    fSession->Key("C-v");
    fSession->Type("vq");
    ASSERT_TRUE(fSession->WaitForRow(22, "press 'h' for help, 'q' to quit")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(3), EmptyRow(2));
    // The virtual drive written to an image boots the DOS.
    fSession->Type("w1" + Path("virtual.atr"));
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitFor([&](const std::vector<std::string>&) {
        return BootedDos(Path("virtual.atr")) == VestrixDosFile();
    })) << fSession->Screen();

    // Formatting: each geometry the DOS reads (MyDOS where DOS 2.x has no
    // layout for it), the old file gone, written back.
    struct Case {
        const char* fName;
        unsigned fSectors;
        unsigned fLength;
        char fDensity;
    };
    const Case cases[] = {
        {"sd.atr", 720, 128, 'S'},
        {"ed.atr", 1040, 128, 'S'},
        {"dd.atr", 720, 256, 'D'},
        {"qd.atr", 1440, 256, 'D'},
    };
    int drive = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fName);
        RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
        ASSERT_TRUE(image->CreateImage(c.fLength, c.fSectors));
        Dos2xUtils utils(image.GetRawPointer());
        ASSERT_TRUE(utils.SetDosFormat(Dos2xUtils::eDos2x));
        ASSERT_TRUE(utils.CreateVTOC());
        const uint8_t data[10] = {};
        ASSERT_TRUE(utils.AddDataFile("OLD     TXT", data, sizeof(data)));
        ASSERT_TRUE(image->WriteImageToFile(Path(c.fName).c_str()));
        const std::string d = std::to_string(drive);
        const std::string sectors = (c.fSectors < 1000 ? "  " : " ") + std::to_string(c.fSectors);
        fSession->Type("l" + d + Path(c.fName));
        fSession->Key("Enter");
        ASSERT_TRUE(WaitRow(drive + 1, DriveRow(drive, sectors, c.fDensity, 'W', ' ', Path(c.fName))))
            << fSession->Screen();
        fSession->Type("f" + d + "v");
        ASSERT_TRUE(WaitRow(drive + 1, DriveRow(drive, sectors, c.fDensity, 'W', 'C', Path(c.fName))))
            << fSession->Screen();
        EXPECT_EQ(fSession->Row(23), "format drive: " + d + " format type: Vestrix DOS");
        fSession->Type("d" + d);
        ASSERT_TRUE(fSession->WaitForText("DOS     SYS")) << fSession->Screen();
        EXPECT_EQ(fSession->Screen().find("OLD     TXT"), std::string::npos) << fSession->Screen();
        fSession->Type("q");
        fSession->Type("w" + d);
        fSession->Key("Enter");
        ASSERT_TRUE(WaitRow(drive + 1, DriveRow(drive, sectors, c.fDensity, 'W', ' ', Path(c.fName))))
            << fSession->Screen();
        EXPECT_EQ(BootedDos(Path(c.fName)), VestrixDosFile());
        RCPtr<AtrMemoryImage> written(new AtrMemoryImage);
        ASSERT_TRUE(written->ReadImageFromFile(Path(c.fName).c_str(), true));
        uint8_t vtoc[256];
        ASSERT_TRUE(written->ReadSector(360, vtoc, c.fLength));
        EXPECT_EQ(c.fSectors == 1440 ? 3 : 2, vtoc[0]) << "MyDOS (16-bit links) on 1440 sectors";
        drive++;
    }
}

TEST_F(VirtualScreen, DirectoryDisplayPagesAndPutsTheFreeLineOnItsOwnRow)
{
    // At 80x15 the overlay has 12 rows of 4 entries: 47 files and the long-name
    // file fill the first page exactly, so the free line opens the second.
    Dir("v");
    for (int i = 0; i < 47; i++) {
        char name[8];
        std::snprintf(name, sizeof(name), "f%02d", i);
        File("v/" + std::string(name), 10);
    }
    Start("-V s v", 80, 15);
    fSession->Type("d1");
    ASSERT_TRUE(fSession->WaitForRow(0, cTitle + Path("v") + "/")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(13), "press <space> to continue, '^G','q' to abort");
    EXPECT_EQ(fSession->Row(1), "  F00         0001    F01         0001    F02         0001    F03         0001");
    EXPECT_EQ(fSession->Row(12).substr(60, 13), "  VESTNAMETXT");
    fSession->Type(" ");
    ASSERT_TRUE(fSession->WaitFor([](const std::vector<std::string>& rows) {
        return rows.size() > 2 && rows[1].find(" free sectors") != std::string::npos && rows[1][0] != ' ';
    })) << fSession->Screen();
    EXPECT_EQ(fSession->Row(2), "");
    fSession->Type(" ");
    ASSERT_TRUE(fSession->WaitForRow(13, "press 'h' for help, 'q' to quit"));
    EXPECT_EQ(fSession->Row(0), cTitle + fDir + "/");

    // Four entries fewer: the free line follows on the last row of the page.
    for (const char* name : {"v/f43", "v/f44", "v/f45", "v/f46"}) {
        ASSERT_EQ(unlink(Path(name).c_str()), 0);
    }
    fSession->Type("ra");
    ASSERT_TRUE(fSession->WaitForRow(14, "reload virtual drive: all")) << fSession->Screen();
    fSession->Type("d1");
    ASSERT_TRUE(fSession->WaitFor([](const std::vector<std::string>& rows) {
        return rows.size() > 12 && rows[12].find(" free sectors") != std::string::npos && rows[11].size() == 78;
    })) << fSession->Screen();
    fSession->Type("q");
}

TEST_F(VirtualScreen, ReloadAcceptsOnlyVirtualDrives)
{
    Dir("v");
    File("v/one", 10);
    DosImage("a.atr", {});
    Start("-V s v a.atr");
    File("v/two", 10);
    // D2 holds an image file: refused with a beep, the prompt stays.
    fSession->Type("r2");
    ASSERT_TRUE(fSession->WaitForRow(23, "reload virtual drive:"));
    EXPECT_EQ(fSession->Row(22), "drive '1'..'8', 'a'=all drives, '^G','q'=abort");
    fSession->Type("a");
    ASSERT_TRUE(fSession->WaitForRow(23, "reload virtual drive: all")) << fSession->Screen();
    ASSERT_TRUE(fSession->WaitForText("Reloading virtual drive D1:"));
    fSession->Type("d1");
    ASSERT_TRUE(fSession->WaitForText("TWO")) << fSession->Screen();
    fSession->Type("q");
    EXPECT_EQ(fSession->Screen().find("Reloading virtual drive D2:"), std::string::npos);
}

class FileSelectScreen : public VirtualScreen {
protected:
    void SetUp() override
    {
        VirtualScreen::SetUp();
        // ".." and 49 entries: alpha.atr, beta/, bravo.txt, f00..f45
        DosImage("alpha.atr", {"HELLO   TXT"});
        Dir("beta");
        DosImage("beta/inner.atr", {});
        File("bravo.txt", 5);
        for (int i = 0; i < 46; i++) {
            char name[8];
            std::snprintf(name, sizeof(name), "f%02d", i);
            File(name, 1);
        }
    }

    // The overlay row whose first character is shown in reverse video (the
    // cursor bar with -m), following the SGR state across rows as tmux sends it.
    int HighlightedRow() const
    {
        std::vector<std::string> rows = fSession->Capture(true);
        bool reverse = false;
        int found = -1;
        for (unsigned r = 0; r < rows.size(); r++) {
            bool first = true;
            const std::string& row = rows[r];
            for (size_t i = 0; i < row.size(); i++) {
                if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
                    size_t end = row.find('m', i);
                    if (end == std::string::npos) {
                        break;
                    }
                    std::string params = row.substr(i + 2, end - i - 2) + ";";
                    size_t start = 0;
                    for (size_t semi = params.find(';'); semi != std::string::npos;
                         start = semi + 1, semi = params.find(';', start)) {
                        const std::string p = params.substr(start, semi - start);
                        if (p.empty() || p == "0" || p == "27") {
                            reverse = false;
                        } else if (p == "7") {
                            reverse = true;
                        }
                    }
                    i = end;
                    continue;
                }
                if (first) {
                    first = false;
                    if (reverse && r >= 1 && r + 3 < rows.size()) {
                        found = int(r);
                    }
                }
            }
        }
        return found;
    }
};

TEST_F(FileSelectScreen, NavigationSearchAndPaging)
{
    Start("-m");
    fSession->Type("l1");
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(22, "<return>=select, '^D'=DOS 2.x directory, '^V'=virtual drive, '^G'=abort"))
        << fSession->Screen();
    EXPECT_EQ(fSession->Row(0), cTitle + fDir + "/");
    EXPECT_EQ(fSession->Row(1), "../");
    EXPECT_EQ(fSession->Row(3), "beta/");
    EXPECT_EQ(fSession->Row(23), "search:");
    EXPECT_EQ(HighlightedRow(), 1);

    // Incremental search, a refused letter, backspace to the shorter match.
    fSession->Type("br");
    ASSERT_TRUE(fSession->WaitForRow(23, "search: br"));
    EXPECT_EQ(HighlightedRow(), 4);
    fSession->Type("x");
    fSession->Key("BSpace");
    ASSERT_TRUE(fSession->WaitForRowIs(23, "search: b")) << fSession->Screen();
    EXPECT_EQ(HighlightedRow(), 3);
    // From the end, a search wraps to the start.
    fSession->Key("End");
    ASSERT_TRUE(fSession->WaitForRowIs(23, "search:"));
    fSession->Type("a");
    ASSERT_TRUE(fSession->WaitForRow(23, "search: a"));
    EXPECT_EQ(fSession->Row(1), "../");
    EXPECT_EQ(HighlightedRow(), 2);

    // Page down: the cursor goes to the last row shown and scrolls to the second row.
    fSession->Key("Home");
    fSession->Key("NPage");
    ASSERT_TRUE(WaitRow(1, "f15")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(2), "f16");
    EXPECT_EQ(HighlightedRow(), 2);
    fSession->Key("PPage");
    ASSERT_TRUE(WaitRow(1, "../")) << fSession->Screen();

    // Return on a directory descends; ".." climbs back.
    fSession->Type("be");
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(0, cTitle + Path("beta") + "/")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(2), "inner.atr");
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(0, cTitle + fDir + "/"));
    // A new terminal size redraws the selector in the new overlay.
    fSession->Resize(70, 16);
    ASSERT_TRUE(fSession->WaitForRow(14, "<return>=select, '^D'=DOS 2.x directory, '^V'=virtual drive")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(1), "../");
    EXPECT_EQ(fSession->Row(13), "f08");
    EXPECT_EQ(fSession->Row(15), "search:");
    fSession->Key("C-g");
    ASSERT_TRUE(fSession->WaitForRow(14, "press 'h' for help, 'q' to quit"));
    EXPECT_EQ(fSession->Row(2), EmptyRow(1));
}

TEST_F(FileSelectScreen, PreviewChoiceAndVirtualDrive)
{
    Start("-m");
    fSession->Type("l1");
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(23, "search:"));
    // ^D on a directory beeps and changes nothing; on an image it previews.
    fSession->Type("be");
    fSession->Key("C-d");
    fSession->Key("C-u");
    fSession->Type("al");
    fSession->Key("C-d");
    ASSERT_TRUE(fSession->WaitForText("  HELLO   TXT 0001")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(0), cTitle + Path("alpha.atr"));
    fSession->Type(" ");
    ASSERT_TRUE(fSession->WaitForRow(22, "<return>=select, '^D'=DOS 2.x directory, '^V'=virtual drive, '^G'=abort"));
    EXPECT_EQ(fSession->Row(2), "alpha.atr");

    // Choosing a file in another directory loads it and makes that directory current.
    fSession->Key("C-u");
    fSession->Type("be");
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(0, cTitle + Path("beta") + "/"));
    fSession->Type("i");
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(2, DriveRow(1, "  720", 'S', 'W', ' ', Path("beta/inner.atr")))) << fSession->Screen();
    EXPECT_EQ(fSession->Row(0), cTitle + Path("beta") + "/");

    // ^V in the load selector makes a virtual drive of the shown directory.
    fSession->Type("l2");
    fSession->Key("C-f");
    ASSERT_TRUE(fSession->WaitForRow(23, "search:"));
    fSession->Key("C-v");
    ASSERT_TRUE(fSession->WaitForRow(23, "virtual drive size:"));
    fSession->Type("1");
    ASSERT_TRUE(WaitRow(3, DriveRow(2, "  720", 'S', 'W', 'V', Path("beta") + "/"))) << fSession->Screen();

    // The write command's selector ignores ^V.
    fSession->Type("w1");
    fSession->Key("C-f");
    ASSERT_TRUE(fSession->WaitForRow(22, "<return>=select, '^D'=DOS 2.x directory, '^G'=abort")) << fSession->Screen();
    fSession->Key("C-v");
    fSession->Type("i");
    ASSERT_TRUE(fSession->WaitForRow(23, "search: i"));
    fSession->Key("Escape");
    ASSERT_TRUE(fSession->WaitForRow(22, "press 'h' for help, 'q' to quit"));
}

} // namespace
