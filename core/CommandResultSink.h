#pragma once

#include <cstddef>

// Where the result of a remote-control command goes, one line at a time: the
// Atari's result buffer, a control-socket answer, a web page. Each caller
// brings its own sink; the commands only ever hand over whole lines.
class CommandResultSink {
public:
    // A result stops growing at this many bytes, each line counted with one
    // byte for its end: a line that would pass the limit is dropped whole, so
    // a result never ends inside a line and a runaway command cannot exhaust
    // the server's memory.
    static constexpr size_t cMaxLength = 16u * 1024 * 1024;

    // Appends one line (text without its end), dropped when it does not fit.
    virtual void AddLine(const char* text) = 0;
    // A sink that collects a shell command's output while the server goes on
    // serving the bus (the control socket) starts the command here and
    // completes the result once it has ended, within timeoutSeconds; false:
    // the caller runs it to its end at once.
    virtual bool StartShell(const char* command, int timeoutSeconds)
    {
        (void)command;
        (void)timeoutSeconds;
        return false;
    }

    // Whether a line of lineLength bytes still fits behind used bytes (used
    // never exceeds cMaxLength when every line went through this test).
    static bool LineFits(size_t used, size_t lineLength) { return lineLength < cMaxLength - used; }

protected:
    ~CommandResultSink() = default;
};
