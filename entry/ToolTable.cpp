#include "entry/Dispatcher.h"

#include "tools/DiskPump.h"

// Lookup order: drivehost, diskpump, lsdisk, treepack, tracklist, trackify.
// The file tools give up root rights before they start.
namespace {

const ToolEntry cTools[] = {
    {"diskpump", diskpump_main, false},
};

} // namespace

const ToolEntry* GetToolTable(size_t& count)
{
    count = sizeof(cTools) / sizeof(cTools[0]);
    return cTools;
}
