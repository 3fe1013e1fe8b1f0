#pragma once

#include "core/CommandResultSink.h"

#include <string>
#include <vector>

// A command's result kept as lines of text, for a caller that wants it as
// values (the web interface, tests): the limit of CommandResultSink applies.
class CommandLines final : public CommandResultSink {
public:
    void AddLine(const char* text) override;

    const std::vector<std::string>& GetLines() const { return fLines; }
    // The lines, each followed by lineEnd.
    std::string GetText(char lineEnd = '\n') const;
    void Clear();

private:
    std::vector<std::string> fLines;
    size_t fLength = 0;
};
