#include "control/ShellJob.h"

#include "core/CommandResultSink.h"
#include "core/SIOTracer.h"
#include "sio/Coprocess.h"

#include <unistd.h>

#include <cstring>

namespace {

// Lines taken per call: the bus gets its turn between two batches.
constexpr int cLinesPerRead = 256;
constexpr int cLineSize = 1024;
constexpr int cExitWaitMs = 20;

} // namespace

ShellJob::ShellJob(const char* command, int timeoutSeconds, uint64_t now)
    : fProcess(new Coprocess(command)), fDeadline(now + uint64_t(timeoutSeconds > 0 ? timeoutSeconds : 1) * 1000000)
{
    // Nothing to feed it: the command sees the end of its input at once.
    fProcess->Close();
}

ShellJob::~ShellJob()
{
    if (!fDone) {
        fProcess->Kill();
    }
}

int ShellJob::GetOutputFd() const
{
    return fDone || fProcess->IsOutputEnded() ? -1 : fProcess->GetReadFd();
}

void ShellJob::Read()
{
    if (fDone) {
        return;
    }
    char line[cLineSize];
    int length = 0;
    for (int i = 0; i < cLinesPerRead && fProcess->ReadLine(line, sizeof(line), length, false); i++) {
        AddLine(line);
    }
}

bool ShellJob::Check(uint64_t now)
{
    if (fDone) {
        return true;
    }
    if (!fKilled && now >= fDeadline) {
        fProcess->Kill();
        fKilled = true;
    }
    // A command that closed its output may still run; it is reaped once it ended.
    if (!fProcess->IsOutputEnded() && !fKilled) {
        return false;
    }
    // The child closes its output as it exits: a moment's wait (bounded, far
    // below a frame's patience) saves the next check's delay.
    int status = 0;
    bool ended = fProcess->TryExit(&status);
    for (int i = 0; !ended && i < cExitWaitMs; i++) {
        usleep(1000);
        ended = fProcess->TryExit(&status);
    }
    if (!ended) {
        return false;
    }
    fDone = true;
    bool resultLine = false;
    const std::string text = Coprocess::DescribeExit(status, resultLine);
    if (!text.empty()) {
        if (resultLine) {
            AddLine(text.c_str());
        }
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning, "remote command: %s", text.c_str());
    }
    return true;
}

void ShellJob::AddLine(const char* text)
{
    const size_t length = std::strlen(text);
    if (!CommandResultSink::LineFits(fUsed, length)) {
        return;
    }
    fLines.append(text, length);
    fLines += '\n';
    fUsed += length + 1;
}
