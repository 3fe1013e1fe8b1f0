#include "ui/History.h"

#include <cstring>

History::HistoryEntry::HistoryEntry(const char* text)
{
    size_t length = std::strlen(text);
    fText = new char[length + 1];
    std::memcpy(fText, text, length + 1);
}

History::HistoryEntry::~HistoryEntry() { delete[] fText; }

History::History(unsigned maximum) : fMaximum(maximum < 1 ? 1 : maximum) {}

History::~History()
{
    // Unlink iteratively so that a long list is not released by deep recursion.
    while (fNewest) {
        RCPtr<HistoryEntry> older = fNewest->fOlder;
        fNewest->fOlder = nullptr;
        fNewest = older;
    }
}

void History::Add(const char* text)
{
    if (!text || !*text) {
        return;
    }
    RCPtr<HistoryEntry> entry(new HistoryEntry(text));
    entry->fOlder = fNewest;
    if (fNewest) {
        fNewest->fNewer = entry.GetRawPointer();
    } else {
        fOldest = entry.GetRawPointer();
    }
    fNewest = entry;
    if (fCount < fMaximum) {
        fCount++;
        return;
    }
    HistoryEntry* newer = fOldest->fNewer;
    newer->fOlder = nullptr; // releases the oldest
    fOldest = newer;
}

const char* History::Get(unsigned index) const
{
    if (index >= fCount) {
        return nullptr;
    }
    const HistoryEntry* entry = fNewest.GetRawPointer();
    for (unsigned i = 0; i < index; i++) {
        entry = entry->fOlder.GetRawPointer();
    }
    return entry->fText;
}
