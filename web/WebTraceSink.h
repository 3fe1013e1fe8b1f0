#pragma once

#include "core/AbstractTracer.h"

#include <atomic>
#include <cstdint>
#include <string>

// The server's trace as the web page sees it: a trace sink that keeps the most
// recent lines in a ring of fixed size, numbered from the start, so that an
// event stream can ask for every line after the last one it sent.
//
// One writer, one or more readers on other threads: the bus writes while it
// answers a frame (the server loop's thread), the web's HTTP thread reads. The
// writer never allocates, locks or waits: a line is built privately and then
// copied into its slot under the slot's sequence number (odd while written), a
// line that is too long is cut, and the oldest lines give way to new ones. A
// reader that meets a slot being rewritten gets nothing for that line.
class WebTraceSink : public AbstractTracer {
public:
    static constexpr unsigned cLines = 256;
    static constexpr unsigned cLineLength = 200;

    void AddString(const char* text) override;

    // The number the next finished line gets; lines so far are 0..GetNextLine()-1.
    uint64_t GetNextLine() const { return fNextLine.load(std::memory_order_acquire); }
    // The oldest line still kept.
    uint64_t GetFirstKept() const
    {
        const uint64_t next = GetNextLine();
        return next > cLines ? next - cLines : 0;
    }
    // A kept line's text (without its line end); empty for one no longer kept
    // (or overwritten while it was read). Any thread.
    std::string GetLine(uint64_t number) const;

    // The indications of a change so far (a drive's first write or new
    // format, the printer, the bus), counted so that a copy of the state taken
    // before can be told out of date. Any thread.
    uint64_t GetChanges() const { return fChanges.load(std::memory_order_acquire); }
    void IndicateDriveChanged(int) override { CountChange(); }
    void IndicateDriveFormatChanged(int) override { CountChange(); }
    void IndicatePrinterChanged() override { CountChange(); }
    void IndicateBusChanged() override { CountChange(); }

protected:
    void BeginEntry() override {}
    void EndEntry() override;

private:
    struct Slot {
        std::atomic<uint64_t> fSequence{0};
        std::atomic<uint64_t> fNumber{0};
        std::atomic<char> fText[cLineLength + 1] = {};
    };

    void FinishLine();
    void CountChange() { fChanges.store(fChanges.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // The line being built (the writer's alone).
    char fCurrent[cLineLength] = {};
    unsigned fCurrentLength = 0;
    std::atomic<uint64_t> fNextLine{0};
    std::atomic<uint64_t> fChanges{0};
    Slot fSlots[cLines];
};
