#include "dos/SectorOwners.h"

#include <cstdarg>
#include <cstdio>

std::string FormatText(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

SectorOwners::SectorOwners(unsigned sectors, bool (*isFree)(const void*, unsigned), const void* context,
                           std::vector<std::string>& findings)
    : fOwners(sectors + 1), fIsFree(isFree), fContext(context), fFindings(findings)
{
}

void SectorOwners::Claim(unsigned sector, const std::string& who)
{
    if (sector == 0 || sector >= fOwners.size()) {
        return;
    }
    if (!fOwners[sector].empty()) {
        fFindings.push_back(
            FormatText("sector %u is used by both %s and %s", sector, fOwners[sector].c_str(), who.c_str()));
        return;
    }
    fOwners[sector] = who;
    if (fIsFree(fContext, sector)) {
        fFindings.push_back(FormatText("sector %u of %s is marked free", sector, who.c_str()));
    }
}

void SectorOwners::Reserve(unsigned sector, const std::string& who)
{
    if (sector > 0 && sector < fOwners.size()) {
        fOwners[sector] = who;
    }
}

void SectorOwners::ReportUnclaimed(unsigned first, unsigned last)
{
    unsigned runStart = 0;
    for (unsigned s = first; s <= last + 1; s++) {
        const bool lost = s <= last && s < fOwners.size() && fOwners[s].empty() && !fIsFree(fContext, s);
        if (lost && runStart == 0) {
            runStart = s;
        } else if (!lost && runStart != 0) {
            const std::string range =
                runStart == s - 1 ? FormatText("sector %u", runStart) : FormatText("sectors %u-%u", runStart, s - 1);
            fFindings.push_back(range + " marked in use but not used by any file");
            runStart = 0;
        }
    }
}
