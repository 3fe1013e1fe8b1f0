#include "entry/Dispatcher.h"

int main(int argc, char** argv)
{
    size_t count = 0;
    const ToolEntry* tools = GetToolTable(count);
    return DispatchTool(argc, argv, tools, count);
}
