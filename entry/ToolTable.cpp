#include "entry/Dispatcher.h"

// Each tool adds its row here once it exists.
namespace {

const ToolEntry cTools[] = {
    {nullptr, nullptr, false},
};

} // namespace

const ToolEntry* GetToolTable(size_t& count)
{
    count = sizeof(cTools) / sizeof(cTools[0]) - 1;
    return cTools;
}
