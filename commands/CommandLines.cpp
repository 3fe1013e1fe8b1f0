#include "commands/CommandLines.h"

#include <cstring>

void CommandLines::AddLine(const char* text)
{
    const size_t length = std::strlen(text);
    if (!LineFits(fLength, length)) {
        return;
    }
    fLines.emplace_back(text, length);
    fLength += length + 1;
}

std::string CommandLines::GetText(char lineEnd) const
{
    std::string text;
    text.reserve(fLength);
    for (const std::string& line : fLines) {
        text += line;
        text += lineEnd;
    }
    return text;
}

void CommandLines::Clear()
{
    fLines.clear();
    fLength = 0;
}
