#pragma once

#include <string>
#include <vector>

// What a consistency check knows about every sector: which file or structure
// uses it. Claiming a sector twice, or claiming one the free map calls free,
// is a finding; so is, at the end, a sector the map calls used that nobody
// claimed.
class SectorOwners {
public:
    // isFree answers for the file system's free map.
    SectorOwners(unsigned sectors, bool (*isFree)(const void* context, unsigned sector), const void* context,
                 std::vector<std::string>& findings);

    void Claim(unsigned sector, const std::string& who);
    // A sector the file system never hands out and never marks free.
    void Reserve(unsigned sector, const std::string& who);
    // One finding per run of used but unclaimed sectors in first..last.
    void ReportUnclaimed(unsigned first, unsigned last);

private:
    std::vector<std::string> fOwners;
    bool (*fIsFree)(const void*, unsigned);
    const void* fContext;
    std::vector<std::string>& fFindings;
};

// printf into a std::string, for findings and messages.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
