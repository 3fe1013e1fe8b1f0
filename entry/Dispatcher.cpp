#include "entry/Dispatcher.h"

#include "entry/MiscUtils.h"

#include <cstdio>
#include <cstring>

namespace {

const ToolEntry* FindTool(const char* name, const ToolEntry* tools, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (std::strcmp(tools[i].fName, name) == 0) {
            return &tools[i];
        }
    }
    return nullptr;
}

} // namespace

void PrintUsage()
{
    std::printf("Morvanix %s all-in-one package\n", cMorvanixVersion);
    std::printf("usage: morvanix drivehost|diskpump|lsdisk|treepack|tracklist|trackify...\n");
}

int DispatchTool(int argc, char** argv, const ToolEntry* tools, size_t count)
{
    if (argc < 1 || !argv[0]) {
        PrintUsage();
        return 0;
    }
    const char* slash = std::strrchr(argv[0], '/');
    const char* base = slash ? slash + 1 : argv[0];

    const ToolEntry* tool = FindTool(base, tools, count);
    if (!tool) {
        if (argc == 1) {
            PrintUsage();
            return 0;
        }
        tool = FindTool(argv[1], tools, count);
        if (!tool) {
            PrintUsage();
            return 0;
        }
        argc -= 1;
        argv += 1;
    }
    if (tool->fDropsRootRights) {
        MiscUtils::drop_root_privileges();
    }
    return tool->fMain(argc, argv);
}
