#include "entry/Dispatcher.h"
#include "entry/DrivehostMain.h"

#include "tools/DiskPump.h"
#include "tools/LsDisk.h"
#include "tools/TreePack.h"
#include "tools/TrackifyMain.h"
#include "tools/TracklistMain.h"

// Lookup order: drivehost, diskpump, lsdisk, treepack, tracklist, trackify.
// The file tools give up root rights before they start.
namespace {

const ToolEntry cTools[] = {
    // The server gives up root rights itself, once the driver is open.
    {"drivehost", drivehost_main, false},
    {"diskpump", diskpump_main, false},
    {"lsdisk", lsdisk_main, true},
    {"treepack", treepack_main, true},
    {"tracklist", tracklist_main, true},
    {"trackify", trackify_main, true},
};

} // namespace

const ToolEntry* GetToolTable(size_t& count)
{
    count = sizeof(cTools) / sizeof(cTools[0]);
    return cTools;
}
