#pragma once

#include <cstdint>
#include <string>

// One shell command ("/bin/sh -c command") running as a child process, fed
// through a pipe to its standard input and read through a pipe from its
// standard output and standard error together. Reads are non-blocking unless
// asked otherwise so that the bus keeps being served; a watchdog alarm can kill
// a child that does not finish. The child runs in its own process group with
// normal scheduling, without root rights and with no descriptor of ours open
// beyond the two pipes. Not reference counted: created with new, deleted by its
// user. Use: construct; WriteData / ReadLine; Close; optionally SetTimeout and
// blocking ReadLine until false; Exit once; SetTimeout(0) if armed; delete.
class Coprocess {
public:
    // Starts the command. closeList names descriptors that must not survive in
    // the child (every descriptor above 2 is closed there in any case). Throws
    // ErrorObject "cannot create pipe", "cannot fork" or "cannot open write pipe".
    Coprocess(const char* command, const int* closeList = nullptr, int closeCount = 0);
    // Closes and reaps a child still running, under the watchdog if none is armed.
    ~Coprocess();

    Coprocess(const Coprocess&) = delete;
    Coprocess& operator=(const Coprocess&) = delete;

    // Closes the child's standard input so that it sees end of file.
    bool Close();

    // Closes the read side and waits for the child; stores the raw wait status
    // when status is not null and the wait succeeded.
    bool Exit(int* status = nullptr);

    // Writes all bytes. Waits at most cWriteTimeoutMs for a child that does not
    // read; false if the bytes could not all be delivered (also when the child
    // has gone). A length of 0 is only a warning.
    bool WriteData(const uint8_t* data, int length);

    // Hands out the next output line without its newline, zero-terminated in
    // buffer (size > 1); a longer line comes in pieces of size - 1 bytes, and a
    // partial line only at end of output or when the read buffer is full.
    // Non-blocking: false when no whole line is there yet (and at the end of the
    // output, which IsOutputEnded then tells). Blocking: waits for a
    // line or the end of the output; false at the end (or once the watchdog fired).
    bool ReadLine(char* buffer, int size, int& length, bool blocking = false);

    // seconds >= 1 arms the one process-wide watchdog for this child: when it
    // fires, the child's process group gets SIGKILL. seconds < 1 disarms it.
    void SetTimeout(int seconds);

    // For a caller that reads as the output comes (ReadLine without blocking)
    // and never waits: the descriptor to watch for more output, whether the
    // output has ended, a reap that does not wait (true once the child has
    // ended, as Exit), and the end of the child's whole process group.
    int GetReadFd() const { return fReadFd; }
    bool IsOutputEnded() const { return fEndOfFile; }
    bool TryExit(int* status = nullptr);
    void Kill();

    // What a raw wait status says, as the remote control reports it: empty
    // for a clean exit; resultLine tells whether it belongs in the result
    // (a signal) or only in the trace (an exit code).
    static std::string DescribeExit(int status, bool& resultLine);

    // Longest wait for a child that does not take its input.
    static constexpr int cWriteTimeoutMs = 2000;

private:
    enum { cReadBufferSize = 1024 };

    bool TakeLine(char* buffer, int size, int& length);

    uint8_t fReadBuffer[cReadBufferSize];
    int fReadBufferFill = 0;
    int fPid = -1;
    int fWriteFd = -1;
    int fReadFd = -1;
    bool fRunning = false;
    bool fEndOfFile = false;
};
