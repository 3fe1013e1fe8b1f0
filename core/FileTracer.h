#pragma once

#include "core/AbstractTracer.h"

#include <cstdio>

// A sink that writes each entry as one line to a stdio stream: standard error
// for the file tools, the trace file of the server's -o option.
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

protected:
    void EndEntry() override;

private:
    bool fOwnsStream;
    FILE* fStream;
};
