#pragma once

#include "core/AbstractTracer.h"

#include <cstdint>
#include <string>

// The server's trace as the web page sees it: a trace sink that keeps the most
// recent lines in a ring of fixed size, numbered from the start, so that an
// event stream can ask for every line after the last one it sent. The bus
// calls into it while it answers a frame, so it never allocates: a line that is
// too long is cut, and the oldest lines give way to new ones.
class WebTraceSink : public AbstractTracer {
public:
    static constexpr unsigned cLines = 256;
    static constexpr unsigned cLineLength = 200;

    void AddString(const char* text) override;

    // The number the next finished line gets; lines so far are 0..GetNextLine()-1.
    uint64_t GetNextLine() const { return fNextLine; }
    // The oldest line still kept.
    uint64_t GetFirstKept() const { return fNextLine > cLines ? fNextLine - cLines : 0; }
    // A kept line's text (without its line end); empty for one no longer kept.
    std::string GetLine(uint64_t number) const;

protected:
    void BeginEntry() override {}
    void EndEntry() override;

private:
    void FinishLine();

    char fLines[cLines][cLineLength + 1] = {};
    unsigned fCurrentLength = 0;
    uint64_t fNextLine = 0;
};
