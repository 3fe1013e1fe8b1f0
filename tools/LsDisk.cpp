#include "tools/LsDisk.h"

#include "core/Version.h"
#include "core/ParseNumber.h"
#include "core/PrintableText.h"
#include "dos/HostFileImage.h"
#include "image/AtrMemoryImage.h"
#include "tools/DiskListing.h"
#include "tools/ToolTracerScope.h"

#include <cstdio>
#include <cstdlib>
#include <string>

void print_lsdisk_help()
{
    std::printf("lsdisk %s\n", cMorvanixVersion);
    std::printf("usage: lsdisk [-<columns>] [-r] [-t] filename...\n");
}

int lsdisk_main(int argc, char** argv)
{
    ToolTracerScope tracer(ToolTracerScope::eRemoveOwnSink);
    EListingMode mode = eListColumns;
    unsigned columns = 4;
    int first = 1;
    if (argc > 1 && argv[1][0] == '-') {
        const char option = argv[1][1];
        if (option == 'r') {
            mode = eListRaw;
        } else if (option == 't') {
            mode = eListTree;
        } else {
            unsigned long n = 0;
            if (!ParseNumber(argv[1] + 1, 1, 64, n)) {
                std::printf("illegal number of columns\n");
                print_lsdisk_help();
                std::fflush(stdout);
                return 1;
            }
            columns = static_cast<unsigned>(n);
        }
        first = 2;
    }
    if (first >= argc) {
        print_lsdisk_help();
        std::fflush(stdout);
        return 1;
    }
    RCPtr<AtrMemoryImage> image(new HostFileImage);
    int status = 0;
    for (int i = first; i < argc; i++) {
        const std::string name = PrintableText::Escape(argv[i]);
        if (!image->ReadImageFromFile(argv[i], false)) {
            std::printf("reading image '%s' failed\n", name.c_str());
            status = 1;
            continue;
        }
        std::printf("\ndirectory of image '%s'\n\n", name.c_str());
        // The listing goes to stdout, messages to stderr: keep their order sane.
        std::fflush(stdout);
        if (!ListImageDirectory(image, mode, columns, stdout)) {
            status = 1;
        }
        std::fflush(stdout);
    }
    return status;
}
