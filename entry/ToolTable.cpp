#include "entry/Dispatcher.h"
#include "control/DrivectlMain.h"
#include "entry/DrivehostMain.h"

#include "tools/DiskFile.h"
#include "tools/DiskPump.h"
#include "tools/LsDisk.h"
#include "tools/TreePack.h"
#include "tools/TrackifyMain.h"
#include "tools/TracklistMain.h"

// Lookup order: drivehost, diskpump, lsdisk, treepack, tracklist, trackify, drivectl, diskfile.
// The file tools give up root rights before they start.
namespace {

const ToolEntry cTools[] = {
    // The server gives up root rights itself, once the driver is open.
    {"drivehost", drivehost_main, false, print_drivehost_help},
    {"diskpump", diskpump_main, false, print_diskpump_help},
    {"lsdisk", lsdisk_main, true, print_lsdisk_help},
    {"treepack", treepack_main, true, print_treepack_help},
    {"tracklist", tracklist_main, true, print_tracklist_help},
    {"trackify", trackify_main, true, print_trackify_help},
    // A client of the server's control socket; it needs no rights of its own.
    {"drivectl", drivectl_main, true, print_drivectl_help},
    {"diskfile", diskfile_main, true, print_diskfile_help},
};

} // namespace

const ToolEntry* GetToolTable(size_t& count)
{
    count = sizeof(cTools) / sizeof(cTools[0]);
    return cTools;
}
