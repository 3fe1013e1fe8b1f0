#include "sio/PrinterHandler.h"

#include "core/ErrorObject.h"
#include "core/MiscUtils.h"
#include "sio/SIOManager.h"
#include "support/FakeBus.h"
#include "support/RecordingTracer.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint8_t cPrinter = 0x40;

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
        fBus = new FakeBus;
        fWrapper = new SIOWrapper("/dev/fake-sio", fBus.GetRawPointer());
        fManager = new SIOManager(fWrapper);
    }
    void TearDown() override
    {
        fManager = nullptr;
        fWrapper = nullptr;
        std::string command = "rm -rf '" + fDir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    RCPtr<PrinterHandler> Install(const std::string& target, PrinterHandler::EEOLConversion conversion)
    {
        RCPtr<PrinterHandler> printer(new PrinterHandler(target.c_str(), conversion));
        EXPECT_TRUE(fManager->RegisterHandler(cPrinter, printer));
        return printer;
    }

    // Runs the server loop over the queued events until they are used up.
    void Serve() { EXPECT_EQ(fManager->DoServerLoop(fBus->fFd), 0); }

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
    RCPtr<PrinterHandler> printer = Install("/dev/full", PrinterHandler::eEOLLF);
    Print(Line("LOST"));
    Serve();
    // The line is written out with its frame, so the Atari hears of the failure.
    EXPECT_EQ(fBus->fAnswers, (std::vector<std::string>{"ACK", "ERROR"}));
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterError);
    EXPECT_EQ(rec->fIndications, std::vector<std::string>{"printer"});
    printer->ProcessDelayedTasks(true);
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterError);

    fBus->fAnswers.clear();
    fBus->Frame(cPrinter, 'S');
    fBus->Frame(cPrinter, 'X');
    Serve();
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
}

TEST_F(PrinterTest, NonZeroExitOfThePrintCommandIsAWarning)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    RCPtr<PrinterHandler> printer = Install("|cat >/dev/null; exit 1", PrinterHandler::eEOLRaw);
    Print(Line("x"));
    fBus->Idle();
    Serve();
    EXPECT_TRUE(Contains(rec->Lines(), "Warning: printer process exited with status 256"));
    EXPECT_EQ(printer->GetRunningStatus(), PrinterHandler::ePrinterIdle);
}

TEST_F(PrinterTest, HangingPrintCommandIsKilledWhenTheJobEnds)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    RCPtr<PrinterHandler> printer = Install("|sleep 60", PrinterHandler::eEOLRaw);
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
    printer = nullptr;
    fManager->UnregisterHandler(cPrinter);
    EXPECT_EQ(ReadFile(out), "page one\n");
    EXPECT_TRUE(Contains(rec->Lines(), "[printer process] finished"));
}

TEST_F(PrinterTest, PrintCommandDoesNotInheritTheDriver)
{
    ScopedRecordingTracer rec(SIOTracer::eTraceMessages);
    const int fd = fWrapper->GetDeviceFileNo();
    ASSERT_GT(fd, 2);
    const std::string command =
        "|cat >/dev/null; if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo leaked; else echo closed; fi";
    RCPtr<PrinterHandler> printer = Install(command, PrinterHandler::eEOLLF);
    Print(Line("x"));
    fBus->Idle();
    Serve();
    EXPECT_TRUE(Contains(rec->Lines(), "[printer process] closed"));
}

} // namespace
