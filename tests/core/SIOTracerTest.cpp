/*
 * Drives the one SIOTracer instance and compares the text and the drive notifications that reach
 * its registered tracers. A tracer has a mask of trace levels and receives the calls whose level
 * is in it, and the combined mask is the union over the registered tracers. As the tests share the
 * instance, what one of them registers must be gone before the next starts: FileSink removes its
 * tracer in the destructor, and tests that register by hand remove theirs at the end.
 */
#include "core/ErrorObject.h"
#include "core/FileTracer.h"
#include "core/SIOTracer.h"
#include "support/RecordingTracer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

SIOTracer* T()
{
    return SIOTracer::GetInstance();
}

// A FileTracer on a temporary stream, registered with a mask for the test's scope.
class FileSink {
public:
    // The initializers run in the order of declaration, so fStream has to stay declared ahead of
    // fTracer, which is built on it.
    explicit FileSink(unsigned mask) : fStream(std::tmpfile()), fTracer(new FileTracer(fStream))
    {
        T()->AddTracer(fTracer);
        // Naming the tracer limits the mask to this sink and leaves the levels of other registered
        // tracers alone.
        T()->SetTraceLevel(mask, true, fTracer);
    }
    ~FileSink()
    {
        // The tracer is deregistered before its stream is closed, as a later trace call would
        // otherwise write to a closed FILE.
        T()->RemoveTracer(fTracer);
        std::fclose(fStream);
    }
    // Reads from the start of the stream to its end, so the result holds everything traced since
    // the sink was made, not just what is new since an earlier call.
    std::string Contents()
    {
        std::fflush(fStream);
        std::string s;
        std::rewind(fStream);
        // An int and not a char, so that EOF stays distinct from a 0xff byte.
        int c;
        while ((c = std::fgetc(fStream)) != EOF) {
            s += static_cast<char>(c);
        }
        return s;
    }
    FILE* fStream;
    RCPtr<AbstractTracer> fTracer;
};

// Sets the nine lowest bits, so that a sink with this mask takes commands, messages and debug
// output together.
const unsigned cAll = 0x1ff;
const uint8_t cFrame[4] = {0x31, 0x52, 0x01, 0x00};

TEST(SIOTracer, NoSinksDoesNothing)
{
    // Tracers left in the shared instance would make the mask nonzero. With none registered, the
    // calls below have no receiver and must leave the mask at 0.
    T()->RemoveAllTracers();
    EXPECT_EQ(T()->GetCombinedMask(), 0u);
    T()->TraceDebug("x");
    T()->TraceCommandFrame(cFrame);
    T()->TraceCommandOK();
    T()->IndicateDriveChanged(1);
    EXPECT_EQ(T()->GetCombinedMask(), 0u);
}

TEST(SIOTracer, CommandFrameLines)
{
    FileSink sink(SIOTracer::eTraceCommands | SIOTracer::eTraceUnhandled);
    // A command line takes two calls: the frame leaves the line open behind the bracket, and the
    // OK or error call adds the result and the newline. The optional name, such as D1:, goes in
    // front.
    T()->TraceCommandFrame(cFrame);
    T()->TraceCommandOK();
    T()->TraceCommandFrame(cFrame, "D1:");
    T()->TraceCommandError(SIOTracer::eWriteProtected);
    T()->TraceCommandFrame(cFrame);
    // The second argument is the detail that belongs to this code and is printed in hex, here f7.
    T()->TraceCommandError(SIOTracer::eAtpSectorStatus, 0xf7);
    T()->TraceCommandFrame(cFrame);
    // Reported as ignored, without the ERROR prefix that the other codes in this test get.
    T()->TraceCommandError(SIOTracer::eOnly19200);
    T()->TraceCommandFrame(cFrame);
    // A code without a text of its own appears as its decimal number, with an empty line behind
    // it.
    T()->TraceCommandError(42);
    uint8_t other[4] = {0x4f, 0x53, 0xab, 0xcd};
    // This single call writes both the frame and the verdict, so no OK or error call follows it.
    T()->TraceUnhandledCommandFrame(other);
    EXPECT_EQ(sink.Contents(),
              "command frame [ 31 52 01 00 ]  OK\n"
              "D1: command frame [ 31 52 01 00 ]  ERROR: write protected\n"
              "command frame [ 31 52 01 00 ]  ERROR: ATP sector status f7\n"
              "command frame [ 31 52 01 00 ]  ignored: only supporting 19200 bit/sec\n"
              "command frame [ 31 52 01 00 ]  ERROR: 42\n\n"
              "command frame [ 4f 53 ab cd ]  unhandeled\n");
}

TEST(SIOTracer, ErrorReasonTexts)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {SIOTracer::eUnsupportedCommand, "ERROR: unsupported command"},
        {SIOTracer::eInvalidPercom, "ERROR: invalid percom config"},
        {SIOTracer::eIllegalSector, "ERROR: illegal sector number"},
        {SIOTracer::eDiskImageError, "ERROR: disk image error"},
        {SIOTracer::eSpawnFailed, "ERROR: spawning external process failed"},
        {SIOTracer::ePrinterWriteFailed, "ERROR: writing printer data failed"},
        {SIOTracer::eIllegalRemoteFrame, "ERROR: illegal remote control frame"},
    };
    for (const Case& c : cases) {
        // A new sink for each case, so that Contents holds the line of this case alone.
        FileSink sink(SIOTracer::eTraceCommands);
        T()->TraceCommandFrame(cFrame);
        T()->TraceCommandError(c.code);
        EXPECT_EQ(sink.Contents(), std::string("command frame [ 31 52 01 00 ]  ") + c.text + "\n") << c.code;
    }
}

// Pins how a line is cut into pieces, each recorded with the letter of its slot. F carries only
// the frame bytes, with the brackets sent as plain S text, and W, E and D carry only the prefix,
// with the message itself following as S.
TEST(SIOTracer, PiecesUseTheirSlots)
{
    ScopedRecordingTracer rec(cAll);
    T()->TraceCommandFrame(cFrame);
    T()->TraceCommandOK();
    T()->TraceMessage(SIOTracer::eWarning, "w%d", 1);
    T()->TraceMessage(SIOTracer::eError, "e");
    T()->TraceMessage(SIOTracer::eInfo, "i");
    // Type 7 comes out like eInfo, as plain text without a prefix.
    T()->TraceMessage(7, "other");
    T()->TraceDebug("d");
    std::vector<std::string> expected = {"S:command frame [ ", "F:31 52 01 00", "S: ]  ", "O:OK",
                                         "W:Warning: ",        "S:w1",          "E:Error: ", "S:e",
                                         "S:i",                "S:other",       "D:Debug: ", "S:d"};
    EXPECT_EQ(rec->fPieces, expected);
}

TEST(SIOTracer, MessageDuringOpenCommandJoinsItsLine)
{
    FileSink sink(cAll);
    T()->TraceCommandFrame(cFrame);
    // The frame has left its line open, so the warning continues that line and its newline ends
    // it. The OK then stands on a line of its own, and the expected text has no newline behind it.
    T()->TraceMessage(SIOTracer::eWarning, "bad");
    T()->TraceCommandOK();
    EXPECT_EQ(sink.Contents(), "command frame [ 31 52 01 00 ]  Warning: bad\nOK");
}

TEST(SIOTracer, LevelsSelectSinks)
{
    // The two masks share only eTraceMessages. So "both" reaches the two sinks, the debug text
    // only the first, and the four indications only the second.
    ScopedRecordingTracer debugSink(SIOTracer::eTraceDebug | SIOTracer::eTraceMessages);
    ScopedRecordingTracer plainSink(SIOTracer::eTraceMessages | SIOTracer::eTraceIndications);
    T()->TraceDebug("only debug %s", "here");
    T()->TraceMessage(SIOTracer::eInfo, "both");
    T()->IndicateDriveChanged(3);
    T()->IndicateDriveFormatChanged(2);
    T()->IndicateCwdChanged();
    T()->IndicatePrinterChanged();
    EXPECT_EQ(debugSink->fText, "Debug: only debug here\nboth\n");
    EXPECT_EQ(plainSink->fText, "both\n");
    EXPECT_TRUE(debugSink->fIndications.empty());
    std::vector<std::string> ind = {"drive 3", "format 2", "cwd", "printer"};
    EXPECT_EQ(plainSink->fIndications, ind);
}

TEST(SIOTracer, RemovalAndLevelChangesRecomputeMask)
{
    T()->RemoveAllTracers();
    RCPtr<AbstractTracer> a(new RecordingTracer);
    RCPtr<AbstractTracer> b(new RecordingTracer);
    T()->AddTracer(a);
    T()->AddTracer(b);
    T()->SetTraceLevel(SIOTracer::eTraceDebug, true, a);
    T()->SetTraceLevel(SIOTracer::eTraceCommands | SIOTracer::eTraceSummary, true, b);
    EXPECT_EQ(T()->GetCombinedMask(), unsigned(SIOTracer::eTraceDebug | SIOTracer::eTraceCommands | SIOTracer::eTraceSummary));
    T()->RemoveTracer(a);
    EXPECT_EQ(T()->GetCombinedMask(), unsigned(SIOTracer::eTraceCommands | SIOTracer::eTraceSummary));
    // Without a tracer argument the change reaches the tracer that is still registered. b loses
    // eTraceSummary, and the combined mask has to follow at once.
    T()->SetTraceLevel(SIOTracer::eTraceSummary, false);
    EXPECT_EQ(T()->GetCombinedMask(), unsigned(SIOTracer::eTraceCommands));
    T()->SetTraceLevel(SIOTracer::eTraceMessages, true);
    EXPECT_EQ(T()->GetCombinedMask(), unsigned(SIOTracer::eTraceCommands | SIOTracer::eTraceMessages));
    T()->RemoveAllTracers();
    EXPECT_EQ(T()->GetCombinedMask(), 0u);
    // One reference each is the test's own pointer, so the instance has let go of both: a through
    // RemoveTracer, b through RemoveAllTracers.
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(b->GetRefCount(), 1);
}

TEST(SIOTracer, NullSinksAreRefused)
{
    // The refusal is reported as debug output, so the recorder has to listen for eTraceDebug to
    // see it.
    ScopedRecordingTracer rec(SIOTracer::eTraceDebug);
    T()->AddTracer(RCPtr<AbstractTracer>());
    T()->RemoveTracer(RCPtr<AbstractTracer>());
    EXPECT_EQ(rec->fText,
              "Debug: call to AddTracer with NULL-pointer!\n"
              "Debug: call to RemoveTracer with NULL-pointer!\n");
}

TEST(SIOTracer, DataBlockDump)
{
    FileSink sink(SIOTracer::eTraceDataBlocks);
    // The dump shows 16 bytes per line, so 20 bytes give a full line and one of four. The values
    // run from 0x41, the letter A, up to 0x54, the letter T, apart from the three replaced below.
    uint8_t data[20];
    for (int i = 0; i < 20; i++) {
        data[i] = static_cast<uint8_t>(0x41 + i);
    }
    // The replaced bytes test the text column: 0x9b and 0x1f are shown as a dot, while 0x7e is
    // still printed as a tilde.
    data[3] = 0x9b;
    data[17] = 0x7e;
    data[18] = 0x1f;
    T()->TraceDataBlock(data, 20, "D1:");
    // The short line is padded to keep the text column in place: 12 missing bytes at 3 characters
    // each make 36 spaces. Another 12 spaces fill up the text column itself.
    std::string expected = "D1: data block length = 20 bytes\n"
                           "41 42 43 9b 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   ABC.EFGHIJKLMNOP\n"
                           "51 7e 1f 54 " +
                           std::string(12 * 3, ' ') + "  Q~.T" + std::string(12, ' ') + "\n";
    EXPECT_EQ(sink.Contents(), expected);
}

TEST(SIOTracer, EmptyDataBlockIsHeaderOnly)
{
    FileSink sink(SIOTracer::eTraceDataBlocks);
    // With length 0 only the header is written, so a null pointer is accepted here.
    T()->TraceDataBlock(nullptr, 0);
    EXPECT_EQ(sink.Contents(), "data block length = 0 bytes\n");
}

TEST(SIOTracer, PercomDescriptions)
{
    struct Case {
        uint8_t block[12];
        bool get;
        bool xf551;
        const char* text;
    };
    // As the texts show, byte 0 gives the tracks, bytes 2 and 3 the sectors per track with the
    // high byte first, byte 4 the sides less one, byte 5 the density, and bytes 6 and 7 the sector
    // size. For example 0x03 0xe8 is 1000 sectors, and 2 sides * 80 tracks * 18 sectors make 2880.
    // Familiar geometries get a short name such as 90k (SD), others are spelled out, and density 2
    // is called illegal.
    const Case cases[] = {
        {{40, 1, 0, 18, 0, 0, 0, 128, 0xff, 0, 0, 0}, true, false, "D1: get percom block : 90k (SD)"},
        {{40, 1, 0, 26, 0, 4, 0, 128, 0xff, 0, 0, 0}, false, false, "D1: put percom block : 130k (ED)"},
        {{40, 1, 0, 18, 0, 4, 1, 0, 0xff, 0, 0, 0}, true, true, "D1: get percom block XF551 : 180k (DD)"},
        {{40, 1, 0, 18, 1, 4, 1, 0, 0xff, 0, 0, 0}, true, false, "D1: get percom block : 360k (QD)"},
        {{80, 1, 0, 18, 1, 4, 1, 0, 0xff, 0, 0, 0}, true, false, "D1: get percom block : 2 H 80 C 18 S = 2880 sec 256 bytes/sec MFM"},
        {{1, 1, 0x03, 0xe8, 0, 0, 0, 128, 0xff, 0, 0, 0}, false, false, "D1: put percom block : 1 H 1 C 1000 S = 1000 sec 128 bytes/sec FM"},
        {{40, 1, 0, 18, 0, 2, 0, 128, 0xff, 0, 0, 0}, false, false, "D1: put percom block : 1 H 40 C 18 S = 720 sec 128 bytes/sec illegal density 2"},
    };
    for (const Case& c : cases) {
        FileSink sink(SIOTracer::eTraceSummary);
        T()->TracePercomBlock(1, c.block, c.get, c.xf551);
        EXPECT_EQ(sink.Contents(), std::string(c.text) + "\n");
    }
}

TEST(SIOTracer, SummaryLines)
{
    FileSink sink(SIOTracer::eTraceSummary);
    // A true flag adds XF551, and its place depends on the command: ahead of the number when
    // reading, ahead of the word sector when writing, and at the end when formatting.
    T()->TraceGetStatus(1, false);
    T()->TraceReadSector(1, false, 1);
    T()->TraceReadSector(2, true, 720);
    T()->TraceWriteSector(3, false, 4);
    T()->TraceWriteVerifySector(4, true, 5);
    T()->TraceFormatDisk(5, false);
    T()->TraceFormatEnhanced(6, true);
    T()->TraceGetSpeedByte(7);
    T()->TraceApeTime(8);
    T()->TraceGetSioCode(1);
    T()->TraceGetSioCodeLength(1);
    T()->TraceReadVestrixSector(1, 44);
    T()->TracePrinterGetStatus();
    T()->TracePrinterWriteData();
    T()->TraceRemoteControlCommand();
    T()->TraceRemoteControlStatus();
    T()->TraceRemoteControlResult(3);
    EXPECT_EQ(sink.Contents(),
              "D1: get status\n"
              "D1: read sector 1\n"
              "D2: read sector XF551 720\n"
              "D3: write sector 4\n"
              "D4: write (and verify) XF551 sector 5\n"
              "D5: format disk\n"
              "D6: format enhanced density XF551\n"
              "D7: get speed byte\n"
              "D8: apetime\n"
              "D1: get SIO code\n"
              "D1: get SIO code length\n"
              "D1: read Vestrix sector 44\n"
              "P: get status\n"
              "P: write data\n"
              "remote control command\n"
              "remote control status\n"
              "read remote control result 3\n");
}

TEST(SIOTracer, AtpDelayLeavesEmptyLine)
{
    FileSink sink(SIOTracer::eTraceAtpDelays);
    T()->TraceAtpDelay(500000);
    // Two newlines end the entry, so an empty line follows it.
    EXPECT_EQ(sink.Contents(), "ATP delay: 500000\n\n");
}

TEST(SIOTracer, PercentAndLongTexts)
{
    FileSink sink(SIOTracer::eTraceMessages | SIOTracer::eTracePrinter);
    // The format is expanded only once: the %d inside the argument has to arrive as plain text, as
    // a second expansion would look for an argument that was not passed.
    T()->TraceMessage(SIOTracer::eInfo, "%s", "100% done %d");
    std::string longText(2000, 'x');
    T()->TraceString(SIOTracer::eTracePrinter, "%s", longText.c_str());
    // The text of 2000 characters is cut to 1023, and the newline is still added after the cut.
    EXPECT_EQ(sink.Contents(), "100% done %d\n" + std::string(1023, 'x') + "\n");
}

TEST(FileTracer, OpensFileOrThrows)
{
    EXPECT_THROW(FileTracer("/nonexistent-dir/trace.txt"), FileOpenError);
    try {
        FileTracer t("/nonexistent-dir/trace.txt");
    } catch (ErrorObject& e) {
        EXPECT_STREQ(e.GetMessage(), "error opening /nonexistent-dir/trace.txt");
    }
    // A writable array, because mkstemp replaces the X characters in place.
    char name[] = "/tmp/mvx-trace-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The block drops the last reference to the tracer before the file is opened for reading,
        // so its output has to be in the file by then.
        RCPtr<AbstractTracer> t(new FileTracer(name));
        T()->AddTracer(t);
        T()->SetTraceLevel(SIOTracer::eTraceMessages, true, t);
        T()->TraceMessage(SIOTracer::eError, "disk full");
        T()->RemoveTracer(t);
    }
    FILE* f = std::fopen(name, "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    unlink(name);
    EXPECT_EQ(std::string(buf, n), "Error: disk full\n");
}

} // namespace
