#pragma once

#include <cstddef>

// The multi-call entry: one executable, each tool chosen by the base name it was
// started under or else by its first argument.
struct ToolEntry {
    const char* fName;
    int (*fMain)(int argc, char** argv);
    bool fDropsRootRights;
};

// The tools built into this executable, in lookup order.
const ToolEntry* GetToolTable(size_t& count);

// Runs the tool named by argv[0] (base name) or argv[1] (whole); prints the usage
// text and returns 0 when neither names one. Drops root rights first for tools
// whose row says so.
int DispatchTool(int argc, char** argv, const ToolEntry* tools, size_t count);

void PrintUsage();

constexpr const char* cMorvanixVersion = "0.30-pre3";
