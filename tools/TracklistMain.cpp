#include "tools/TracklistMain.h"

#include "core/PrintableText.h"
#include "core/SIOTracer.h"
#include "image/AtpImage.h"
#include "image/ImageFileName.h"
#include "tools/ToolTracerScope.h"

#include <cstdio>
#include <iostream>

namespace {

const char cUsage[] = "usage: tracklist atp-file\n";

const char* const cHelpText[] = {
    "Prints a timed image (ATP or ATX, each also as .gz) as indented text: the",
    "number of tracks and the write protection, then every track with its number",
    "and density and its sectors in rotational order, each with its ID, data",
    "length, position and time length in microseconds and controller status.",
    "atp-file  the timed image to print (.atp .atx; a sector image is refused,",
    "          trackify converts it into a timed one)",
    "exit status: 0 printed, 1 not readable as a timed image",
};

} // namespace

void print_tracklist_help()
{
    std::fputs(cUsage, stdout);
    for (const char* line : cHelpText) {
        std::printf("%s\n", line);
    }
}

int tracklist_main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs(cUsage, stdout);
        return 1;
    }
    ToolTracerScope tracing;
    const char* name = argv[1];
    // A sector image name is told as such, not as a broken timed file.
    const bool sectorName = IsWritableImageFileName(name) && !IsTimedImageFileName(name);
    RCPtr<AtpImage> image(new AtpImage(AtpImage::cStandardTracks));
    if (!image->ReadImageFromFile(name, sectorName)) {
        if (sectorName) {
            SIOTracer::GetInstance()->TraceMessage(
                SIOTracer::eError,
                "\"%s\" is a sector image, not a timed one: tracklist prints ATP and ATX images (trackify converts "
                "a 90k or 130k sector image into one)",
                name);
        }
        std::printf("reading input file \"%s\" failed\n", PrintableText::Escape(name).c_str());
        return 1;
    }
    image->Dump(std::cout, 0);
    std::cout.flush();
    return 0;
}
