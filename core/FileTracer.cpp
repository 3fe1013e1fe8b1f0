#include "core/FileTracer.h"

#include "core/ErrorObject.h"

#include <cstring>

FileTracer::FileTracer(const char* filename) : fOwnsStream(true), fStream(std::fopen(filename, "w"))
{
    if (!fStream) {
        throw FileOpenError(filename);
    }
}

FileTracer::FileTracer(FILE* stream) : fOwnsStream(false), fStream(stream) {}

FileTracer::~FileTracer()
{
    if (fOwnsStream && fStream) {
        std::fclose(fStream);
    }
}

void FileTracer::AddString(const char* text)
{
    std::fwrite(text, 1, std::strlen(text), fStream);
}

void FileTracer::Flush()
{
    std::fflush(fStream);
}

void FileTracer::EndEntry()
{
    std::fputc('\n', fStream);
}
