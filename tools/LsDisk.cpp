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

namespace {

const char* const cHelpText[] = {
    "Lists the DOS 2.x, MyDOS and SpartaDOS directories of disk images (ATR, XFD,",
    "DCM, DI, each also as .gz; any other file as the DOS 2.5 disk it is wrapped",
    "into): the file names with their sizes in sectors, then the free sectors.",
    "Only the first argument can be an option:",
    "-<columns>  entries per line, 1 to 64 (default: 4, 80 characters a line)",
    "-t          list as a tree, descending into MyDOS and SpartaDOS directories",
    "-r          also dump the raw entries of the main directory on standard error",
    "filename    the images to list, one after the other",
    "exit status: 0 all listed, 1 usage error or an image not read or damaged",
};

void PrintUsage()
{
    std::printf("lsdisk %s\n", cMorvanixVersion);
    std::printf("usage: lsdisk [-<columns>] [-r] [-t] filename...\n");
}

} // namespace

void print_lsdisk_help()
{
    PrintUsage();
    for (const char* line : cHelpText) {
        std::printf("%s\n", line);
    }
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
                PrintUsage();
                std::fflush(stdout);
                return 1;
            }
            columns = static_cast<unsigned>(n);
        }
        first = 2;
    }
    if (first >= argc) {
        PrintUsage();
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
