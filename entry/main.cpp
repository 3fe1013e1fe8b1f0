#include "entry/Dispatcher.h"

#include <csignal>

int main(int argc, char** argv)
{
    // A file-size limit must fail the write (EFBIG) and let the normal failure
    // path run, not kill the process with every unsaved drive.
    std::signal(SIGXFSZ, SIG_IGN);
    size_t count = 0;
    const ToolEntry* tools = GetToolTable(count);
    return DispatchTool(argc, argv, tools, count);
}
