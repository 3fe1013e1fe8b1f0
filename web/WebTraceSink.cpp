#include "web/WebTraceSink.h"

void WebTraceSink::AddString(const char* text)
{
    for (; *text; text++) {
        if (*text == '\n') {
            FinishLine();
            continue;
        }
        if (fCurrentLength < cLineLength) {
            fCurrent[fCurrentLength++] = *text;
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
    const uint64_t number = fNextLine.load(std::memory_order_relaxed);
    Slot& slot = fSlots[number % cLines];
    const uint64_t sequence = slot.fSequence.load(std::memory_order_relaxed);
    slot.fSequence.store(sequence + 1, std::memory_order_relaxed);
    // The odd number is seen before any of the new text.
    std::atomic_thread_fence(std::memory_order_release);
    for (unsigned i = 0; i < fCurrentLength; i++) {
        slot.fText[i].store(fCurrent[i], std::memory_order_relaxed);
    }
    slot.fText[fCurrentLength].store(0, std::memory_order_relaxed);
    slot.fNumber.store(number, std::memory_order_relaxed);
    slot.fSequence.store(sequence + 2, std::memory_order_release);
    fCurrentLength = 0;
    fNextLine.store(number + 1, std::memory_order_release);
}

std::string WebTraceSink::GetLine(uint64_t number) const
{
    if (number >= GetNextLine() || number < GetFirstKept()) {
        return std::string();
    }
    const Slot& slot = fSlots[number % cLines];
    const uint64_t before = slot.fSequence.load(std::memory_order_acquire);
    if ((before & 1) != 0 || slot.fNumber.load(std::memory_order_relaxed) != number) {
        return std::string();
    }
    char text[cLineLength];
    unsigned length = 0;
    while (length < cLineLength) {
        const char c = slot.fText[length].load(std::memory_order_relaxed);
        if (c == 0) {
            break;
        }
        text[length++] = c;
    }
    // The text was read before the number is checked again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.fSequence.load(std::memory_order_relaxed) != before) {
        return std::string();
    }
    return std::string(text, length);
}
