#pragma once

#include "core/RCPtr.h"

// The previous answers of one kind of prompt, newest first, holding at most a
// fixed number of entries; the oldest is dropped when a new one does not fit.
class History {
public:
    // A maximum below 1 is taken as 1.
    explicit History(unsigned maximum);
    ~History();

    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Null and empty texts are ignored; equal texts get entries of their own.
    void Add(const char* text);
    // The index-th newest text (0 = newest), or null when index >= count.
    const char* Get(unsigned index) const;
    unsigned GetCount() const { return fCount; }

    class HistoryEntry : public RefCounted {
    public:
        explicit HistoryEntry(const char* text);
        ~HistoryEntry() override;
        char* fText;
        RCPtr<HistoryEntry> fOlder;
        HistoryEntry* fNewer = nullptr;
    };

private:
    unsigned fMaximum;
    unsigned fCount = 0;
    RCPtr<HistoryEntry> fNewest;
    HistoryEntry* fOldest = nullptr;
};
