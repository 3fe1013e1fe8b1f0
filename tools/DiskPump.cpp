#include "tools/DiskPump.h"

#include "bus/SIOSystemCalls.h"
#include "core/ErrorObject.h"
#include "core/FileTracer.h"
#include "core/MiscUtils.h"
#include "core/SIOTracer.h"
#include "core/Version.h"
#include "dos/HostFileImage.h"
#include "image/AtrMemoryImage.h"
#include "sio/SIOWrapper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The tool's process-wide state.
int gDriveNumber = 1;
bool gDebug = false;
RCPtr<SIOWrapper> gWrapper;
SIOTracer* gTracer = nullptr;

void PrintDiskPumpUsage()
{
    std::printf("usage: [-f device ] [-p] [-d] [-12345678] -r|-w imagefile\n\n");
    std::printf("  -f device     use alternative Morvanix device (default: /dev/morvanix0)\n");
    std::printf("  -p            use APE prosystem cable (default: 1050-2-PC cable)\n");
    std::printf("  -r imagefile  create ATR/XFD/DCM image of disk\n");
    std::printf("  -w imagefile  write given ATR/XFD/DCM image to disk\n");
    std::printf("  -d            enable debugging\n");
    std::printf("  -12345678     use drive number 1..8\n");
}

void Progress(const char* text)
{
    std::printf("%s", text);
    std::fflush(stdout);
}

} // namespace

void print_diskpump_help()
{
    std::printf("diskpump %s\n\n", cMorvanixVersion);
    PrintDiskPumpUsage();
}

void print_sio_error(int code)
{
    if (code <= 1000) {
        std::printf("[system error %d]\n", code);
    } else {
        std::printf("[atari error %d]\n", code - 1000);
    }
}

int determine_disk_format(unsigned& sectorLength, unsigned& numberOfSectors)
{
    Progress("reading sector 4 ...");
    SIODirectCommand probe;
    std::memset(&probe, 0, sizeof(probe));
    probe.fDevice = static_cast<uint8_t>(0x30 + gDriveNumber);
    probe.fCommand = 0x52;
    probe.fDirection = 0;
    probe.fTimeout = 7;
    probe.fAux1 = 4;
    probe.fAux2 = 0;
    probe.fDataLength = 0;
    probe.fDataBuffer = nullptr;
    int result = gWrapper->DirectSIOCommand(probe);
    if (result) {
        std::printf(" failed ");
        print_sio_error(result);
    } else {
        std::printf(" OK\n");
    }

    sleep(1);

    Progress("get percom block ...");
    uint8_t percom[12];
    result = gWrapper->GetPercom(gDriveNumber, percom);
    if (result == 0) {
        std::printf(" OK\n");
        gTracer->TracePercomBlock(gDriveNumber, percom, true, false);
        sectorLength = 256u * percom[6] + percom[7];
        if (sectorLength != 128 && sectorLength != 256) {
            return 1;
        }
        numberOfSectors = (256u * percom[2] + percom[3]) * percom[0] * (percom[4] + 1u);
        std::printf("[%u BytesPerSec, %u Sectors]\n", sectorLength, numberOfSectors);
        return 0;
    }
    std::printf(" failed ");
    print_sio_error(result);

    Progress("get status ...");
    uint8_t status[4];
    result = gWrapper->GetStatus(gDriveNumber, status);
    if (result) {
        std::printf(" failed ");
        print_sio_error(result);
        return 1;
    }
    std::printf(" OK\n");
    if (status[0] & 0x80) {
        sectorLength = 128;
        numberOfSectors = 1040;
    } else {
        sectorLength = (status[0] & 0x20) ? 256 : 128;
        numberOfSectors = 720;
    }
    return 0;
}

int read_disk(const char* filename)
{
    unsigned sectorLength = 0;
    unsigned sectors = 0;
    if (determine_disk_format(sectorLength, sectors)) {
        std::printf("cannot determine density!\n");
        return 1;
    }

    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    bool created = false;
    if (sectors == 720 && sectorLength == 128) {
        std::printf("single density disk\n");
        created = image->CreateImage(e90kDisk);
    } else if (sectors == 1040 && sectorLength == 128) {
        std::printf("enhanced density disk\n");
        created = image->CreateImage(e130kDisk);
    } else if ((sectors == 720 || sectors == 1440) && sectorLength == 256) {
        Progress("reading sector 721 ...");
        uint8_t probe[256];
        if (gWrapper->ReadSector(gDriveNumber, 721, probe, 256) == 0) {
            std::printf(" OK => quad density disk\n");
            sectors = 1440;
            created = image->CreateImage(e360kDisk);
        } else {
            std::printf(" ERROR => double density disk\n");
            sectors = 720;
            created = image->CreateImage(e180kDisk);
        }
    } else {
        if (sectors == 0 || sectors > 65535 || (sectorLength != 128 && sectorLength != 256)) {
            std::printf("illegal disk format: %u sectors / %u bytes per sector\n", sectors, sectorLength);
            return 1;
        }
        std::printf(sectorLength == 128 ? "%u sectors single density disk\n" : "%u sectors double density disk\n",
                    sectors);
        created = image->CreateImage(sectorLength, sectors);
    }
    if (!created) {
        std::printf("cannot create image of %u sectors\n", sectors);
        return 1;
    }

    std::printf("starting to read disk\n");
    uint8_t buffer[256];
    for (unsigned sector = 1; sector <= sectors; sector++) {
        std::printf("\b\b\b\b\b%5u", sector);
        std::fflush(stdout);
        unsigned length = (sectorLength == 256 && sector > 3) ? 256 : 128;
        int result = gWrapper->ReadSector(gDriveNumber, sector, buffer, length);
        if (result) {
            std::printf("\nReadSector failed ");
            print_sio_error(result);
            return 1;
        }
        if (!image->WriteSector(sector, buffer, length)) {
            std::printf("\nunable to write sector %u to atr image!\n", sector);
            return 1;
        }
    }

    if (!image->WriteImageToFile(filename)) {
        std::printf("\nwriting \"%s\" failed!\n", filename);
        return 1;
    }
    std::printf("\nsuccessfully created \"%s\" from disk\n", filename);
    return 0;
}

int format_disk(EDiskFormat format)
{
    if (format < e90kDisk || format > e360kDisk) {
        std::printf("unsupported disk format!\n");
        return 1;
    }
    if (format != e130kDisk) {
        std::printf("reading percom block\n");
        uint8_t percom[12];
        int result = gWrapper->GetPercom(gDriveNumber, percom);
        if (result == 0) {
            // Sides less one, density and sector length (also the reply length) per format.
            struct Layout {
                uint8_t fSides;
                uint8_t fDensity;
                unsigned fSectorLength;
                const char* fName;
            };
            const Layout layout = format == e90kDisk    ? Layout{0, 0, 128, "single density"}
                                  : format == e180kDisk ? Layout{0, 4, 256, "double density"}
                                                        : Layout{1, 4, 256, "quad density"};
            percom[0] = 40;
            percom[2] = 0;
            percom[3] = 18;
            percom[4] = layout.fSides;
            percom[5] = layout.fDensity;
            percom[6] = static_cast<uint8_t>(layout.fSectorLength >> 8);
            percom[7] = static_cast<uint8_t>(layout.fSectorLength & 0xff);
            const unsigned replyLength = layout.fSectorLength;
            std::printf("%s\n", layout.fName);
            std::printf("writing new percom block\n");
            result = gWrapper->SetPercom(gDriveNumber, percom);
            if (result == 0) {
                std::printf("disk configured, starting formatting\n");
                uint8_t badSectors[256];
                result = gWrapper->FormatDisk(gDriveNumber, badSectors, replyLength);
                if (result == 0) {
                    std::printf("disk formatting OK\n");
                    return 0;
                }
                std::printf("error formatting disk ");
                print_sio_error(result);
                return 1;
            }
        }
        std::printf("failed: ");
        print_sio_error(result);
    }

    uint8_t badSectors[256];
    int result = 0;
    switch (format) {
    case e90kDisk:
        std::printf("using SD format command\n");
        result = gWrapper->FormatDisk(gDriveNumber, badSectors, 128);
        break;
    case e130kDisk:
        std::printf("using ED format command\n");
        result = gWrapper->FormatEnhanced(gDriveNumber, badSectors);
        break;
    case e180kDisk:
        std::printf("disk is not double-density capable!\n");
        return 1;
    default:
        std::printf("illegal disk format\n");
        return 1;
    }
    if (result) {
        std::printf("error formatting disk ");
        print_sio_error(result);
        return 1;
    }
    std::printf("disk formatting OK\n");
    return 0;
}

int write_disk(const char* filename)
{
    RCPtr<AtrMemoryImage> image(new HostFileImage);
    if (!image->ReadImageFromFile(filename)) {
        std::printf("error reading \"%s\"\n", filename);
        return 1;
    }
    if (format_disk(image->GetDiskFormat())) {
        return 1;
    }
    std::printf("writing image to disk:\n");
    uint8_t buffer[256];
    const unsigned sectors = image->GetNumberOfSectors();
    for (unsigned sector = 1; sector <= sectors; sector++) {
        std::printf("\b\b\b\b\b%5u", sector);
        std::fflush(stdout);
        unsigned length = image->GetSectorLength(sector);
        if (length == 0) {
            std::printf("error getting sector length\n");
            return 1;
        }
        if (!image->ReadSector(sector, buffer, length)) {
            std::printf("\nerror accessing sector %u of image\n", sector);
            return 1;
        }
        int result = gWrapper->WriteSector(gDriveNumber, sector, buffer, length);
        if (result) {
            std::printf("\nerror writing sector %u to disk ", sector);
            print_sio_error(result);
            return 1;
        }
    }
    std::printf("\nwriting finished successfully!\n");
    return 0;
}

int diskpump_main(int argc, char** argv)
{
    return diskpump_main(argc, argv, new SIOSystemCalls);
}

int diskpump_main(int argc, char** argv, const RCPtr<SIOSystemCalls>& calls)
{
    enum EMode { eNone, eRead, eWrite };
    EMode mode = eNone;
    bool prosystem = false;
    bool usageError = false;
    const char* device = std::getenv("DISKPUMP_DEVICE");

    gTracer = SIOTracer::GetInstance();
    RCPtr<AbstractTracer> stderrSink(new FileTracer(stderr));
    gTracer->AddTracer(stderrSink);

    std::printf("diskpump %s\n\n", cMorvanixVersion);

    int c;
    optind = 1;
    while ((c = getopt(argc, argv, "prw12345678df:")) != -1) {
        switch (c) {
        case 'p':
            usageError = usageError || prosystem;
            prosystem = true;
            break;
        case 'r':
        case 'w':
            usageError = usageError || mode != eNone;
            mode = (c == 'r') ? eRead : eWrite;
            break;
        case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8':
            gDriveNumber = c - '0';
            break;
        case 'd':
            gDebug = true;
            break;
        case 'f':
            device = optarg;
            break;
        default:
            std::printf("forgot to catch option %d\n", c);
            break;
        }
    }
    if (gDebug) {
        gTracer->SetTraceLevel(SIOTracer::eTraceMessages, true, stderrSink);
        gTracer->SetTraceLevel(SIOTracer::eTraceDebug, true, stderrSink);
        gTracer->SetTraceLevel(SIOTracer::eTraceSummary, true, stderrSink);
    }
    if (usageError || mode == eNone || argc - optind != 1) {
        PrintDiskPumpUsage();
        gTracer->RemoveAllTracers();
        return 1;
    }
    const char* filename = argv[optind];

    try {
        gWrapper = new SIOWrapper(device, calls);
    } catch (ErrorObject& e) {
        std::fprintf(stderr, "%s\n", e.GetMessage());
        gTracer->RemoveAllTracers();
        return 1;
    }
    // Root is only needed for real-time scheduling, which regains it for that moment:
    // the image file is read and written with the user's own rights.
    MiscUtils::drop_root_privileges();
    MiscUtils::set_realtime_scheduling(0);

    int result = prosystem ? gWrapper->SetProsystemCableMode() : gWrapper->Set1050CableMode();
    if (result) {
        std::printf("cannot set %s mode\n", prosystem ? "prosystem" : "1050-2-PC");
        gWrapper = nullptr;
        gTracer->RemoveAllTracers();
        return 1;
    }

    result = (mode == eWrite) ? write_disk(filename) : read_disk(filename);
    gWrapper = nullptr;
    gTracer->RemoveAllTracers();
    return result;
}
