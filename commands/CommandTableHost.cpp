// The host commands of the remote-control language: the current directory,
// its listing and shell commands.
#include "commands/CommandTable.h"

#include "core/Directory.h"
#include "core/ErrorObject.h"
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "sio/Coprocess.h"
#include "sio/SIOWrapper.h"

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int cShellLineSize = 1024;

} // namespace

bool CommandTable::ChangeDirectory(const char* p)
{
    if (*p == 0) {
        AddUsage();
        return false;
    }
    if (chdir(p) != 0) {
        AddLine("chdir failed");
    }
    ShowDirectory();
    return true;
}

bool CommandTable::ListDirectory(const char* p)
{
    RCPtr<Directory> directory(new Directory);
    if (directory->Read(*p ? p : ".", true, true) < 0) {
        AddLine("error getting directory listing");
        return true;
    }
    for (unsigned i = 0; i < directory->GetCount(); i++) {
        AddLine(directory->GetEntry(i)->fName);
    }
    return true;
}

bool CommandTable::RunShellCommand(const char* p)
{
    if (*p == 0) {
        AddUsage();
        return false;
    }
    // The control socket collects the output while the bus is served.
    if (fSink->StartShell(p, fShellTimeout)) {
        return true;
    }
    // The bus stays the server's: the child does not inherit the device.
    const RCPtr<SIOWrapper> wrapper = fDeviceManager->GetSIOWrapper();
    const int deviceFd = wrapper.IsNotNull() ? wrapper->GetDeviceFileNo() : -1;
    Coprocess* process = nullptr;
    try {
        process = new Coprocess(p, &deviceFd, deviceFd >= 0 ? 1 : 0);
    } catch (const ErrorObject& e) {
        AddLine(e.GetMessage());
        return false;
    }

    char line[cShellLineSize];
    int length = 0;
    while (process->ReadLine(line, sizeof(line), length, false)) {
        fTracer->TraceMessage(SIOTracer::eInfo, "response: %s", line);
        AddLine(line);
    }
    if (!process->Close()) {
        fTracer->TraceMessage(SIOTracer::eError, "closing remote control shell command failed");
        AddLine("error closing shell command");
    }
    process->SetTimeout(fShellTimeout);
    while (process->ReadLine(line, sizeof(line), length, true)) {
        AddLine(line);
    }
    int status = 0;
    const bool exited = process->Exit(&status);
    if (!exited) {
        fTracer->TraceMessage(SIOTracer::eError, "exiting remote control shell command failed");
        AddLine("error exiting shell command");
    }
    process->SetTimeout(0);
    delete process;

    if (exited) {
        bool resultLine = false;
        const std::string text = Coprocess::DescribeExit(status, resultLine);
        if (!text.empty()) {
            if (resultLine) {
                AddLine(text);
            }
            fTracer->TraceMessage(SIOTracer::eWarning, "remote command: %s", text.c_str());
        }
    }
    return true;
}
