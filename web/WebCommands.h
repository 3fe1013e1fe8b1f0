#pragma once

#include <string>
#include <vector>

// How the web interface acts on the drives: one command of the remote
// control's language, run through the command table that serves the Atari and
// drivectl too, with its result lines. The web names only paths it has
// already confined to the library. (An interface, so that the web's requests
// can be answered apart from the table's owner.)
class WebCommands {
public:
    // Runs the command name ("lo") on its arguments ("1 /library/disk.atr"):
    // true when it succeeded; lines gets its result lines either way.
    virtual bool Run(const char* name, const std::string& arguments, std::vector<std::string>& lines) = 0;

protected:
    ~WebCommands() = default;
};
