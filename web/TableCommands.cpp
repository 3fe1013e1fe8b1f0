#include "web/TableCommands.h"

#include "commands/CommandLines.h"
#include "commands/CommandTable.h"
#include "sio/BusySignalGuard.h"

bool TableCommands::Run(const char* name, const std::string& arguments, std::vector<std::string>& lines)
{
    CommandLines result;
    bool ok;
    {
        // Answered like a command frame, without interruptions.
        BusySignalGuard busy;
        ok = fTable->RunCommand(name, arguments.c_str(), result);
    }
    lines.insert(lines.end(), result.GetLines().begin(), result.GetLines().end());
    return ok;
}
