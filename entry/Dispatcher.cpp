#include "entry/Dispatcher.h"

#include "core/MiscUtils.h"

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

enum EStandardOption { eNoStandardOption, eHelpOption, eVersionOption };

// The first --help or --version among the arguments; a "--" ends the search, so
// a file of that name can still be given after it.
EStandardOption FindStandardOption(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (!argv[i] || std::strcmp(argv[i], "--") == 0) {
            break;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            return eHelpOption;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            return eVersionOption;
        }
    }
    return eNoStandardOption;
}

} // namespace

void PrintUsage()
{
    std::printf("Morvanix %s all-in-one package\n", cMorvanixVersion);
    std::printf("usage: morvanix drivehost|diskpump|lsdisk|treepack|tracklist|trackify|drivectl|diskfile...\n");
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
            if (std::strcmp(argv[1], "--version") == 0) {
                std::printf("morvanix %s\n", cMorvanixVersion);
            } else {
                PrintUsage();
            }
            return 0;
        }
        argc -= 1;
        argv += 1;
    }
    switch (FindStandardOption(argc, argv)) {
    case eHelpOption:
        tool->fPrintHelp();
        return 0;
    case eVersionOption:
        std::printf("%s %s\n", tool->fName, cMorvanixVersion);
        return 0;
    case eNoStandardOption:
        break;
    }
    if (tool->fDropsRootRights) {
        MiscUtils::drop_root_privileges();
    }
    return tool->fMain(argc, argv);
}
