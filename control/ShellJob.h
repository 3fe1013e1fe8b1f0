#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Coprocess;

// A shell command from the control socket that runs while the bus is served:
// its owner hands it the bits of time between frames (Read when its output
// descriptor is readable, Check now and then), and the result lines are
// complete once the command has ended or been killed at its deadline. Output
// beyond the result limit is read and dropped, so a runaway command costs
// neither memory nor the bus.
class ShellJob {
public:
    // Starts the command; timeoutSeconds from now it is killed with its whole
    // process group. Throws ErrorObject when it cannot be started.
    ShellJob(const char* command, int timeoutSeconds, uint64_t now);
    // Kills a command still running.
    ~ShellJob();

    ShellJob(const ShellJob&) = delete;
    ShellJob& operator=(const ShellJob&) = delete;

    // The descriptor to watch for output; -1 once the output has ended.
    int GetOutputFd() const;
    // Takes what output there is, a bounded amount per call.
    void Read();
    // Kills the command past its deadline and reaps it once it has ended.
    // True when it is done: then the lines are complete.
    bool Check(uint64_t now);
    // The output lines, each ended by a newline, and the end of a killed or
    // signalled command.
    const std::string& GetLines() const { return fLines; }

private:
    void AddLine(const char* text);

    std::unique_ptr<Coprocess> fProcess;
    uint64_t fDeadline;
    bool fKilled = false;
    bool fDone = false;
    std::string fLines;
    size_t fUsed = 0;
};
