#include "dos/Dos2FileSystem.h"

#include "core/SIOTracer.h"
#include "dos/SectorOwners.h"
#include "image/DiskImage.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace {

constexpr unsigned cEntrySize = 16;
constexpr unsigned cEntriesPerSector = 8;
constexpr unsigned cDirectorySectors = 8;

bool IsDirectoryFlag(uint8_t flag)
{
    return (flag & 0xDF) == 0x10;
}

bool IsFileFlag(uint8_t flag)
{
    return (flag & 0xC3) == 0x42 || (flag & 0xC3) == 0x03 || (flag & 0x43) == 0x43;
}

} // namespace

Dos2FileSystem::Dos2FileSystem(DiskImage* image, Dos2xUtils::EDosFormat format)
    : AtariFileSystem(image), fFormat(format), fDos(new Dos2xUtils(image))
{
}

bool Dos2FileSystem::Open()
{
    const unsigned length = fImage->GetDefaultSectorLength();
    if (length != 128 && length != 256) {
        return false;
    }
    fSector.resize(length);
    return fDos->OpenFileSystem(fFormat);
}

AtariFileSystem::EKind Dos2FileSystem::GetKind() const
{
    return fFormat == Dos2xUtils::eMyDos ? eMyDos : eDos2;
}

std::string Dos2FileSystem::GetDescription() const
{
    if (fFormat == Dos2xUtils::eMyDos) {
        return "MyDOS";
    }
    return fDos->IsDos25Enhanced() ? "DOS 2.5" : "DOS 2.0";
}

RCPtr<Dos2xUtils> Dos2FileSystem::DirectoryObject(unsigned directory) const
{
    if (directory == Dos2xUtils::cMainDirectorySector) {
        return fDos;
    }
    // No host directory: "" only satisfies the sub-directory form.
    return new Dos2xUtils(fImage, "", nullptr, directory, fFormat, fDos->IsDos25Enhanced(), fDos->HasNoFileNumbers(),
                          fDos->GetVtocSectors());
}

bool Dos2FileSystem::LinksHaveFileNumbers(uint8_t flag) const
{
    return !(fFormat == Dos2xUtils::eMyDos && (flag & 0x04) != 0);
}

bool Dos2FileSystem::List(unsigned directory, std::vector<AtariFileEntry>& entries) const
{
    entries.clear();
    RCPtr<Dos2xUtils::Dos2Dir> dir = fDos->GetDirectory(true, directory, true);
    if (!dir) {
        return false;
    }
    for (unsigned i = 0; i < dir->GetNumberOfFiles(); i++) {
        const uint8_t flag = dir->GetFlag(i);
        AtariFileEntry e;
        std::memcpy(e.fName, dir->GetAtariName(i), 11);
        e.fIndex = dir->GetEntryIndex(i);
        e.fStatus = flag;
        e.fLocked = (flag & 0x20) != 0;
        e.fDeleted = (flag & 0x80) != 0;
        e.fDirectory = !e.fDeleted && IsDirectoryFlag(flag) && fFormat == Dos2xUtils::eMyDos;
        if (!e.fDeleted && !e.fDirectory && !IsFileFlag(flag)) {
            continue;
        }
        e.fSectors = dir->GetSectorCount(i);
        e.fStart = dir->GetStartSector(i);
        if (!e.fDeleted && !e.fDirectory) {
            std::vector<Dos2xUtils::ChainLink> links;
            unsigned bad = 0;
            fDos->ReadChain(e.fStart, !LinksHaveFileNumbers(flag), links, nullptr, bad);
            const unsigned room = fImage->GetDefaultSectorLength() - 3;
            for (const Dos2xUtils::ChainLink& l : links) {
                e.fBytes += l.fBytes > room ? room : l.fBytes;
            }
        }
        entries.push_back(e);
    }
    return true;
}

bool Dos2FileSystem::ReadFile(const AtariFileEntry& entry, std::vector<uint8_t>& data) const
{
    std::vector<Dos2xUtils::ChainLink> links;
    unsigned bad = 0;
    data.clear();
    const Dos2xUtils::EChainEnd end = fDos->ReadChain(entry.fStart, !LinksHaveFileNumbers(entry.fStatus), links,
                                                      &data, bad);
    if (end != Dos2xUtils::eChainComplete) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "%s: sector chain broken at sector %u",
                                               AtariDisplayName(entry.fName).c_str(), bad);
        return false;
    }
    return true;
}

unsigned Dos2FileSystem::SectorsFor(uint64_t length) const
{
    const uint64_t room = fImage->GetDefaultSectorLength() - 3;
    const uint64_t k = (length + room - 1) / room;
    return k == 0 ? 1 : (k > 0xFFFFFF ? 0xFFFFFF : static_cast<unsigned>(k));
}

bool Dos2FileSystem::ReadEntry(unsigned directory, unsigned index, uint8_t* sector, unsigned& sectorNumber) const
{
    sectorNumber = directory + index / cEntriesPerSector;
    return index < Dos2xUtils::cMaxEntries && sectorNumber <= fImage->GetNumberOfSectors() &&
           fImage->ReadSector(sectorNumber, sector, fImage->GetDefaultSectorLength());
}

bool Dos2FileSystem::FindFreeSlot(unsigned directory, const std::string& shown, unsigned& index) const
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    RCPtr<Dos2xUtils::Dos2Dir> dir = fDos->GetDirectory(true, directory, true);
    if (dir && dir->HasSixteenEntrySectors()) {
        tracer->TraceMessage(SIOTracer::eError, "%s: directories of 16 entries per sector are not written",
                             shown.c_str());
        return false;
    }
    bool haveDeleted = false;
    unsigned deleted = 0;
    for (unsigned i = 0; i < Dos2xUtils::cMaxEntries; i++) {
        unsigned sector = 0;
        if (!ReadEntry(directory, i, fSector.data(), sector)) {
            tracer->TraceMessage(SIOTracer::eError, "%s: cannot read directory sector %u", shown.c_str(), sector);
            return false;
        }
        const uint8_t flag = fSector[(i % cEntriesPerSector) * cEntrySize];
        if (flag == 0) {
            index = i;
            return true;
        }
        if ((flag & 0x80) != 0 && !haveDeleted) {
            haveDeleted = true;
            deleted = i;
        }
    }
    if (haveDeleted) {
        index = deleted;
        return true;
    }
    tracer->TraceMessage(SIOTracer::eError, "%s: directory full (%u entries)", shown.c_str(),
                         Dos2xUtils::cMaxEntries);
    return false;
}

bool Dos2FileSystem::Fits(unsigned directory, uint64_t length, unsigned extraSectors) const
{
    (void)directory;
    const unsigned recorded = fDos->GetFreeSectors();
    const unsigned bits = fDos->CountFreeBits();
    return SectorsFor(length) <= (recorded < bits ? recorded : bits) + extraSectors;
}

bool Dos2FileSystem::WriteFile(unsigned directory, const char* name, const std::vector<uint8_t>& data, time_t)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const std::string shown = AtariDisplayName(name);
    if (data.size() > 0xFFFFFF || !Fits(directory, data.size(), 0)) {
        tracer->TraceMessage(SIOTracer::eError, "%s: not enough space (needs %u sectors, %u free)", shown.c_str(),
                             SectorsFor(data.size()), fDos->GetFreeSectors());
        return false;
    }
    unsigned index = 0;
    if (!FindFreeSlot(directory, shown, index)) {
        return false;
    }
    RCPtr<Dos2xUtils> dir = DirectoryObject(directory);
    const unsigned k = SectorsFor(data.size());
    std::vector<unsigned> list(k);
    if (!dir->AllocateSectors(k, list.data(), false)) {
        tracer->TraceMessage(SIOTracer::eError, "%s: allocating %u sectors failed", shown.c_str(), k);
        return false;
    }
    bool high = false;
    dir->WriteFileData(index, data.data(), static_cast<unsigned>(data.size()), list.data(), k, high);
    dir->WriteDirectoryEntry(index, name, high, false, list[0], k);
    return true;
}

bool Dos2FileSystem::UpdateEntry(unsigned directory, const AtariFileEntry& entry, uint8_t flag, const char* name)
{
    RCPtr<Dos2xUtils::Dos2Dir> dir = fDos->GetDirectory(true, directory);
    if (!dir || dir->HasSixteenEntrySectors()) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError,
                                               "%s: directories of 16 entries per sector are not written",
                                               AtariDisplayName(entry.fName).c_str());
        return false;
    }
    unsigned sector = 0;
    if (!ReadEntry(directory, entry.fIndex, fSector.data(), sector)) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "%s: cannot read directory sector %u",
                                               AtariDisplayName(entry.fName).c_str(), sector);
        return false;
    }
    uint8_t* raw = fSector.data() + (entry.fIndex % cEntriesPerSector) * cEntrySize;
    raw[0] = flag;
    if (name) {
        std::memcpy(raw + 5, name, 11);
    }
    return fImage->WriteSector(sector, fSector.data(), fImage->GetDefaultSectorLength());
}

bool Dos2FileSystem::Remove(unsigned directory, const AtariFileEntry& entry)
{
    std::vector<unsigned> sectors;
    if (entry.fDirectory) {
        for (unsigned s = entry.fStart; s < entry.fStart + cDirectorySectors; s++) {
            sectors.push_back(s);
        }
    } else {
        std::vector<Dos2xUtils::ChainLink> links;
        unsigned bad = 0;
        // A broken chain frees what it reaches; the check names the rest.
        fDos->ReadChain(entry.fStart, !LinksHaveFileNumbers(entry.fStatus), links, nullptr, bad);
        for (const Dos2xUtils::ChainLink& l : links) {
            sectors.push_back(l.fSector);
        }
    }
    if (!UpdateEntry(directory, entry, 0x80, nullptr)) {
        return false;
    }
    fDos->ReleaseSectors(sectors.data(), static_cast<unsigned>(sectors.size()));
    return true;
}

bool Dos2FileSystem::Rename(unsigned directory, const AtariFileEntry& entry, const char* name)
{
    return UpdateEntry(directory, entry, entry.fStatus, name);
}

bool Dos2FileSystem::Move(unsigned from, const AtariFileEntry& entry, unsigned to, const char* name)
{
    const std::string shown = AtariDisplayName(entry.fName);
    unsigned index = 0;
    unsigned sector = 0;
    // The old entry goes first: it refuses a directory it cannot write.
    if (!FindFreeSlot(to, shown, index) || !ReadEntry(to, index, fSector.data(), sector) ||
        !UpdateEntry(from, entry, 0x80, nullptr)) {
        return false;
    }
    if (!entry.fDirectory && LinksHaveFileNumbers(entry.fStatus)) {
        // The links carry the entry's slot: they follow it to the new one.
        std::vector<Dos2xUtils::ChainLink> links;
        unsigned bad = 0;
        // A broken chain moves as far as it reaches; the check names the rest.
        fDos->ReadChain(entry.fStart, false, links, nullptr, bad);
        const unsigned length = fImage->GetDefaultSectorLength();
        std::vector<uint8_t> data(length);
        for (const Dos2xUtils::ChainLink& l : links) {
            fImage->ReadSector(l.fSector, data.data(), length);
            data[length - 3] = static_cast<uint8_t>((index << 2) | (data[length - 3] & 0x03));
            fImage->WriteSector(l.fSector, data.data(), length);
        }
    }
    ReadEntry(to, index, fSector.data(), sector);
    uint8_t* raw = fSector.data() + (index % cEntriesPerSector) * cEntrySize;
    raw[0] = entry.fStatus;
    raw[1] = entry.fSectors & 0xFF;
    raw[2] = (entry.fSectors >> 8) & 0xFF;
    raw[3] = entry.fStart & 0xFF;
    raw[4] = (entry.fStart >> 8) & 0xFF;
    std::memcpy(raw + 5, name, 11);
    return fImage->WriteSector(sector, fSector.data(), fImage->GetDefaultSectorLength());
}

bool Dos2FileSystem::SetLocked(unsigned directory, const AtariFileEntry& entry, bool locked)
{
    const uint8_t flag = locked ? (entry.fStatus | 0x20) : (entry.fStatus & ~0x20);
    return UpdateEntry(directory, entry, flag, nullptr);
}

bool Dos2FileSystem::MakeDirectory(unsigned directory, const char* name)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const std::string shown = AtariDisplayName(name);
    if (fFormat != Dos2xUtils::eMyDos) {
        tracer->TraceMessage(SIOTracer::eError, "%s: %s has no sub-directories", shown.c_str(),
                             GetDescription().c_str());
        return false;
    }
    unsigned index = 0;
    if (!FindFreeSlot(directory, shown, index)) {
        return false;
    }
    RCPtr<Dos2xUtils> dir = DirectoryObject(directory);
    unsigned list[cDirectorySectors];
    if (fDos->CountFreeBits() < cDirectorySectors || !dir->AllocateSectors(cDirectorySectors, list, true)) {
        tracer->TraceMessage(SIOTracer::eError, "%s: no 8 free sectors in a row for the directory", shown.c_str());
        return false;
    }
    std::vector<uint8_t> zero(fImage->GetDefaultSectorLength(), 0);
    for (unsigned s : list) {
        fImage->WriteSector(s, zero.data(), static_cast<unsigned>(zero.size()));
    }
    dir->WriteDirectoryEntry(index, name, false, true, list[0], cDirectorySectors);
    return true;
}

bool Dos2FileSystem::Check(std::vector<std::string>& findings) const
{
    const size_t before = findings.size();
    const unsigned sectors = fImage->GetNumberOfSectors();
    const unsigned room = fImage->GetDefaultSectorLength() - 3;
    SectorOwners owners(
        sectors, [](const void* fs, unsigned s) { return static_cast<const Dos2xUtils*>(fs)->IsSectorFree(s); },
        fDos.GetRawPointer(), findings);
    auto claim = [&](unsigned s, const std::string& who) { owners.Claim(s, who); };
    for (unsigned s = 1; s <= 3 && s <= sectors; s++) {
        claim(s, "the boot sectors");
    }
    for (unsigned s = 1; s <= sectors; s++) {
        if (fDos->IsVtocSector(s)) {
            claim(s, "the VTOC");
        }
    }
    if (fDos->IsDos25Enhanced()) {
        // Sector 720 is left out by DOS 2.5.
        owners.Reserve(720, "the DOS");
    }

    std::set<unsigned> visited;
    struct Pending {
        unsigned fSector;
        std::string fPath;
    };
    std::vector<Pending> work{{Dos2xUtils::cMainDirectorySector, ""}};
    while (!work.empty()) {
        const Pending dir = work.back();
        work.pop_back();
        const std::string dirName = dir.fPath.empty() ? "the main directory" : "directory " + dir.fPath;
        if (!visited.insert(dir.fSector).second) {
            findings.push_back(FormatText("%s at sector %u is listed twice", dirName.c_str(), dir.fSector));
            continue;
        }
        for (unsigned s = dir.fSector; s < dir.fSector + cDirectorySectors; s++) {
            claim(s, dirName);
        }
        RCPtr<Dos2xUtils::Dos2Dir> listing = fDos->GetDirectory(true, dir.fSector, true);
        if (!listing) {
            findings.push_back(FormatText("%s at sector %u cannot be read", dirName.c_str(), dir.fSector));
            continue;
        }
        for (unsigned i = 0; i < listing->GetNumberOfFiles(); i++) {
            const uint8_t flag = listing->GetFlag(i);
            const std::string name = dir.fPath + AtariDisplayName(listing->GetAtariName(i));
            const unsigned start = listing->GetStartSector(i);
            const unsigned count = listing->GetSectorCount(i);
            if (flag & 0x80) {
                continue;
            }
            if (IsDirectoryFlag(flag)) {
                if (fFormat != Dos2xUtils::eMyDos) {
                    findings.push_back(FormatText("%s: a sub-directory entry on a %s disk", name.c_str(),
                                              GetDescription().c_str()));
                } else if (start < 4 || start + cDirectorySectors - 1 > sectors) {
                    findings.push_back(FormatText("%s: directory sectors %u-%u lie outside the disk", name.c_str(),
                                              start, start + cDirectorySectors - 1));
                } else {
                    work.push_back({start, name + "/"});
                }
                continue;
            }
            if (!IsFileFlag(flag)) {
                findings.push_back(FormatText("%s: entry %u has the unknown status $%02X", name.c_str(),
                                          listing->GetEntryIndex(i), flag));
                continue;
            }
            if ((flag & 0x43) == 0x43) {
                findings.push_back(FormatText("%s: still open for writing", name.c_str()));
            }
            const bool numbers = LinksHaveFileNumbers(flag);
            std::vector<Dos2xUtils::ChainLink> links;
            unsigned bad = 0;
            const Dos2xUtils::EChainEnd end = fDos->ReadChain(start, !numbers, links, nullptr, bad);
            for (size_t l = 0; l < links.size(); l++) {
                const Dos2xUtils::ChainLink& link = links[l];
                claim(link.fSector, name);
                if (numbers && !listing->HasSixteenEntrySectors() && link.fFileNumber != listing->GetEntryIndex(i)) {
                    findings.push_back(FormatText("%s: sector %u carries file number %u instead of %u", name.c_str(),
                                              link.fSector, link.fFileNumber, listing->GetEntryIndex(i)));
                }
                if (link.fBytes > room) {
                    findings.push_back(FormatText("%s: sector %u counts %u bytes, more than a sector holds", name.c_str(),
                                              link.fSector, link.fBytes));
                }
            }
            switch (end) {
            case Dos2xUtils::eChainLoop:
                findings.push_back(FormatText("%s: the sector chain loops back to sector %u", name.c_str(), bad));
                break;
            case Dos2xUtils::eChainOutside:
                findings.push_back(FormatText("%s: the sector chain leads to sector %u, outside the disk", name.c_str(),
                                          bad));
                break;
            case Dos2xUtils::eChainUnreadable:
                findings.push_back(FormatText("%s: sector %u cannot be read", name.c_str(), bad));
                break;
            case Dos2xUtils::eChainComplete:
                break;
            }
            if (end == Dos2xUtils::eChainComplete && links.size() != count) {
                findings.push_back(FormatText("%s: the directory says %u sectors, the chain has %u", name.c_str(), count,
                                          static_cast<unsigned>(links.size())));
            }
        }
    }

    const unsigned last = fDos->GetLastBitmapSector();
    owners.ReportUnclaimed(1, last);
    const unsigned bits = fDos->CountFreeBits();
    const unsigned recorded = fDos->GetFreeSectors();
    if (bits != recorded) {
        findings.push_back(FormatText("the VTOC counts %u free sectors, its bitmap has %u", recorded, bits));
    }
    return findings.size() == before;
}
