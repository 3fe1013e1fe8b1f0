#include "tools/TrackifyMain.h"

#include "core/PrintableText.h"
#include "core/SIOTracer.h"
#include "dos/HostFileImage.h"
#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "image/ImageFileName.h"
#include "tools/ToolTracerScope.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

const char cUsage[] = "usage: trackify in-file out-file\n";

const char* const cHelpText[] = {
    "Converts a disk image between the sector and the timed formats; each format",
    "follows from its name (letter case ignored, each also as .gz).",
    "in-file   a sector image (.atr .xfd .dcm .di) of a 90k or 130k disk, any other",
    "          file wrapped into a 130k DOS 2.5 disk, or a timed image (.atp .atx)",
    "out-file  .atp or .atx: the timed image of a standard disk holding the",
    "          sectors of in-file, or the timed in-file in that timed format;",
    "          .atr .xfd .dcm .di: the sector image of the timed in-file, each",
    "          sector from its first good copy; every sector whose copy",
    "          protection the sector image loses (no good copy, weak data, a",
    "          duplicate ID) is named on standard error",
    "exit status: 0 converted, 1 failed or copy protection lost",
};

// True when both names lead to one existing file (also through links).
bool SameFile(const char* a, const char* b)
{
    // An output that does not exist yet makes the second stat fail, so it counts as a different
    // file. Inode numbers are unique only within one device, hence both are compared.
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Prints a message about an image file: what (a format name) and the name,
// its control bytes escaped.
void PrintWithName(const char* format, const char* what, const char* name)
{
    std::printf(format, what, PrintableText::Escape(name).c_str());
}

void PrintReadFailure(const char* name)
{
    std::printf("reading input file \"%s\" failed\n", PrintableText::Escape(name).c_str());
}

// The input as a timed image: ATP and ATX as they are, sector images converted.
RCPtr<AtpImage> LoadTimedImage(const char* input, const char* format)
{
    if (IsTimedImageFileName(input)) {
        RCPtr<AtpImage> image(new AtpImage(AtpImage::cStandardTracks));
        if (!image->ReadImageFromFile(input)) {
            PrintReadFailure(input);
            return RCPtr<AtpImage>();
        }
        return image;
    }
    RCPtr<AtrMemoryImage> source(new HostFileImage);
    if (!source->ReadImageFromFile(input)) {
        PrintReadFailure(input);
        return RCPtr<AtpImage>();
    }
    RCPtr<AtpImage> atp = CreateAtpImageFromAtrImage(source, format);
    if (atp.IsNull()) {
        std::printf("can not convert disk image into %s format\n", format);
    }
    return atp;
}

// The format a sector image name is written in.
const char* SectorFormatName(const char* name)
{
    static const char* const cNames[] = {"ATR", "XFD", "DCM", "DI"};
    const unsigned type = GetImageTypeFromFilename(name) / 2;
    return type < 4 ? cNames[type] : "sector";
}

// A timed image written as a sector image: 1 when it failed or when sectors
// lost what only the timed image could hold.
int WriteSectorImage(const char* input, const char* output)
{
    RCPtr<AtpImage> timed(new AtpImage(AtpImage::cStandardTracks));
    if (!timed->ReadImageFromFile(input)) {
        PrintReadFailure(input);
        return 1;
    }
    unsigned lost = 0;
    RCPtr<AtrMemoryImage> sectors = CreateAtrImageFromAtpImage(timed, lost);
    const char* format = SectorFormatName(output);
    if (sectors.IsNull()) {
        std::printf("can not convert timed image into %s format\n", format);
        return 1;
    }
    if (!sectors->WriteImageToFile(output)) {
        PrintWithName("error writing %s image to \"%s\"\n", format, output);
        return 1;
    }
    if (lost) {
        std::printf("wrote %s image \"%s\" without what the timed image held for %u sectors\n", format,
                    PrintableText::Escape(output).c_str(), lost);
        return 1;
    }
    PrintWithName("successfully wrote %s image \"%s\"\n", format, output);
    return 0;
}

} // namespace

void print_trackify_help()
{
    std::fputs(cUsage, stdout);
    for (const char* line : cHelpText) {
        std::printf("%s\n", line);
    }
}

int trackify_main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs(cUsage, stdout);
        return 1;
    }
    ToolTracerScope tracing;
    SIOTracer* tracer = SIOTracer::GetInstance();
    const char* input = argv[1];
    const char* output = argv[2];
    if (!CheckWritableImageFileName(output)) {
        return 1;
    }
    if (!IsTimedImageFileName(output) && !IsTimedImageFileName(input)) {
        tracer->TraceMessage(SIOTracer::eError,
                             "trackify converts to or from timed images: \"%s\" and \"%s\" are both sector image "
                             "names (one of them must end in .atp or .atx)",
                             input, output);
        return 1;
    }
    if (SameFile(input, output)) {
        tracer->TraceMessage(SIOTracer::eError, "input and output are the same file \"%s\"", output);
        return 1;
    }
    if (!IsTimedImageFileName(output)) {
        return WriteSectorImage(input, output);
    }
    const char* format = IsAtxFileName(output) ? "ATX" : "ATP";
    RCPtr<AtpImage> atp = LoadTimedImage(input, format);
    if (atp.IsNull()) {
        return 1;
    }
    if (!atp->WriteImageToFile(output)) {
        PrintWithName("error writing %s image to \"%s\"\n", format, output);
        return 1;
    }
    PrintWithName("successfully wrote %s image \"%s\"\n", format, output);
    return 0;
}
