#include "web/WebTraceSink.h"

void WebTraceSink::AddString(const char* text)
{
    char* line = fLines[fNextLine % cLines];
    for (; *text; text++) {
        if (*text == '\n') {
            FinishLine();
            line = fLines[fNextLine % cLines];
            continue;
        }
        if (fCurrentLength < cLineLength) {
            line[fCurrentLength++] = *text;
        }
    }
}

void WebTraceSink::EndEntry()
{
    if (fCurrentLength > 0) {
        FinishLine();
    }
}

void WebTraceSink::FinishLine()
{
    fLines[fNextLine % cLines][fCurrentLength] = 0;
    fCurrentLength = 0;
    fNextLine++;
}

std::string WebTraceSink::GetLine(uint64_t number) const
{
    if (number >= fNextLine || number < GetFirstKept()) {
        return std::string();
    }
    return fLines[number % cLines];
}
