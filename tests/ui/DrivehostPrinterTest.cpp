// The printer in drivehost's terminal: the install, uninstall and flush keys,
// the -P option, and the P1: row while the Atari prints over the NetSIO bus.
#include "support/AtariPeer.h"
#include "support/PdfProbe.h"
#include "support/PeerRunner.h"
#include "ui/DrivehostTerminal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned cPrinterRow = 10;
constexpr unsigned cHintRow = 22;
constexpr unsigned cInputRow = 23;

// The P1: row as the screen shows it: conversion at column 4, dashes at 10
// and 13, state at 15, target at 18.
std::string PrinterRow(const std::string& conversion, char state, const std::string& target)
{
    std::string row = "P1: " + conversion + " -  - " + std::string(1, state) + "  " + target;
    while (!row.empty() && row.back() == ' ') {
        row.pop_back();
    }
    return row;
}

const std::string cNoPrinter = PrinterRow("-----", '-', "<empty>");

class DrivehostPrinter : public DrivehostTerminal {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(MakeDirectory("/tmp/mvx-prscreen-XXXXXX")); }

    void Start(const std::string& arguments)
    {
        ASSERT_NO_FATAL_FAILURE(StartOn(fPeer.DeviceName(), arguments, 80, 24));
        ASSERT_TRUE(fPeer.WaitForDevice());
    }


    AtariPeer::Result Print(const std::string& text)
    {
        AtariPeer::Command c;
        c.fDevice = 0x40;
        c.fCommand = 0x57;
        c.fAux1 = 0x4E;
        c.fWriteData.assign(text.begin(), text.end());
        c.fWriteData.push_back(0x9B);
        c.fWriteData.resize(40, 0x20);
        c.fTimeoutMs = 5000;
        return fPeer.Call<AtariPeer::Result>([c](AtariPeer& p) { return p.Transact(c); });
    }

    std::string FileContents(const std::string& name) const
    {
        std::ifstream in(fDir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    PeerRunner fPeer;
};

TEST_F(DrivehostPrinter, InstallUninstallAndFlushKeys)
{
    Start("");
    EXPECT_TRUE(WaitRow(cPrinterRow, cNoPrinter)) << fSession->Screen();

    // Without a printer.
    fSession->Type("I");
    EXPECT_TRUE(WaitRow(cInputRow, "uninstall printer")) << fSession->Screen();
    EXPECT_TRUE(fSession->WaitForText("no printer handler installed")) << fSession->Screen();
    fSession->Type("F");
    EXPECT_TRUE(WaitRow(cInputRow, "flush printer data")) << fSession->Screen();
    fSession->Type("iq");
    EXPECT_TRUE(WaitRow(cHintRow, "press 'h' for help, 'q' to quit")) << fSession->Screen();
    EXPECT_TRUE(WaitRow(cPrinterRow, cNoPrinter)) << fSession->Screen();

    struct Case {
        const char* key;
        const char* echo;
        const char* conversion;
    } cases[] = {
        {"r", "raw", "  raw"},
        {"L", "LF", "   LF"},
        {"c", "CR", "   CR"},
        {"b", "CR+LF", "CR+LF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string target = fDir + "/print-" + c.echo + ".txt";
        fSession->Type("i");
        EXPECT_TRUE(WaitRow(cHintRow, "EOL conversion: 'r'=raw, 'l'=LF, 'c'=CR, 'b'=CR+LF, '^G','q'=abort"))
            << fSession->Screen();
        EXPECT_TRUE(WaitRow(cInputRow, "install printer: EOL=")) << fSession->Screen();
        fSession->Type("x"); // not an answer: beeps, the prompt stays
        fSession->Type(c.key);
        EXPECT_TRUE(WaitRow(cInputRow, std::string("install printer: EOL=") + c.echo + " file:"))
            << fSession->Screen();
        EXPECT_TRUE(
            WaitRow(cHintRow, "enter filename or |command  <tab>=complete, '^F'=file-select, '^G'=abort"))
            << fSession->Screen();
        fSession->Type(target);
        fSession->Key("Enter");
        EXPECT_TRUE(WaitRow(cPrinterRow, PrinterRow(c.conversion, ' ', target))) << fSession->Screen();
        EXPECT_TRUE(WaitRow(cHintRow, "press 'h' for help, 'q' to quit")) << fSession->Screen();

        // A second install only says so.
        fSession->Type("i");
        EXPECT_TRUE(fSession->WaitForText("printer handler already installed")) << fSession->Screen();
        EXPECT_TRUE(WaitRow(cHintRow, "press 'h' for help, 'q' to quit")) << fSession->Screen();

        fSession->Type("I");
        EXPECT_TRUE(WaitRow(cInputRow, "uninstall printer")) << fSession->Screen();
        EXPECT_TRUE(WaitRow(cPrinterRow, cNoPrinter)) << fSession->Screen();
        fSession->Key("C-l");
    }
}

TEST_F(DrivehostPrinter, CommandJobShowsRunningUntilFlushed)
{
    Start("-P c '|cat >job.txt'");
    EXPECT_TRUE(WaitRow(cPrinterRow, PrinterRow("CR+LF", ' ', "|cat >job.txt"))) << fSession->Screen();
    AtariPeer::Result r = Print("HELLO");
    EXPECT_EQ(r.fStatus, 'C');
    EXPECT_TRUE(WaitRow(cPrinterRow, PrinterRow("CR+LF", 'S', "|cat >job.txt"))) << fSession->Screen();
    fSession->Type("F");
    EXPECT_TRUE(WaitRow(cInputRow, "flush printer data")) << fSession->Screen();
    EXPECT_TRUE(WaitRow(cPrinterRow, PrinterRow("CR+LF", ' ', "|cat >job.txt"))) << fSession->Screen();
    EXPECT_EQ(FileContents("job.txt"), "HELLO\r\n");
}

TEST_F(DrivehostPrinter, FailedFlushShowsError)
{
    Start("-P l /dev/full");
    EXPECT_TRUE(WaitRow(cPrinterRow, PrinterRow("   LF", ' ', "/dev/full"))) << fSession->Screen();
    // The line is written with its frame: the Atari gets the error and the row shows it.
    EXPECT_EQ(Print("LOST").fStatus, 'E');
    EXPECT_TRUE(WaitRow(cPrinterRow, PrinterRow("   LF", 'E', "/dev/full"))) << fSession->Screen();
    fSession->Type("F");
    EXPECT_TRUE(WaitRow(cInputRow, "flush printer data")) << fSession->Screen();
    EXPECT_TRUE(WaitRow(cPrinterRow, PrinterRow("   LF", 'E', "/dev/full"))) << fSession->Screen();
}

TEST_F(DrivehostPrinter, InvalidPrinterOptions)
{
    Start("-P x " + fDir + "/p.txt -P r '|' -P");
    EXPECT_TRUE(fSession->WaitForText("Error: PrinterHandler: missing command")) << fSession->Screen();
    const std::string screen = fSession->Screen();
    size_t invalid = 0;
    for (size_t at = screen.find("Error: invalid usage of -P"); at != std::string::npos;
         at = screen.find("Error: invalid usage of -P", at + 1)) {
        invalid++;
    }
    EXPECT_EQ(invalid, 2u) << screen;
    EXPECT_NE(screen.find("Error: installing printer handler failed"), std::string::npos) << screen;
    EXPECT_TRUE(WaitRow(cPrinterRow, cNoPrinter)) << fSession->Screen();
}


TEST_F(DrivehostPrinter, ModelDocumentAndClockSwitchOnTheScreen)
{
    const std::string pdf = fDir + "/out.pdf";
    Start("-T -P fx80 " + pdf);
    EXPECT_TRUE(fSession->WaitForText("P1:  fx80 -  -    ")) << fSession->Screen();
    EXPECT_TRUE(fSession->WaitForText("XF551: off  clock: off")) << fSession->Screen();
    EXPECT_EQ(Print("HELLO").fStatus, 'C');
    EXPECT_TRUE(fSession->WaitForText("P1:  fx80 -  - S  ")) << fSession->Screen();
    // The flush ends the job: the document is written and the printer idle again.
    fSession->Type("F");
    EXPECT_TRUE(WaitRow(cInputRow, "flush printer data")) << fSession->Screen();
    EXPECT_TRUE(fSession->WaitForText("P1:  fx80 -  -    ")) << fSession->Screen();
    EXPECT_TRUE(PdfProbe::GetInfo(pdf).fValid);
    EXPECT_EQ(PdfProbe::Text(PdfProbe::Words(pdf)), "HELLO");
}

TEST_F(DrivehostPrinter, ModelRefusesADocumentFormatItDoesNotWrite)
{
    Start("-P 1027 " + fDir + "/refused.svg");
    EXPECT_TRUE(fSession->WaitForText("Error: printer model 1027 writes .pdf files")) << fSession->Screen();
    EXPECT_TRUE(WaitRow(cPrinterRow, cNoPrinter)) << fSession->Screen();
}

} // namespace
