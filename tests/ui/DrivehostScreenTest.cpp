// drivehost in a real terminal (tmux), on the NetSIO bus over loopback.
#include "ui/DrivehostTerminal.h"

#include "support/FreeUdpPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string cBin = MORVANIX_BINARY_DIR;

// The drive table row as the screen shows it.
std::string DriveRow(const std::string& name, const std::string& sectors, char density, char protection, char state,
                     const std::string& file)
{
    std::string row = name + " " + sectors + " " + density + "  " + protection + " " + state + "  " + file;
    while (!row.empty() && row.back() == ' ') {
        row.pop_back();
    }
    return row;
}

std::string EmptyRow(int drive)
{
    return DriveRow("D" + std::to_string(drive) + ":", "-----", '-', '-', '-', "<empty>");
}

class DrivehostScreen : public DrivehostTerminal {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MakeDirectory("/tmp/mvx-screen-XXXXXX"));
        fPort = FreeUdpPort();
        for (const char* name : {"a.atr", "b.atr", "c.atr"}) {
            MakeAtr(name, 720, 128);
        }
    }
    // An ATR file of the given geometry, all sectors zero except a marker byte.
    void MakeAtr(const std::string& name, unsigned sectors, unsigned sectorLength)
    {
        unsigned size = sectorLength == 256 ? 3 * 128 + (sectors - 3) * 256 : sectors * 128;
        std::vector<unsigned char> data(16 + size, 0);
        unsigned paragraphs = size / 16;
        data[0] = 0x96;
        data[1] = 0x02;
        data[2] = paragraphs & 0xff;
        data[3] = (paragraphs >> 8) & 0xff;
        data[4] = sectorLength & 0xff;
        data[5] = sectorLength >> 8;
        data[6] = (paragraphs >> 16) & 0xff;
        std::ofstream(fDir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                               std::streamsize(data.size()));
    }

    std::string Device() const { return "netsio:127.0.0.1:" + std::to_string(fPort); }
    // The status line: the bus (no emulator listens here), then the settings.
    std::string Status(const std::string& settings) const
    {
        return " NetSIO 127.0.0.1:" + std::to_string(fPort) + " not connected  " + settings;
    }
    std::string Command(const std::string& arguments) const { return DrivehostTerminal::Command(Device(), arguments); }
    void Start(const std::string& arguments, int width = 80, int height = 24)
    {
        // A port of its own for every start: the server started before may
        // still be ending, and two servers of one bus see each other.
        fPort = FreeUdpPort();
        StartOn(Device(), arguments, width, height);
    }

    // Keeps the terminal after the program ends and shows its exit status.
    static std::string ReportExit(const std::string& command)
    {
        return command + "; echo \"[exit $?]\"; sleep 60";
    }

    int fPort = 0;
};

TEST_F(DrivehostScreen, LayoutAt80x24)
{
    Start("a.atr");
    std::vector<std::pair<unsigned, std::string>> expected = {
        {0, "drivehost 0.30-pre3 -- " + fDir + "/"},
        {1, ""},
        {2, DriveRow("D1:", "  720", 'S', 'W', ' ', Path("a.atr"))},
        {10, DriveRow("P1:", "-----", '-', '-', '-', "<empty>")},
        {11, ""},
        {12, Status("speed: high  XF551: off  trace: 0")},
        {22, "press 'h' for help, 'q' to quit"},
        {23, ""},
    };
    for (unsigned d = 2; d <= 8; d++) {
        expected.push_back({d + 1, EmptyRow(static_cast<int>(d))});
    }
    ExpectRows(expected);
    EXPECT_EQ(fSession->Capture().size(), 24u);
    EXPECT_NE(fSession->Screen().find("loaded D1: from \"" + Path("a.atr") + "\""), std::string::npos);
}

TEST_F(DrivehostScreen, RootDirectoryTitleHasOneSlash)
{
    fSession.reset(new TmuxSession(80, 24, Command(Path("a.atr")), "/"));
    ASSERT_TRUE(fSession->WaitForText("press 'h' for help")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(0), "drivehost 0.30-pre3 -- /");
}

TEST_F(DrivehostScreen, NarrowAndShortTerminals)
{
    // 30 columns: paths are shortened to the 12 columns left of the name field.
    Start("a.atr", 30, 24);
    ExpectRows({
        {0, "drivehost 0.30-pre3 -- " + std::string("...") + "/"}, // 7 columns for the directory
        {2, DriveRow("D1:", "  720", 'S', 'W', ' ', "/a.atr").substr(0, 18) + ".../a.atr"},
        {12, Status("speed: high").substr(0, 30)},
        {22, "press 'h' for help, 'q' to qui"},
    });

    // 18 columns: no room for file names at all.
    Start("a.atr", 18, 24);
    ExpectRows({{2, "D1:   720 S  W"}, {3, "D2: ----- -  - -"}});

    // 15 lines: the trace window has no line of its own, hint and input follow the status line.
    Start("a.atr", 80, 15);
    ExpectRows({
        {12, Status("speed: high  XF551: off  trace: 0")},
        {13, "press 'h' for help, 'q' to quit"},
        {14, ""},
    });
    EXPECT_EQ(fSession->Capture().size(), 15u);
}

TEST_F(DrivehostScreen, TooShortTerminalIsRefused)
{
    fSession.reset(new TmuxSession(80, 14, ReportExit(Command("a.atr")), fDir));
    ASSERT_TRUE(fSession->WaitForText("[exit 1]")) << fSession->Screen();
    EXPECT_NE(fSession->Screen().find("drivehost needs a terminal of at least 15 lines"), std::string::npos);
}

TEST_F(DrivehostScreen, ColourAndMonochrome)
{
    // Status line: bold yellow on blue in colour, reverse in monochrome.
    Start("a.atr");
    ExpectRows({{2, DriveRow("D1:", "  720", 'S', 'W', ' ', Path("a.atr"))},
                {12, Status("speed: high  XF551: off  trace: 0")}});
    std::string colour = fSession->Capture(true)[12];
    EXPECT_NE(colour.find("44m"), std::string::npos) << colour; // blue background
    EXPECT_NE(colour.find("33m"), std::string::npos) << colour; // yellow foreground
    std::string writable = fSession->Capture(true)[2];
    EXPECT_NE(writable.find("\x1b[32m\x1b[40mW"), std::string::npos) << writable; // green on black W

    Start("-m a.atr");
    ExpectRows({{2, DriveRow("D1:", "  720", 'S', 'W', ' ', Path("a.atr"))},
                {12, Status("speed: high  XF551: off  trace: 0")}});
    std::string mono = fSession->Capture(true)[12];
    EXPECT_EQ(mono.find("44m"), std::string::npos) << mono;
    EXPECT_NE(mono.find("\x1b[7m"), std::string::npos) << mono;
    EXPECT_EQ(fSession->Capture(true)[2].find("32m"), std::string::npos);
}

TEST_F(DrivehostScreen, DriveCommands)
{
    Start("a.atr");
    // create: D2 as a 130k drive, D3 as a custom 1000-sector DD drive; there
    // 's' and 'd' are the custom sizes, as the hint says.
    fSession->Type("c2");
    ASSERT_TRUE(fSession->WaitForRow(23, "create drive: 2 size:")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(22), "'1'=90k '2'=130k '3'=180k '4'=360k 's'=custom SD 'd'=custom DD '^G','q'=abort");
    fSession->Type("2");
    ASSERT_TRUE(WaitRow(3, DriveRow("D2:", " 1040", 'S', 'W', ' ', ""))) << fSession->Screen();
    EXPECT_EQ(fSession->Row(23), "create drive: 2 size: 130k");
    fSession->Type("c3D1000");
    ASSERT_TRUE(fSession->WaitForRow(23, "create drive: 3 size: custom DD sectors: 1000"));
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(4, DriveRow("D3:", " 1000", 'D', 'W', ' ', ""))) << fSession->Screen();

    // load: an occupied drive is refused (beep), the free D4 takes the file
    fSession->Type("l14" + Path("b.atr"));
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(5, DriveRow("D4:", "  720", 'S', 'W', ' ', Path("b.atr")))) << fSession->Screen();
    EXPECT_EQ(fSession->Row(23), "load drive: 4 file: " + Path("b.atr"));

    // protect and un-protect
    fSession->Type("p1");
    ASSERT_TRUE(WaitRow(2, DriveRow("D1:", "  720", 'S', 'P', ' ', Path("a.atr"))));
    fSession->Type("pa");
    ASSERT_TRUE(WaitRow(5, DriveRow("D4:", "  720", 'S', 'P', ' ', Path("b.atr"))));
    fSession->Type("P1");
    ASSERT_TRUE(WaitRow(2, DriveRow("D1:", "  720", 'S', 'W', ' ', Path("a.atr"))));

    // exchange with itself is refused until another drive is typed; an empty drive takes part
    fSession->Type("x116");
    ASSERT_TRUE(WaitRow(7, DriveRow("D6:", "  720", 'S', 'W', ' ', Path("a.atr")))) << fSession->Screen();
    EXPECT_EQ(fSession->Row(2), EmptyRow(1));
    EXPECT_EQ(fSession->Row(23), "exchange drive: 1 with drive: 6");

    // unload one unchanged drive, then all
    fSession->Type("u6");
    ASSERT_TRUE(WaitRow(7, EmptyRow(6)));
    fSession->Type("ua");
    ASSERT_TRUE(WaitRow(5, EmptyRow(4)));
    EXPECT_EQ(fSession->Row(3), EmptyRow(2));
    EXPECT_EQ(fSession->Row(23), "unload drive: all");

    // an abort key leaves the input line empty and the main hint
    fSession->Type("l");
    ASSERT_TRUE(fSession->WaitForRow(22, "drive '1'..'8', '^G','q'=abort"));
    fSession->Type("q");
    ASSERT_TRUE(WaitRow(23, ""));
    EXPECT_EQ(fSession->Row(22), "press 'h' for help, 'q' to quit");
}

TEST_F(DrivehostScreen, RefusedDriveKeysSayWhyInTheStatusLine)
{
    Start("a.atr");
    const std::string settings = Status("speed: high  XF551: off  trace: 0");
    struct Case {
        const char* keys;
        const char* reason;
        const char* next; // a key the prompt takes, or an abort key
    } cases[] = {
        {"l1", " D1: is in use - unload it first", "q"},
        {"u3", " D3: is empty", "q"},
        {"d4", " D4: is empty", "\x07"},
        {"f5", " D5: is empty", "q"},
        {"r1", " D1: is not a virtual drive", "q"},
        {"r6", " D6: is empty", "q"},
        {"x11", " D1: cannot be exchanged with itself", "q"},
        {"l1", " D1: is in use - unload it first", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        fSession->Type(c.keys);
        EXPECT_TRUE(WaitRow(12, c.reason)) << fSession->Screen();
        fSession->Type(c.next);
        EXPECT_TRUE(WaitRow(12, settings)) << fSession->Screen();
    }
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 2 file:")) << fSession->Screen();
}

TEST_F(DrivehostScreen, StatusLineSettings)
{
    Start("a.atr");
    struct Case {
        const char* keys;
        const char* echo;
        std::string status;
    } cases[] = {
        {"t3", "set trace level: 3", Status("speed: high  XF551: off  trace: 3")},
        {"s0", "set SIO speed: slow", Status("speed: low  XF551: off  trace: 3")},
        {"s2", "set SIO speed: high with pause",
         Status("speed: high/pause  XF551: off  trace: 3")},
        {"s0", "set SIO speed: slow", Status("speed: low  XF551: off  trace: 3")},
        {"Xy", "enable XF551 commands: yes", Status("speed: low  XF551: on  trace: 3")},
        {"Xq", "", Status("speed: low  XF551: on  trace: 3")}, // q aborts, not "no"
        {"Xn", "enable XF551 commands: no", Status("speed: low  XF551: off  trace: 3")},
        {"t0", "set trace level: 0", Status("speed: low  XF551: off  trace: 0")},
        {"Cr", "set cable type: RING", Status("speed: low  XF551: off  trace: 0")},
    };
    for (const Case& c : cases) {
        fSession->Type(c.keys);
        EXPECT_TRUE(WaitRow(12, c.status)) << c.keys << "\n" << fSession->Screen();
        EXPECT_TRUE(WaitRow(23, c.echo)) << c.keys << "\n" << fSession->Screen();
    }
}

TEST_F(DrivehostScreen, CompletionListingAndHistory)
{
    MakeAtr("abc.atr", 720, 128);
    MakeAtr("abd.atr", 720, 128);
    mkdir(Path("sub").c_str(), 0755);
    Start("");
    fSession->Type("l1");
    ASSERT_TRUE(fSession->WaitForRow(
        22, "enter filename  <tab>=complete, '^F'=file-select, '^V'=virtual drv, '^G'=abort"));
    // Relative names complete against the current directory; "s" + Tab is the directory.
    fSession->Type("s");
    fSession->Key("Tab");
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 1 file: sub/"));
    fSession->Key("C-u");
    fSession->Type("~/ab");
    fSession->Key("Tab");
    fSession->Key("Tab");
    ASSERT_TRUE(fSession->WaitForText("Possible matches are:")) << fSession->Screen();
    ASSERT_TRUE(fSession->WaitForText("abc.atr abd.atr"));
    fSession->Type("d");
    fSession->Key("Tab");
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 1 file: ~/abd.atr"));
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(2, DriveRow("D1:", "  720", 'S', 'W', ' ', Path("abd.atr")))) << fSession->Screen();

    // The loaded name is in the history: Up brings it back, Down the edited text.
    fSession->Type("l2x");
    fSession->Key("Up");
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 2 file: " + Path("abd.atr")));
    fSession->Key("Down");
    ASSERT_TRUE(WaitRow(23, "load drive: 2 file: x"));
    fSession->Key("Up");
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(3, DriveRow("D2:", "  720", 'S', 'W', ' ', Path("abd.atr")))) << fSession->Screen();
}

TEST_F(DrivehostScreen, EmptyNameOpensTheFileSelector)
{
    Start("");
    fSession->Type("l1");
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 1 file:"));
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(23, "search:"));
    fSession->Type("a.atr");
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(2, DriveRow("D1:", "  720", 'S', 'W', ' ', Path("a.atr")))) << fSession->Screen();
}

// Host names in UTF-8 show as text, cut and scrolled by columns: in the drive
// rows, the title, the file selector and the line editor. A name that is not
// UTF-8 shows a '?' per stray byte and keeps its columns.
TEST_F(DrivehostScreen, Utf8HostNames)
{
    ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
    const std::string folder = "\xc3\xbc" "bung";                                 // übung
    const std::string books = "b\xc3\xbc" "cher.atr";                            // bücher.atr
    const std::string wide = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae"  // 日本語の
                             "\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf.atr"; // ディスク.atr
    const std::string latin1 = "m\xfcll.atr";
    ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0);
    for (const std::string& name : {books, wide, latin1}) {
        MakeAtr(folder + "/" + name, 720, 128);
    }
    fSession.reset(new TmuxSession(40, 24, Command(books + " " + wide + " " + TmuxSession::Quote(latin1)),
                                   Path(folder)));
    ASSERT_TRUE(fSession->WaitForText("press 'h' for help")) << fSession->Screen();
    // 22 columns for the names: the tail from a "/" that fits, else the start
    // of the name (20 double-width columns here, 28 bytes).
    EXPECT_EQ(fSession->Row(0), "drivehost 0.30-pre3 -- .../" + folder + "/");
    EXPECT_EQ(fSession->Row(2), DriveRow("D1:", "  720", 'S', 'W', ' ', ".../" + folder + "/" + books));
    EXPECT_EQ(fSession->Row(3), DriveRow("D2:", "  720", 'S', 'W', ' ', wide));
    EXPECT_EQ(fSession->Row(4), DriveRow("D3:", "  720", 'S', 'W', ' ', ".../" + folder + "/m?ll.atr"));

    // The file selector lists the names and finds one by a typed multibyte prefix.
    fSession->Type("l4");
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 4 file:"));
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(23, "search:"));
    EXPECT_TRUE(fSession->WaitForText(wide)) << fSession->Screen();
    fSession->Type("b\xc3\xbc");
    ASSERT_TRUE(fSession->WaitForRow(23, "search: b\xc3\xbc")) << fSession->Screen();
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(5, DriveRow("D4:", "  720", 'S', 'W', ' ', ".../" + folder + "/" + books)))
        << fSession->Screen();

    // The line editor: completion, scrolling by whole characters, and Backspace
    // removing one character of three bytes.
    fSession->Type("l5");
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive: 5 file:"));
    fSession->Type("\xe6\x97\xa5");
    fSession->Key("Tab");
    // 20 columns of field: the cursor after the 20-column name scrolls it by one character.
    ASSERT_TRUE(WaitRow(23, "load drive: 5 file: " + wide.substr(3))) << fSession->Screen();
    fSession->Key("Home");
    ASSERT_TRUE(WaitRow(23, "load drive: 5 file: " + wide)) << fSession->Screen();
    fSession->Key("Right");
    fSession->Key("BSpace");
    ASSERT_TRUE(WaitRow(23, "load drive: 5 file: " + wide.substr(3))) << fSession->Screen();
    fSession->Key("End");
    fSession->Key("BSpace");
    ASSERT_TRUE(WaitRow(23, "load drive: 5 file: " + wide.substr(3, wide.size() - 4))) << fSession->Screen();
    fSession->Key("Escape");
    ASSERT_TRUE(fSession->WaitForRow(22, "press 'h' for help")) << fSession->Screen();
}

// The screen's locale changes nothing on the Atari side: a virtual drive of
// non-ASCII host names shows the Atari names the name mapping always gives.
TEST_F(DrivehostScreen, Utf8LocaleKeepsTheAtariNames)
{
    ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
    ASSERT_EQ(mkdir(Path("v").c_str(), 0755), 0);
    for (const std::string name : {"b\xc3\xbc" "cher.txt", "m\xfcll.txt"}) {
        std::ofstream(Path("v/" + name)) << "x";
    }
    Start("-V s v");
    fSession->Type("d1");
    ASSERT_TRUE(fSession->WaitForText("BCHER   TXT 0001")) << fSession->Screen();
    EXPECT_TRUE(fSession->WaitForText("MLL     TXT 0001")) << fSession->Screen();
    fSession->Type("q");
}

TEST_F(DrivehostScreen, RedrawAndResizeDuringPrompt)
{
    Start("a.atr");
    ASSERT_TRUE(fSession->WaitForText("loaded D1:"));
    fSession->Key("C-l");
    // The trace window is cleared by the redraw, the rest is drawn again.
    ASSERT_TRUE(fSession->WaitFor([](const std::vector<std::string>& rows) {
        for (const std::string& r : rows) {
            if (r.find("loaded D1:") != std::string::npos) {
                return false;
            }
        }
        return true;
    })) << fSession->Screen();
    ExpectRows({{12, Status("speed: high  XF551: off  trace: 0")},
                {2, DriveRow("D1:", "  720", 'S', 'W', ' ', Path("a.atr"))}});

    // A resize during a prompt waits for the command to end.
    fSession->Type("l");
    ASSERT_TRUE(fSession->WaitForRow(23, "load drive:"));
    fSession->Resize(100, 30);
    fSession->Type("2" + Path("b.atr"));
    ASSERT_TRUE(fSession->WaitForText("load drive: 2 file: " + Path("b.atr")));
    EXPECT_EQ(fSession->Row(28), "") << fSession->Screen();
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForRow(28, "press 'h' for help, 'q' to quit")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(3), DriveRow("D2:", "  720", 'S', 'W', ' ', Path("b.atr")));
    // Outside a prompt the resize applies at once.
    fSession->Resize(80, 20);
    ASSERT_TRUE(fSession->WaitForRow(18, "press 'h' for help, 'q' to quit")) << fSession->Screen();
}

TEST_F(DrivehostScreen, ResizeKeepsTheTraceAndATooSmallTerminalSaysSo)
{
    Start("a.atr");
    ASSERT_TRUE(fSession->WaitForText("loaded D1:"));
    fSession->Resize(100, 30);
    ASSERT_TRUE(fSession->WaitForRow(28, "press 'h' for help, 'q' to quit")) << fSession->Screen();
    EXPECT_NE(fSession->Screen().find("loaded D1:"), std::string::npos) << fSession->Screen();
    EXPECT_EQ(fSession->Screen().find("Debug:"), std::string::npos) << fSession->Screen();

    const std::string tooSmall = "terminal too small - drivehost needs at least 15 lines";
    fSession->Resize(80, 10);
    ASSERT_TRUE(WaitRow(0, tooSmall)) << fSession->Screen();
    EXPECT_EQ(fSession->Row(1), "");
    ASSERT_TRUE(fSession->TypeAndWaitTaken("l")); // nothing can be seen, so nothing is done
    fSession->Resize(80, 24);
    ASSERT_TRUE(fSession->WaitForRow(22, "press 'h' for help, 'q' to quit")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(23), "");
    EXPECT_EQ(fSession->Row(2), DriveRow("D1:", "  720", 'S', 'W', ' ', Path("a.atr")));

    // Inside a prompt: the line replaces the screen, and the prompt comes back.
    fSession->Type("l");
    ASSERT_TRUE(WaitRow(23, "load drive:"));
    fSession->Resize(80, 12);
    ASSERT_TRUE(WaitRow(0, tooSmall)) << fSession->Screen();
    fSession->Resize(80, 24);
    ASSERT_TRUE(WaitRow(23, "load drive:")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(22), "drive '1'..'8', '^G','q'=abort");
    fSession->Type("2" + Path("b.atr"));
    fSession->Key("Enter");
    ASSERT_TRUE(WaitRow(3, DriveRow("D2:", "  720", 'S', 'W', ' ', Path("b.atr")))) << fSession->Screen();

    // A directory without ^V is not a disk image.
    fSession->Type("l3" + fDir);
    fSession->Key("Enter");
    ASSERT_TRUE(fSession->WaitForText("Error: \"" + fDir + "\" is a directory - end the name with ^V"))
        << fSession->Screen();
    EXPECT_EQ(fSession->Row(4), EmptyRow(3));
}

TEST_F(DrivehostScreen, HelpScreenPaging)
{
    // 18 lines: an overlay of 15 rows shows the twenty help lines on two pages.
    Start("a.atr", 80, 18);
    fSession->Type("h");
    ASSERT_TRUE(fSession->WaitForRow(0, "drivehost 0.30-pre3 -- [ help screen ]"));
    EXPECT_EQ(fSession->Row(16), "press <space> to continue, '^G','q' to abort");
    EXPECT_EQ(fSession->Row(1), "l     load image into drive");
    EXPECT_EQ(fSession->Row(15), "C     set cable type");
    fSession->Type(" ");
    ASSERT_TRUE(WaitRow(1, "s     set SIO high speed mode")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(5), "q     quit drivehost");
    EXPECT_EQ(fSession->Row(6), "");
    fSession->Type(" ");
    ASSERT_TRUE(fSession->WaitForRow(16, "press 'h' for help, 'q' to quit"));
    EXPECT_EQ(fSession->Row(0), "drivehost 0.30-pre3 -- " + fDir + "/");
    EXPECT_EQ(fSession->Row(2), DriveRow("D1:", "  720", 'S', 'W', ' ', Path("a.atr")));

    // 30 columns: a longer line breaks after its last blank that fits.
    Start("", 30, 24);
    fSession->Type("h");
    ASSERT_TRUE(WaitRow(2, "w     write drive(s) to")) << fSession->Screen();
    EXPECT_EQ(fSession->Row(3), "image(s)");
    EXPECT_EQ(fSession->Row(4), "c     create drive");
    fSession->Type("q");

    // On a full-size terminal everything fits one page; q ends it.
    Start("", 80, 24);
    fSession->Type("h");
    ASSERT_TRUE(fSession->WaitForRow(20, "q     quit drivehost"));
    fSession->Type("q");
    ASSERT_TRUE(fSession->WaitForRow(22, "press 'h' for help, 'q' to quit"));
    EXPECT_TRUE(fSession->HasExited() == false);
}

TEST_F(DrivehostScreen, QuitWithoutChangedImagesDoesNotAsk)
{
    Start("a.atr");
    fSession->Type("q");
    int status = -1;
    ASSERT_TRUE(fSession->WaitForExit(&status));
    EXPECT_EQ(status, 0);
}

struct StartCase {
    const char* name;
    const char* arguments;
    // row, expected (with @ for the directory; #settings for the status line)
    std::vector<std::pair<unsigned, std::string>> rows;
    std::vector<std::string> texts;                      // somewhere on the screen
};

TEST_F(DrivehostScreen, StartUpCommandLines)
{
    const StartCase cases[] = {
        {"option order", "-3 a.atr -1 b.atr c.atr",
         {{2, DriveRow("D1:", "  720", 'S', 'W', ' ', "@/b.atr")},
          {3, DriveRow("D2:", "  720", 'S', 'W', ' ', "@/c.atr")},
          {4, DriveRow("D3:", "  720", 'S', 'W', ' ', "@/a.atr")}},
         {}},
        {"protect next only", "-p a.atr b.atr",
         {{2, DriveRow("D1:", "  720", 'S', 'P', ' ', "@/a.atr")},
          {3, DriveRow("D2:", "  720", 'S', 'W', ' ', "@/b.atr")}},
         {}},
        {"nine images", "a.atr b.atr c.atr -4 a.atr b.atr c.atr a.atr b.atr c.atr",
         {{9, DriveRow("D8:", "  720", 'S', 'W', ' ', "@/b.atr")}},
         {"Error: too many images - there is no drive D9:"}},
        {"two -t", "-t -t a.atr", {{12, "#speed: high  XF551: off  trace: 2"}}, {}},
        {"settings", "-s -X -c a.atr", {}, {"disabling high-speed SIO", "enabling XF551 commands"}},
        {"-f in the wrong place", "a.atr -f x", {{2, DriveRow("D1:", "  720", 'S', 'W', ' ', "@/a.atr")}},
         {"Error: illegal option \"-f\""}},
        {"-t must be exactly two characters", "-tt", {}, {"Error: illegal option \"-tt\""}},
        {"missing image", "nothere.atr b.atr",
         {{2, DriveRow("D1:", "  720", 'S', 'W', ' ', "@/b.atr")}},
         {"Error: cannot load \"nothere.atr\" into D1:"}},
        {"drive already assigned", "a.atr -1 b.atr", {}, {"Error: drive D1: already assigned!"}},
        {"printer", "-P r out.txt", {{10, DriveRow("P1:", "  raw", '-', '-', ' ', "@/out.txt")}},
         {"installed printer handler"}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.arguments);
        for (const auto& row : c.rows) {
            std::string expected = row.second;
            if (expected[0] == '#') {
                // The status line, whose bus is known only now.
                expected = Status(expected.substr(1));
            }
            size_t at = expected.find('@');
            if (at != std::string::npos) {
                expected.replace(at, 1, fDir);
            }
            EXPECT_TRUE(WaitRow(row.first, expected)) << fSession->Screen();
        }
        for (const std::string& text : c.texts) {
            EXPECT_TRUE(fSession->WaitForText(text)) << fSession->Screen();
        }
    }
}

struct ProcessResult {
    int status;
    std::string out;
};

ProcessResult RunDirect(const std::string& command)
{
    ProcessResult result{-1, ""};
    FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        result.out.append(buffer, n);
    }
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST_F(DrivehostScreen, HelpOnlyAfterTheDeviceOpened)
{
    ProcessResult help = RunDirect(Command("-h"));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("drivehost 0.30-pre3\nusage: [-f device] [-cChmRsSt] [-o file] \n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\n-R           no remote shell: refuse the remote control's sh command and\n"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("             increment drive number by one\n"), std::string::npos);

    ProcessResult refused = RunDirect(cBin + "/drivehost -f " + fDir + "/nodevice -h");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out.find("usage"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find(fDir + "/nodevice"), std::string::npos) << refused.out;
}

TEST_F(DrivehostScreen, RunningAsRootIsSaidOnce)
{
    const bool root = getuid() == 0;
    const std::string full =
        "Warning: drivehost runs as root: the remote control's sh runs Atari commands as root (-R switches it off)";
    for (const char* arguments : {"a.atr", "-R a.atr", "--no-remote-shell a.atr"}) {
        SCOPED_TRACE(arguments);
        Start(std::string("-o trace.txt ") + arguments);
        ASSERT_TRUE(fSession->WaitForText("loaded D1:"));
        fSession->Type("q");
        ASSERT_TRUE(fSession->WaitForExit(nullptr));
        std::ifstream in(Path("trace.txt"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t count = 0;
        for (size_t at = text.find("drivehost runs as root"); at != std::string::npos;
             at = text.find("drivehost runs as root", at + 1)) {
            count++;
        }
        EXPECT_EQ(count, root ? 1u : 0u) << text;
        if (root) {
            const bool off = std::string(arguments) != "a.atr";
            EXPECT_NE(text.find(off ? "Warning: drivehost runs as root\n" : full + "\n"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("illegal option"), std::string::npos) << text;
    }
}

TEST_F(DrivehostScreen, TraceFileGetsTheMessagesToo)
{
    Start("-o trace.txt -t a.atr -o second.txt");
    ASSERT_TRUE(fSession->WaitForText("loaded D1:"));
    fSession->Type("q");
    ASSERT_TRUE(fSession->WaitForExit(nullptr));
    std::ifstream in(Path("trace.txt"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("loaded D1: from \"" + Path("a.atr") + "\"\n"), std::string::npos) << text;
    EXPECT_FALSE(std::ifstream(Path("second.txt")).good()); // a second -o is ignored
}

TEST_F(DrivehostScreen, EmptyArgumentIsFatal)
{
    fSession.reset(new TmuxSession(80, 24, ReportExit(Command("a.atr \"\"")), fDir));
    ASSERT_TRUE(fSession->WaitForText("[exit 1]")) << fSession->Screen();
    EXPECT_NE(fSession->Screen().find("illegal argv!"), std::string::npos);
}

} // namespace
