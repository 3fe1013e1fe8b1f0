#include "tools/TrackifyMain.h"

#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "tools/ToolTracerScope.h"

#include <cstdio>

void print_trackify_help() { std::printf("usage: trackify in-file out-file\n"); }

int trackify_main(int argc, char** argv)
{
    if (argc != 3) {
        print_trackify_help();
        return 1;
    }
    ToolTracerScope tracing;
    const char* input = argv[1];
    const char* output = argv[2];

    RCPtr<AtrMemoryImage> source(new AtrMemoryImage());
    if (!source->ReadImageFromFile(input)) {
        std::printf("reading input file \"%s\" failed\n", input);
        return 1;
    }
    RCPtr<AtpImage> atp = CreateAtpImageFromAtrImage(source);
    if (atp.IsNull()) {
        std::printf("can not convert disk image into ATP format\n");
        return 1;
    }
    if (!atp->WriteImageToFile(output)) {
        std::printf("error writing ATP image to \"%s\"\n", output);
        return 1;
    }
    std::printf("successfully wrote ATP image \"%s\"\n", output);
    return 0;
}
