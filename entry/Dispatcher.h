#pragma once

#include "core/Version.h"

#include <cstddef>

// The multi-call entry: one executable, each tool chosen by the base name it was
// started under or else by its first argument.
struct ToolEntry {
    const char* fName;
    int (*fMain)(int argc, char** argv);
    bool fDropsRootRights;
    // Prints the tool's usage text for --help.
    void (*fPrintHelp)();
};

// The tools built into this executable, in lookup order.
const ToolEntry* GetToolTable(size_t& count);

// Runs the tool named by argv[0] (base name) or argv[1] (whole); prints the usage
// text and returns 0 when neither names one. A "--help" or "--version" among the
// tool's arguments (before a "--") prints the tool's help text or its name and
// version and returns 0 before the tool runs, so no device is opened. Drops root
// rights first for tools whose row says so.
int DispatchTool(int argc, char** argv, const ToolEntry* tools, size_t count);

void PrintUsage();
