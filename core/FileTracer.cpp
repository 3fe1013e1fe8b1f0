#include "core/FileTracer.h"

#include "core/ErrorObject.h"
#include "core/PrintableText.h"

#include <sys/time.h>

#include <cstring>
#include <ctime>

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
    // Messages carry host and Atari names: a name must not be able to move the
    // cursor or fake a line. A message's own final line ends stay.
    PrintableText::Write(fStream, text, std::strlen(text), true);
}

void FileTracer::Flush()
{
    std::fflush(fStream);
}

void FileTracer::BeginEntry()
{
    if (!fTimeStamps) {
        return;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    char stamp[48];
    const time_t seconds = now.tv_sec;
    if (!localtime_r(&seconds, &local) || std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return;
    }
    std::fprintf(fStream, "%s.%03d ", stamp, static_cast<int>(now.tv_usec / 1000));
}

void FileTracer::EndEntry()
{
    std::fputc('\n', fStream);
}
