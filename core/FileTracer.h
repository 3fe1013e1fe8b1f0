#pragma once

#include "core/AbstractTracer.h"

#include <cstdio>

// A sink that writes each entry as one line to a stdio stream: standard error
// for the file tools and the server without a screen, the trace file of the
// server's -o option. Lines may start with a local time stamp, as logs do.
class FileTracer : public AbstractTracer {
public:
    // Opens (truncates) the file and owns it; throws FileOpenError if it cannot.
    explicit FileTracer(const char* filename);
    // Writes to an already open stream without taking ownership.
    explicit FileTracer(FILE* stream);
    ~FileTracer() override;

    FileTracer(const FileTracer&) = delete;
    FileTracer& operator=(const FileTracer&) = delete;

    // Writes the text unchanged; it is never used as a format.
    void AddString(const char* text) override;
    void Flush() override;

    // Starts every line with "YYYY-MM-DD HH:MM:SS.mmm ".
    void SetTimeStamps(bool on) { fTimeStamps = on; }

protected:
    void BeginEntry() override;
    void EndEntry() override;

private:
    bool fOwnsStream;
    FILE* fStream;
    bool fTimeStamps = false;
};
