/*
 * Loads one timed image file and prints its contents as text, with status 1 when the argument
 * count is wrong or the file cannot be read.
 */
#include "tools/TracklistMain.h"

#include "image/AtpImage.h"
#include "tools/ToolTracerScope.h"

#include <cstdio>
#include <iostream>

void print_tracklist_help() { std::printf("usage: tracklist atp-file\n"); }

int tracklist_main(int argc, char** argv)
{
    if (argc != 2) {
        print_tracklist_help();
        return 1;
    }
    ToolTracerScope tracing;
    const char* name = argv[1];
    RCPtr<AtpImage> image(new AtpImage(AtpImage::cStandardTracks));
    if (!image->ReadImageFromFile(name)) {
        std::printf("reading input file \"%s\" failed\n", name);
        return 1;
    }
    image->Dump(std::cout, 0);
    std::cout.flush();
    return 0;
}
