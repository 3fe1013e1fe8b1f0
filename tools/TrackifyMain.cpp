#include "tools/TrackifyMain.h"

#include "core/SIOTracer.h"
#include "dos/HostFileImage.h"
#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "image/ImageFileName.h"
#include "tools/ToolTracerScope.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

// True when both names lead to one existing file (also through links).
bool SameFile(const char* a, const char* b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The input as a timed image: ATP and ATX as they are, sector images converted.
RCPtr<AtpImage> LoadTimedImage(const char* input)
{
    if (IsTimedImageFileName(input)) {
        RCPtr<AtpImage> image(new AtpImage(AtpImage::cStandardTracks));
        if (!image->ReadImageFromFile(input)) {
            std::printf("reading input file \"%s\" failed\n", input);
            return RCPtr<AtpImage>();
        }
        return image;
    }
    RCPtr<AtrMemoryImage> source(new HostFileImage);
    if (!source->ReadImageFromFile(input)) {
        std::printf("reading input file \"%s\" failed\n", input);
        return RCPtr<AtpImage>();
    }
    RCPtr<AtpImage> atp = CreateAtpImageFromAtrImage(source);
    if (atp.IsNull()) {
        std::printf("can not convert disk image into ATP format\n");
    }
    return atp;
}

} // namespace

void print_trackify_help() { std::printf("usage: trackify in-file out-file\n"); }

int trackify_main(int argc, char** argv)
{
    if (argc != 3) {
        print_trackify_help();
        return 1;
    }
    ToolTracerScope tracing;
    SIOTracer* tracer = SIOTracer::GetInstance();
    const char* input = argv[1];
    const char* output = argv[2];
    if (!CheckWritableImageFileName(output)) {
        return 1;
    }
    if (!IsTimedImageFileName(output)) {
        tracer->TraceMessage(SIOTracer::eError, "trackify writes timed images only: \"%s\" is not an .atp or .atx name",
                             output);
        return 1;
    }
    if (SameFile(input, output)) {
        tracer->TraceMessage(SIOTracer::eError, "input and output are the same file \"%s\"", output);
        return 1;
    }
    RCPtr<AtpImage> atp = LoadTimedImage(input);
    if (atp.IsNull()) {
        return 1;
    }
    const char* format = IsAtxFileName(output) ? "ATX" : "ATP";
    if (!atp->WriteImageToFile(output)) {
        std::printf("error writing %s image to \"%s\"\n", format, output);
        return 1;
    }
    std::printf("successfully wrote %s image \"%s\"\n", format, output);
    return 0;
}
