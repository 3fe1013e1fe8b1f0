#include "tools/TreePack.h"

#include "core/Directory.h"
#include "core/ParseNumber.h"
#include "core/PrintableText.h"
#include "dos/CalculateDiskSize.h"
#include "dos/Dos2xUtils.h"
#include "dos/VestrixDos.h"
#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "image/ImageFileName.h"
#include "tools/ToolTracerScope.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

// Pairs an argument of -b with its boot sector type. The lookup ignores case, so "dos25" here also
// matches Dos25 as the usage text spells it.
struct BootName {
    const char* fName;
    Dos2xUtils::EBootSectorType fType;
};

const BootName cBootNames[] = {
    {"dos20", Dos2xUtils::eBootDos20},
    {"dos25", Dos2xUtils::eBootDos25},
    {"mydos453", Dos2xUtils::eBootMyDos453},
    {"turbodos21", Dos2xUtils::eBootTurboDos21},
    {"turbodos21hs", Dos2xUtils::eBootTurboDos21HS},
    {"vestrix403", Dos2xUtils::eBootVestrix403},
    {"vestrix403hs", Dos2xUtils::eBootVestrix403HS},
    {"vestrix404", Dos2xUtils::eBootVestrix404},
    {"vestrix404n", Dos2xUtils::eBootVestrix404N},
    {"vestrix404r", Dos2xUtils::eBootVestrix404R},
    {"vestrix404rn", Dos2xUtils::eBootVestrix404RN},
    {"vestrixdos", Dos2xUtils::eBootVestrixDos},
};


// Passes the status through after a flush, so that text still buffered by printf is out before the
// caller goes on.
int Finish(int status)
{
    std::fflush(stdout);
    return status;
}

// A timed name gets the timed image of a standard disk with the same sectors.
bool WriteImage(const RCPtr<AtrMemoryImage>& image, const char* name)
{
    if (!IsTimedImageFileName(name)) {
        return image->WriteImageToFile(name);
    }
    RCPtr<AtpImage> timed = CreateAtpImageFromAtrImage(image, IsAtxFileName(name) ? "ATX" : "ATP");
    return timed.IsNotNull() && timed->WriteImageToFile(name);
}

// Prints text on standard output with control bytes escaped.
void PrintEscaped(const char* format, const char* text)
{
    // The format must hold exactly one %s, since the escaped text is its only argument.
    std::printf(format, PrintableText::Escape(text).c_str());
}

// DOS 2.x has no sub-directories: names the host directory's ones in one
// warning, so that nobody believes them on the disk.
void WarnAboutDroppedDirectories(const char* directory)
{
    RCPtr<Directory> snapshot(new Directory);
    // The names serve a warning only, so a failed read ends this quietly and the build goes on.
    if (snapshot->Read(directory, true, true) < 0) {
        return;
    }
    std::string names;
    for (unsigned i = 0; i < snapshot->GetCount(); i++) {
        const Directory::Entry* e = snapshot->GetEntry(i);
        if (e->fType == Directory::eDirectory) {
            // The first name opens with a quote, later ones with a comma before it: GAMES and DOCS
            // become "GAMES", "DOCS".
            names += names.empty() ? "\"" : ", \"";
            names += e->fName;
            names += "\"";
        }
    }
    if (!names.empty()) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning,
                                               "DOS 2.x has no sub-directories - leaving out %s", names.c_str());
    }
}

} // namespace

void print_treepack_help()
{
    std::printf("treepack V0.01\n");
    std::printf("usage: treepack [-d] [-m] [-p] [-b <DOS>] [sectors] atrfile directory\n");
    std::printf("  -d        create double density image (default: single density)\n");
    std::printf("  -m        create MyDOS image (default: DOS 2.x)\n");
    std::printf("  -p        create VESTNAME.TXT (long filename description)\n");
    std::printf("  -b <DOS>  write boot sectors for specified DOS\n");
    std::printf("            Supported DOS are: Dos20, Dos25, MyDos453,\n");
    std::printf("            TurboDos21, TurboDos21HS, Vestrix403, Vestrix403HS\n");
    std::printf("            Vestrix404, Vestrix404N, Vestrix404R, Vestrix404RN,\n");
    std::printf("            VestrixDos (writes Vestrix DOS's own DOS.SYS and\n");
    std::printf("            MENU.SYS too)\n");
}

int treepack_main(int argc, char** argv)
{
    ToolTracerScope tracer(ToolTracerScope::eRemoveOwnSink);
    bool doubleDensity = false, myDos = false, longNames = false;
    Dos2xUtils::EBootSectorType bootType = Dos2xUtils::eBootDefault;

    optind = 0; // a fresh scan, also when called more than once in a process
    int c;
    while ((c = getopt(argc, argv, "dmpb:")) != -1) {
        switch (c) {
        case 'd':
            doubleDensity = true;
            std::printf("using dd\n");
            break;
        case 'm':
            myDos = true;
            std::printf("using mydos format\n");
            break;
        case 'p':
            longNames = true;
            std::printf("creating VESTNAME.TXT\n");
            break;
        case 'b': {
            bool found = false;
            for (const BootName& b : cBootNames) {
                if (strcasecmp(optarg, b.fName) == 0) {
                    bootType = b.fType;
                    found = true;
                    break;
                }
            }
            if (!found) {
                PrintEscaped("unknown boot sector type \"%s\"\n", optarg);
                print_treepack_help();
                return Finish(1);
            }
            break;
        }
        default:
            break;
        }
    }

    const unsigned sectorLength = doubleDensity ? 256 : 128;
    const int positional = argc - optind;
    if (positional != 2 && positional != 3) {
        print_treepack_help();
        return Finish(1);
    }
    unsigned sectors = 0;
    const char* atrFile;
    const char* directory;
    // Refused before any work, so an unknown name never costs a built image.
    if (!CheckWritableImageFileName(argv[argc - 2])) {
        return Finish(1);
    }
    if (positional == 3) {
        unsigned long n = 0;
        if (!ParseNumber(argv[optind], 720, 65535, n)) {
            std::printf("illegal sector number - must be 720..65535\n");
            return Finish(1);
        }
        sectors = static_cast<unsigned>(n);
        atrFile = argv[optind + 1];
        directory = argv[optind + 2];
    } else {
        atrFile = argv[optind];
        directory = argv[optind + 1];
    }
    // A directory that cannot be read would give an empty disk that looks like a result.
    if (DIR* d = opendir(directory)) {
        closedir(d);
    } else {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "cannot read directory \"%s\"", directory);
        return Finish(1);
    }
    if (positional == 2) {
        if (!myDos) {
            std::printf("number of sectors not specified - using MyDOS format\n");
            myDos = true;
        }
        sectors = bootType == Dos2xUtils::eBootVestrixDos ? VestrixDos::GetDiskSizeFor(directory, sectorLength, longNames)
                                                          : CalculateDiskSize(directory, sectorLength, longNames);
        std::printf("calculated disk size is %d sectors\n", sectors);
    }
    std::fflush(stdout);

    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    if (!image->CreateImage(sectorLength, sectors)) {
        std::printf("cannot create atr image\n");
        return Finish(1);
    }
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image, directory));
    if (!dos->SetDosFormat(myDos ? Dos2xUtils::eMyDos : Dos2xUtils::eDos2x)) {
        std::printf(myDos ? "cannot set MyDos format\n" : "cannot set DOS 2.x format\n");
        return Finish(1);
    }
    if (!dos->CreateVTOC()) {
        std::printf("creating directory failed\n");
        return Finish(1);
    }
    if (!myDos) {
        WarnAboutDroppedDirectories(directory);
    }
    if (bootType == Dos2xUtils::eBootVestrixDos && !VestrixDos::InstallOnDisk(*dos)) {
        std::printf("no room for DOS.SYS and MENU.SYS\n");
        return Finish(1);
    }
    dos->AddFiles(longNames);
    if (!dos->WriteBootSectors(bootType)) {
        std::printf("writing boot sectors failed\n");
    }
    SIOTracer* messages = SIOTracer::GetInstance();
    const std::vector<std::string> leftOut = dos->GetLeftOut();
    for (const std::string& path : leftOut) {
        messages->TraceMessage(SIOTracer::eError, "did not fit: \"%s\"", path.c_str());
    }
    int status = 0;
    if (!WriteImage(image, atrFile)) {
        PrintEscaped("error writing image to \"%s\"\n", atrFile);
        status = 1;
    } else if (!leftOut.empty()) {
        messages->TraceMessage(SIOTracer::eError, "image \"%s\" written without %u files or directories that did not fit",
                               atrFile, static_cast<unsigned>(leftOut.size()));
        status = 1;
    }
    dos = nullptr;
    image = nullptr;
    return Finish(status);
}
