#include "sio/PrinterHandler.h"

#include "core/ErrorObject.h"
#include "core/MiscUtils.h"
#include "sio/SIOManager.h"
#include "support/FakeBus.h"
#include "support/CairoStatics.h"
#include "support/PdfProbe.h"
#include "support/RecordingTracer.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Used both to register the handler and to address the queued frames, which have to agree for a
// frame to reach it.
constexpr uint8_t cPrinter = 0x40;

// "x" becomes 0x78, 0x9B and 38 spaces. Longer text is cut at 40 bytes, and with exactly 40
// characters it is the end of line that is lost.
std::vector<uint8_t> Line(const std::string& text, bool endOfLine = true)
{
    std::vector<uint8_t> frame(text.begin(), text.end());
    if (endOfLine) {
        frame.push_back(0x9B);
    }
    // Filler after the end of line, as the Atari leaves it.
    while (frame.size() < 40) {
        frame.push_back(0x20);
    }
    frame.resize(40);
    return frame;
}

long Count(const std::vector<std::string>& lines, const std::string& line)
{
    return std::count(lines.begin(), lines.end(), line);
}

class PrinterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MiscUtils::drop_root_privileges(); }

    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-printer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        // The fixture keeps its own reference to the bus, because the tests queue events and read
        // answers on it directly.
        fBus = new FakeBus;
        fWrapper = new SIOWrapper("/dev/fake-sio", fBus.GetRawPointer());
        fManager = new SIOManager(fWrapper);
    }
    void TearDown() override
    {
        // Released in the reverse order of construction, the manager before the wrapper it was
        // built on, and both before the directory is deleted.
        fManager = nullptr;
        fWrapper = nullptr;
        std::string command = "rm -rf '" + fDir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    // The caller's reference exists beside the manager's registration. A test that wants the
    // handler destroyed has to give up both.
    RCPtr<PrinterHandler> Install(const std::string& target, PrinterHandler::EEOLConversion conversion)
    {
        RCPtr<PrinterHandler> printer(new PrinterHandler(target.c_str(), conversion));
        EXPECT_TRUE(fManager->RegisterHandler(cPrinter, printer));
        return printer;
    }

    // Runs the server loop over the queued events until they are used up.
    void Serve() { EXPECT_EQ(fManager->DoServerLoop(fBus->fFd), 0); }

    // The command frame has to be queued before the line, as the data follows the command on the
    // bus. Several lines may be queued before one Serve.
    void Print(const std::vector<uint8_t>& line)
    {
        fBus->Frame(cPrinter, 'W');
        fBus->Queue(line);
    }

    std::string fDir;
    RCPtr<FakeBus> fBus;
    RCPtr<SIOWrapper> fWrapper;
    RCPtr<SIOManager> fManager;
};

TEST_F(PrinterTest, StatusIsFourZeroBytesAlsoAfterAnOutputError)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceIndications);
    // /dev/full can be opened but fails writes as a full disk would, so the install succeeds and
    // the error appears with the first line.
    RCPtr<PrinterHandler> printer = Install("/dev/full", PrinterHandler::eEOLLF);
    Print(Line("LOST"));
    Serve();
    // The line is written out with its frame, so the Atari hears of the failure.
    EXPECT_EQ(fBus->fAnswers, (std::vector<std::string>{"ACK", "ERROR"}));
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterError);
    EXPECT_EQ(rec->fIndications, std::vector<std::string>{"printer"});
    // The idle tick must not clear the error.
    printer->ProcessDelayedTasks(true);
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterError);

    fBus->fAnswers.clear();
    fBus->Frame(cPrinter, 'S');
    fBus->Frame(cPrinter, 'X');
    Serve();
    // The first three answers belong to 'S'. The unknown command 'X' gets just a NAK and no data,
    // hence the single block sent. Its zeros show that the output error is not passed on in the
    // status bytes.
    EXPECT_EQ(fBus->fAnswers, (std::vector<std::string>{"ACK", "COMPLETE", "DATA", "NAK"}));
    ASSERT_EQ(fBus->fSent.size(), 1u);
    EXPECT_EQ(fBus->fSent[0], (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(PrinterTest, LinesReachTheFileAtOnceAndALaterGoodWriteClearsTheError)
{
    const std::string file = fDir + "/out.txt";
    RCPtr<PrinterHandler> printer = Install(file, PrinterHandler::eEOLLF);
    Print(Line("ONE"));
    Serve();
    EXPECT_EQ(ReadFile(file), "ONE\n");
    EXPECT_EQ(printer->GetSentToCommand(), nullptr); // the file is the output

    // A file size limit makes the next line fail the way a full disk does.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore = {};
    struct sigaction oldAction = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldAction);
    struct rlimit small = old;
    small.rlim_cur = 5;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    fBus->fAnswers.clear();
    Print(Line("TWO"));
    Serve();
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &oldAction, nullptr);
    EXPECT_EQ(fBus->fAnswers, (std::vector<std::string>{"ACK", "ERROR"}));
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterError);

    fBus->fAnswers.clear();
    Print(Line("THREE"));
    Serve();
    EXPECT_EQ(fBus->fAnswers, (std::vector<std::string>{"ACK", "COMPLETE"}));
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterIdle);
    EXPECT_EQ(ReadFile(file).substr(ReadFile(file).size() - 6), "THREE\n");
}

TEST_F(PrinterTest, TargetsThatAreRefused)
{
    struct Case {
        std::string target;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"|", "PrinterHandler: missing command"},
        {fDir + "/missing/out.txt", "error creating " + fDir + "/missing/out.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        try {
            // The constructor itself refuses the target by throwing. Without the failure on the
            // next line, an accepted target would pass unnoticed.
            PrinterHandler printer(c.target.c_str(), PrinterHandler::eEOLRaw);
            ADD_FAILURE() << "target accepted";
        } catch (const ErrorObject& e) {
            EXPECT_EQ(std::string(e.GetMessage()), c.message);
        }
    }
}

TEST_F(PrinterTest, CommandJobRunsFromTheFirstLineToTheIdleTick)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages | SIOTracer::eTracePrinter | SIOTracer::eTraceIndications);
    RCPtr<PrinterHandler> printer = Install("|tr a-z A-Z", PrinterHandler::eEOLLF);
    EXPECT_STREQ(printer->GetFilename(), "|tr a-z A-Z");
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterIdle);

    Print(Line("hello"));
    Print(Line("world"));
    Serve();
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterRunning);
    EXPECT_EQ(fBus->fAnswers, (std::vector<std::string>{"ACK", "COMPLETE", "ACK", "COMPLETE"}));
    EXPECT_EQ(Count(rec->Lines(), "[printer] spawned process \"tr a-z A-Z\""), 1);
    EXPECT_EQ(rec->fIndications, std::vector<std::string>{"printer"});

    fBus->Idle();
    Serve();
    EXPECT_EQ(fBus->fIdleTicks, 1);
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterIdle);
    EXPECT_EQ(rec->fIndications, (std::vector<std::string>{"printer", "printer"}));
    const std::vector<std::string> lines = rec->Lines();
    const auto flushing = std::find(lines.begin(), lines.end(), "[printer] flushing pending printer data");
    ASSERT_NE(flushing, lines.end());
    EXPECT_TRUE(Contains(std::vector<std::string>(flushing, lines.end()), "[printer process] HELLO"));
    EXPECT_TRUE(Contains(std::vector<std::string>(flushing, lines.end()), "[printer process] WORLD"));

    // A tick without a job changes nothing; the next line starts a new job.
    fBus->Idle();
    Print(Line("again"));
    fBus->Idle();
    Serve();
    EXPECT_EQ(Count(rec->Lines(), "[printer] spawned process \"tr a-z A-Z\""), 2);
    EXPECT_TRUE(Contains(rec->Lines(), "[printer process] AGAIN"));
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterIdle);
    // What went to the command is kept across its jobs, as it was sent.
    ASSERT_NE(printer->GetSentToCommand(), nullptr);
    EXPECT_EQ(printer->GetSentToCommand()->CopyFrom(0), "hello\nworld\nagain\n");
}

TEST_F(PrinterTest, NonZeroExitOfThePrintCommandIsAWarning)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    RCPtr<PrinterHandler> printer = Install("|cat >/dev/null; exit 1", PrinterHandler::eEOLRaw);
    Print(Line("x"));
    fBus->Idle();
    Serve();
    // This is the raw wait status, with the exit code in the upper byte: 1 * 256 = 256. A failed
    // command still leaves the printer idle, not in error.
    EXPECT_TRUE(Contains(rec->Lines(), "Warning: printer process exited with status 256"));
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterIdle);
}

TEST_F(PrinterTest, HangingPrintCommandIsKilledWhenTheJobEnds)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    RCPtr<PrinterHandler> printer = Install("|sleep 60", PrinterHandler::eEOLRaw);
    // sleep does not read its input, so closing the pipe would not end it. The short timeout
    // spares the test the full 60, and status 9 is the raw wait status of a process ended by
    // SIGKILL.
    printer->SetJobTimeout(1);
    Print(Line("x"));
    fBus->Idle();
    Serve();
    EXPECT_TRUE(Contains(rec->Lines(), "Warning: printer process exited with status 9"));
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterIdle);
}

TEST_F(PrinterTest, RemovingThePrinterEndsARunningJob)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    const std::string out = fDir + "/job.txt";
    const std::string command = "|cat > '" + out + "'; echo finished";
    RCPtr<PrinterHandler> printer = Install(command, PrinterHandler::eEOLLF);
    Print(Line("page one"));
    Serve();
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterRunning);
    // With both references gone the handler is destroyed. The file is read right afterwards
    // without polling, so the removal has to wait for the command, and "finished" can appear only
    // after cat has seen the end of its input.
    printer = nullptr;
    fManager->UnregisterHandler(cPrinter);
    EXPECT_EQ(ReadFile(out), "page one\n");
    EXPECT_TRUE(Contains(rec->Lines(), "[printer process] finished"));
}

TEST_F(PrinterTest, PrintCommandDoesNotInheritTheDriver)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    const int fd = fWrapper->GetDeviceFileNo();
    // Descriptors 0 to 2 are the standard streams, which the command has in any case, so a number
    // in that range would prove nothing.
    ASSERT_GT(fd, 2);
    // $$ is the shell's own process id, so the shell looks for the driver's descriptor number
    // among its own open files and prints "leaked" if it is there.
    const std::string command =
        "|cat >/dev/null; if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo leaked; else echo closed; fi";
    RCPtr<PrinterHandler> printer = Install(command, PrinterHandler::eEOLLF);
    Print(Line("x"));
    fBus->Idle();
    Serve();
    EXPECT_TRUE(Contains(rec->Lines(), "[printer process] closed"));
}


// A record of length bytes: the text, an end of line and blank filler.
std::vector<uint8_t> Record(const std::string& text, size_t length)
{
    std::vector<uint8_t> record(text.begin(), text.end());
    record.push_back(0x9B);
    record.resize(length, 0x20);
    return record;
}

// Runs the printer's background work the way the server loop does between
// frames; the number of steps it took.
int RunBackground(PrinterHandler& printer)
{
    int steps = 0;
    while (printer.HasBackgroundWork() && steps < 10000) {
        printer.DoBackgroundWork();
        steps++;
    }
    return steps;
}

TEST_F(PrinterTest, ModelTakesRecordsOfTheAux1LengthAndPrintsThemBetweenFrames)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceIndications);
    const std::string file = fDir + "/out.txt";
    RCPtr<PrinterHandler> printer(new PrinterHandler(PrinterModels::eText, file.c_str()));
    ASSERT_TRUE(fManager->RegisterHandler(cPrinter, printer));
    EXPECT_STREQ(printer->GetModelName(), "text");
    EXPECT_EQ(std::string(printer->GetFilename()), file);
    const struct {
        uint8_t fCommand;
        uint8_t fAux1;
        const char* fText;
        size_t fLength;
    } records[] = {{'W', 'N', "NORMAL", 40}, {'W', 'S', "SIDEWAYS", 29}, {'W', 'D', "DOUBLE", 20},
                   {'W', 0, "OTHER", 40},    {'P', 'L', "PUT", 40}};
    for (const auto& record : records) {
        fBus->Frame(cPrinter, record.fCommand, record.fAux1);
        fBus->Queue(Record(record.fText, record.fLength));
    }
    Serve();
    EXPECT_EQ(fBus->fAnswers, (std::vector<std::string>{"ACK", "COMPLETE", "ACK", "COMPLETE", "ACK", "COMPLETE",
                                                         "ACK", "COMPLETE", "ACK", "COMPLETE"}));
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterRunning);
    EXPECT_EQ(rec->fIndications, std::vector<std::string>{"printer"});
    // Answered from the spool: nothing is printed on the bus path.
    EXPECT_TRUE(printer->HasBackgroundWork());
    EXPECT_EQ(RunBackground(*printer), 5);
    EXPECT_NE(access(file.c_str(), F_OK), 0);

    // The idle tick ends the job; its end and the document's writing are steps too.
    fBus->Idle();
    Serve();
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterRunning);
    EXPECT_EQ(RunBackground(*printer), 2);
    EXPECT_EQ(ReadFile(file), "NORMAL\nSIDEWAYS\nDOUBLE\nOTHER\nPUT\n");
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterIdle);
    EXPECT_EQ(rec->fIndications, (std::vector<std::string>{"printer", "printer"}));

    // Status as for every target; an unknown command is refused.
    fBus->fAnswers.clear();
    fBus->Frame(cPrinter, 'S');
    fBus->Frame(cPrinter, 'X');
    Serve();
    EXPECT_EQ(fBus->fAnswers, (std::vector<std::string>{"ACK", "COMPLETE", "DATA", "NAK"}));
}

TEST_F(PrinterTest, FlushPrintsTheSpoolAndWritesTheDocumentAtOnceAndAPutNeedsAModel)
{
    const std::string pdf = fDir + "/listing.pdf";
    RCPtr<PrinterHandler> printer(new PrinterHandler(PrinterModels::e1025, pdf.c_str()));
    ASSERT_TRUE(fManager->RegisterHandler(cPrinter, printer));
    for (int line = 1; line <= 70; line++) {
        Print(Record(std::to_string(line * 10) + " PRINT", 40));
    }
    Serve();
    printer->ProcessDelayedTasks(true);
    EXPECT_FALSE(printer->HasBackgroundWork());
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterIdle);
    const PdfProbe::Info info = PdfProbe::GetInfo(pdf);
    EXPECT_TRUE(info.fValid);
    EXPECT_EQ(info.fPages, 2);
    const std::vector<PdfProbe::Word> words = PdfProbe::Words(pdf);
    EXPECT_EQ(PdfProbe::Find(words, "700").fPage, 2);

    const std::string text = fDir + "/plain.txt";
    fManager->UnregisterHandler(cPrinter);
    RCPtr<PrinterHandler> plain = Install(text, PrinterHandler::eEOLLF);
    fBus->fAnswers.clear();
    fBus->Frame(cPrinter, 'P');
    Serve();
    EXPECT_EQ(fBus->fAnswers, std::vector<std::string>{"NAK"});
    EXPECT_FALSE(plain->HasBackgroundWork());
}

TEST_F(PrinterTest, ADocumentThatCannotBeWrittenIsAnErrorOnTheScreen)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    const std::string pdf = fDir + "/folder.pdf";
    ASSERT_EQ(mkdir(pdf.c_str(), 0755), 0);
    RCPtr<PrinterHandler> printer(new PrinterHandler(PrinterModels::e1027, pdf.c_str()));
    ASSERT_TRUE(fManager->RegisterHandler(cPrinter, printer));
    Print(Record("LOST", 40));
    Serve();
    printer->ProcessDelayedTasks(true);
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterError);
    ASSERT_EQ(rec->Lines().size(), 1u);
    EXPECT_EQ(rec->Lines()[0].find("Error: cannot write printer document " + pdf), 0u) << rec->Lines()[0];
    // A printer refuses a document path its model cannot write.
    EXPECT_THROW(PrinterHandler(PrinterModels::e1027, (fDir + "/out.svg").c_str()), ErrorObject);
}

} // namespace
