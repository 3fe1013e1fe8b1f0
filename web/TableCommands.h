#pragma once

#include "web/WebCommands.h"

class CommandTable;

// The web's commands run through the command table, as the Atari's and
// drivectl's are: between two command frames, with a result sink of its own.
class TableCommands final : public WebCommands {
public:
    // table is not owned and outlives this.
    explicit TableCommands(CommandTable* table) : fTable(table) {}

    bool Run(const char* name, const std::string& arguments, std::vector<std::string>& lines) override;

private:
    CommandTable* fTable;
};
