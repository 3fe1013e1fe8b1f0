#include "dos/SpartaFileSystem.h"

#include "core/LittleEndian.h"
#include "core/SIOTracer.h"
#include "dos/SectorOwners.h"
#include "image/DiskImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

constexpr unsigned cMaxSectorLength = 256;
constexpr unsigned cBootLength = 128;

constexpr uint8_t cProtected = 0x01;
constexpr uint8_t cInUse = 0x08;
constexpr uint8_t cDeleted = 0x10;
constexpr uint8_t cSubDirectory = 0x20;

// Sector 1 fields.
constexpr unsigned cSignature = 7;
constexpr unsigned cRootMap = 9;
constexpr unsigned cTotalSectors = 11;
constexpr unsigned cFreeSectors = 13;
constexpr unsigned cBitmapCount = 15;
constexpr unsigned cBitmapFirst = 16;
constexpr unsigned cVolumeName = 22;
constexpr unsigned cSectorSize = 31;

// Entry fields.
constexpr unsigned cEntryMap = 1;
constexpr unsigned cEntryLength = 3;
constexpr unsigned cEntryName = 6;
constexpr unsigned cEntryDate = 17;

unsigned SectorLengthOf(uint8_t code)
{
    return code == 0x80 ? 128 : (code == 0x00 ? 256 : 0);
}

} // namespace

SpartaFileSystem::SpartaFileSystem(DiskImage* image) : AtariFileSystem(image) {}

bool SpartaFileSystem::Recognise(DiskImage* image)
{
    uint8_t boot[cBootLength];
    if (image->GetNumberOfSectors() < 4 || !image->ReadSector(1, boot, sizeof(boot)) || boot[cSignature] != 0x80) {
        return false;
    }
    const unsigned sectors = image->GetNumberOfSectors();
    const unsigned root = ReadLittle16(boot + cRootMap);
    const unsigned bitmap = ReadLittle16(boot + cBitmapFirst);
    return SectorLengthOf(boot[cSectorSize]) == image->GetDefaultSectorLength() && root >= 4 && root <= sectors &&
           bitmap >= 4 && boot[cBitmapCount] >= 1 && bitmap + boot[cBitmapCount] - 1 <= sectors;
}

bool SpartaFileSystem::Open()
{
    uint8_t boot[cBootLength];
    if (!Recognise(fImage) || !fImage->ReadSector(1, boot, sizeof(boot))) {
        return false;
    }
    fSectorLength = fImage->GetDefaultSectorLength();
    fSectors = fImage->GetNumberOfSectors();
    const unsigned total = ReadLittle16(boot + cTotalSectors);
    if (total != 0 && total < fSectors) {
        fSectors = total;
    }
    fRootMap = ReadLittle16(boot + cRootMap);
    fFreeCount = ReadLittle16(boot + cFreeSectors);
    fBitmapFirst = ReadLittle16(boot + cBitmapFirst);
    fBitmapCount = boot[cBitmapCount];
    std::memcpy(fVolume, boot + cVolumeName, 8);
    fVolume[8] = 0;
    return true;
}

std::string SpartaFileSystem::GetVolumeName() const
{
    std::string name;
    for (unsigned i = 0; i < 8; i++) {
        const unsigned char c = static_cast<unsigned char>(fVolume[i]) & 0x7F;
        name += (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
    }
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    return name;
}

// ---------------------------------------------------------------------------
// Sectors and the bitmap

bool SpartaFileSystem::ReadSector(unsigned sector, uint8_t* buffer) const
{
    return sector >= 4 && sector <= fSectors && fImage->ReadSector(sector, buffer, fSectorLength);
}

bool SpartaFileSystem::WriteSector(unsigned sector, const uint8_t* buffer)
{
    return sector >= 4 && sector <= fSectors && fImage->WriteSector(sector, buffer, fSectorLength);
}

bool SpartaFileSystem::IsFree(unsigned sector) const
{
    const unsigned perSector = fSectorLength * 8;
    const unsigned index = sector / perSector;
    if (sector == 0 || sector > fSectors || index >= fBitmapCount) {
        return false;
    }
    uint8_t buffer[cMaxSectorLength];
    const unsigned bit = sector % perSector;
    return ReadSector(fBitmapFirst + index, buffer) && (buffer[bit >> 3] & (0x80 >> (bit & 7))) != 0;
}

bool SpartaFileSystem::SetFree(unsigned sector, bool free)
{
    const unsigned perSector = fSectorLength * 8;
    const unsigned index = sector / perSector;
    uint8_t buffer[cMaxSectorLength];
    if (sector == 0 || sector > fSectors || index >= fBitmapCount || !ReadSector(fBitmapFirst + index, buffer)) {
        return false;
    }
    const unsigned bit = sector % perSector;
    if (free) {
        buffer[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
    } else {
        buffer[bit >> 3] &= static_cast<uint8_t>(~(0x80 >> (bit & 7)));
    }
    return WriteSector(fBitmapFirst + index, buffer);
}

unsigned SpartaFileSystem::CountFreeBits() const
{
    unsigned count = 0;
    uint8_t buffer[cMaxSectorLength];
    const unsigned perSector = fSectorLength * 8;
    for (unsigned i = 0; i < fBitmapCount; i++) {
        if (!ReadSector(fBitmapFirst + i, buffer)) {
            continue;
        }
        for (unsigned bit = 0; bit < perSector; bit++) {
            const unsigned s = i * perSector + bit;
            if (s >= 1 && s <= fSectors && (buffer[bit >> 3] & (0x80 >> (bit & 7)))) {
                count++;
            }
        }
    }
    return count;
}

bool SpartaFileSystem::Allocate(unsigned count, std::vector<unsigned>& list)
{
    if (count == 0) {
        return true;
    }
    std::vector<unsigned> taken;
    uint8_t buffer[cMaxSectorLength];
    const unsigned perSector = fSectorLength * 8;
    for (unsigned i = 0; i < fBitmapCount && taken.size() < count; i++) {
        if (!ReadSector(fBitmapFirst + i, buffer)) {
            continue;
        }
        for (unsigned bit = 0; bit < perSector && taken.size() < count; bit++) {
            const unsigned s = i * perSector + bit;
            if (s >= 4 && s <= fSectors && (buffer[bit >> 3] & (0x80 >> (bit & 7)))) {
                taken.push_back(s);
            }
        }
    }
    if (taken.size() < count) {
        return false;
    }
    for (unsigned s : taken) {
        SetFree(s, false);
    }
    fFreeCount = fFreeCount > count ? fFreeCount - count : 0;
    list.insert(list.end(), taken.begin(), taken.end());
    return WriteFreeCount();
}

void SpartaFileSystem::Release(const std::vector<unsigned>& list)
{
    unsigned released = 0;
    for (unsigned s : list) {
        if (s != 0 && !IsFree(s) && SetFree(s, true)) {
            released++;
        }
    }
    fFreeCount += released;
    WriteFreeCount();
}

bool SpartaFileSystem::WriteFreeCount()
{
    uint8_t boot[cBootLength];
    if (!fImage->ReadSector(1, boot, sizeof(boot))) {
        return false;
    }
    WriteLittle16(boot + cFreeSectors, fFreeCount);
    return fImage->WriteSector(1, boot, sizeof(boot));
}

// ---------------------------------------------------------------------------
// Sector maps and contents

SpartaFileSystem::Chain SpartaFileSystem::ReadChain(unsigned firstMap) const
{
    Chain chain;
    std::set<unsigned> seen;
    uint8_t buffer[cMaxSectorLength];
    unsigned previous = 0;
    for (unsigned map = firstMap; map != 0;) {
        if (map < 4 || map > fSectors) {
            chain.fProblem = FormatText("sector map %u lies outside the disk", map);
            return chain;
        }
        if (!seen.insert(map).second) {
            chain.fProblem = FormatText("the sector maps loop back to sector %u", map);
            return chain;
        }
        if (!ReadSector(map, buffer)) {
            chain.fProblem = FormatText("sector map %u cannot be read", map);
            return chain;
        }
        if (ReadLittle16(buffer + 2) != previous) {
            chain.fProblem = FormatText("sector map %u points back to %u instead of %u", map, ReadLittle16(buffer + 2), previous);
        }
        chain.fMaps.push_back(map);
        for (unsigned i = 4; i + 1 < fSectorLength; i += 2) {
            chain.fData.push_back(ReadLittle16(buffer + i));
        }
        previous = map;
        map = ReadLittle16(buffer);
    }
    // The unused tail of the last map is not part of the file.
    while (!chain.fData.empty() && chain.fData.back() == 0) {
        chain.fData.pop_back();
    }
    for (unsigned s : chain.fData) {
        if (s != 0 && (s < 4 || s > fSectors) && chain.fProblem.empty()) {
            chain.fProblem = FormatText("the sector map lists sector %u, outside the disk", s);
        }
    }
    return chain;
}

unsigned SpartaFileSystem::DataSectorsFor(uint64_t length) const
{
    return static_cast<unsigned>((length + fSectorLength - 1) / fSectorLength);
}

unsigned SpartaFileSystem::MapsFor(unsigned dataSectors) const
{
    const unsigned perMap = (fSectorLength - 4) / 2;
    const unsigned maps = (dataSectors + perMap - 1) / perMap;
    return maps == 0 ? 1 : maps;
}

bool SpartaFileSystem::ReadContents(const Chain& chain, uint64_t length, std::vector<uint8_t>& data) const
{
    data.assign(static_cast<size_t>(length), 0);
    const unsigned needed = DataSectorsFor(length);
    if (needed > chain.fData.size()) {
        return false;
    }
    uint8_t buffer[cMaxSectorLength];
    for (unsigned i = 0; i < needed; i++) {
        const unsigned s = chain.fData[i];
        const size_t offset = static_cast<size_t>(i) * fSectorLength;
        const size_t n = std::min<size_t>(fSectorLength, data.size() - offset);
        if (s == 0) {
            continue; // a hole reads as zeros
        }
        if (!ReadSector(s, buffer)) {
            return false;
        }
        std::memcpy(data.data() + offset, buffer, n);
    }
    return true;
}

bool SpartaFileSystem::ReadDirectory(unsigned directory, Chain& chain, std::vector<uint8_t>& raw) const
{
    chain = ReadChain(directory);
    if (!chain.fProblem.empty() || chain.fData.empty() || chain.fData[0] == 0) {
        return false;
    }
    uint8_t first[cMaxSectorLength];
    if (!ReadSector(chain.fData[0], first)) {
        return false;
    }
    const unsigned length = ReadLittle24(first + cEntryLength);
    if (length < cEntrySize || length > cMaxDirectoryLength) {
        return false;
    }
    return ReadContents(chain, length, raw);
}

bool SpartaFileSystem::WriteChain(Chain& chain, const std::vector<uint8_t>& contents)
{
    const unsigned needData = DataSectorsFor(contents.size());
    const unsigned needMaps = MapsFor(needData);
    std::vector<unsigned> fresh;
    const unsigned moreData = needData > chain.fData.size() ? needData - chain.fData.size() : 0;
    const unsigned moreMaps = needMaps > chain.fMaps.size() ? needMaps - chain.fMaps.size() : 0;
    if (!Allocate(moreData + moreMaps, fresh)) {
        return false;
    }
    chain.fData.insert(chain.fData.end(), fresh.begin(), fresh.begin() + moreData);
    chain.fMaps.insert(chain.fMaps.end(), fresh.begin() + moreData, fresh.end());
    uint8_t buffer[cMaxSectorLength];
    for (unsigned i = 0; i < needData; i++) {
        if (chain.fData[i] == 0) {
            continue;
        }
        std::memset(buffer, 0, sizeof(buffer));
        const size_t offset = static_cast<size_t>(i) * fSectorLength;
        std::memcpy(buffer, contents.data() + offset, std::min<size_t>(fSectorLength, contents.size() - offset));
        WriteSector(chain.fData[i], buffer);
    }
    const unsigned perMap = (fSectorLength - 4) / 2;
    for (size_t m = 0; m < chain.fMaps.size(); m++) {
        std::memset(buffer, 0, sizeof(buffer));
        WriteLittle16(buffer, m + 1 < chain.fMaps.size() ? chain.fMaps[m + 1] : 0);
        WriteLittle16(buffer + 2, m > 0 ? chain.fMaps[m - 1] : 0);
        for (unsigned j = 0; j < perMap; j++) {
            const size_t d = m * perMap + j;
            if (d < chain.fData.size()) {
                WriteLittle16(buffer + 4 + 2 * j, chain.fData[d]);
            }
        }
        WriteSector(chain.fMaps[m], buffer);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Directories

bool SpartaFileSystem::List(unsigned directory, std::vector<AtariFileEntry>& entries) const
{
    entries.clear();
    Chain chain;
    std::vector<uint8_t> raw;
    if (!ReadDirectory(directory, chain, raw)) {
        return false;
    }
    for (size_t offset = cEntrySize; offset + cEntrySize <= raw.size(); offset += cEntrySize) {
        const uint8_t* e = raw.data() + offset;
        const uint8_t status = e[0];
        if (status == 0) {
            break;
        }
        AtariFileEntry entry;
        std::memcpy(entry.fName, e + cEntryName, 11);
        entry.fName[11] = 0;
        entry.fIndex = static_cast<unsigned>(offset / cEntrySize);
        entry.fStatus = status;
        entry.fLocked = (status & cProtected) != 0;
        entry.fDeleted = (status & cInUse) == 0;
        entry.fDirectory = (status & cSubDirectory) != 0;
        entry.fStart = ReadLittle16(e + cEntryMap);
        entry.fBytes = ReadLittle24(e + cEntryLength);
        if (!entry.fDeleted) {
            const Chain file = ReadChain(entry.fStart);
            unsigned used = static_cast<unsigned>(file.fMaps.size());
            for (unsigned s : file.fData) {
                used += s != 0 ? 1 : 0;
            }
            entry.fSectors = used;
        }
        const uint8_t* d = e + cEntryDate;
        if (d[0] >= 1 && d[0] <= 31 && d[1] >= 1 && d[1] <= 12) {
            entry.fHasDate = true;
            entry.fDate.tm_mday = d[0];
            entry.fDate.tm_mon = d[1] - 1;
            entry.fDate.tm_year = d[2] > 83 ? d[2] : d[2] + 100;
            entry.fDate.tm_hour = d[3];
            entry.fDate.tm_min = d[4];
            entry.fDate.tm_sec = d[5];
        }
        entries.push_back(entry);
    }
    return true;
}

bool SpartaFileSystem::ReadFile(const AtariFileEntry& entry, std::vector<uint8_t>& data) const
{
    const Chain chain = ReadChain(entry.fStart);
    const std::string shown = AtariDisplayName(entry.fName);
    if (!chain.fProblem.empty()) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "%s: %s", shown.c_str(), chain.fProblem.c_str());
        return false;
    }
    if (!ReadContents(chain, entry.fBytes, data)) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "%s: the sector map is shorter than the length",
                                               shown.c_str());
        return false;
    }
    return true;
}

unsigned SpartaFileSystem::GrowthOf(unsigned directory) const
{
    Chain chain;
    std::vector<uint8_t> raw;
    if (!ReadDirectory(directory, chain, raw)) {
        return 0;
    }
    const unsigned needData = DataSectorsFor(raw.size() + cEntrySize);
    const unsigned needMaps = MapsFor(needData);
    unsigned more = needData > chain.fData.size() ? needData - static_cast<unsigned>(chain.fData.size()) : 0;
    more += needMaps > chain.fMaps.size() ? needMaps - static_cast<unsigned>(chain.fMaps.size()) : 0;
    return more;
}

bool SpartaFileSystem::Fits(unsigned directory, uint64_t length, unsigned extraSectors) const
{
    if (length > 0xFFFFFF) {
        return false;
    }
    const unsigned data = DataSectorsFor(length);
    const unsigned need = data + MapsFor(data) + GrowthOf(directory);
    const unsigned bits = CountFreeBits();
    return need <= (bits < fFreeCount ? bits : fFreeCount) + extraSectors;
}

bool SpartaFileSystem::StoreDirectory(unsigned directory, Chain& chain, std::vector<uint8_t>& raw)
{
    WriteLittle24(raw.data() + cEntryLength, raw.size());
    if (!WriteChain(chain, raw)) {
        return false;
    }
    const unsigned parent = ReadLittle16(raw.data() + cEntryMap);
    if (directory == fRootMap || parent == 0) {
        return true;
    }
    // The parent's entry for this directory carries its length too.
    Chain parentChain;
    std::vector<uint8_t> parentRaw;
    if (!ReadDirectory(parent, parentChain, parentRaw)) {
        return false;
    }
    for (size_t offset = cEntrySize; offset + cEntrySize <= parentRaw.size(); offset += cEntrySize) {
        uint8_t* e = parentRaw.data() + offset;
        if (e[0] == 0) {
            break;
        }
        if ((e[0] & (cInUse | cSubDirectory)) == (cInUse | cSubDirectory) && ReadLittle16(e + cEntryMap) == directory) {
            WriteLittle24(e + cEntryLength, raw.size());
            return WriteChain(parentChain, parentRaw);
        }
    }
    return true;
}

bool SpartaFileSystem::AddRawEntry(unsigned directory, const uint8_t* entry)
{
    Chain chain;
    std::vector<uint8_t> raw;
    if (!ReadDirectory(directory, chain, raw)) {
        return false;
    }
    // A status 0 ends the directory: a new entry goes there, else at the end.
    size_t offset = cEntrySize;
    while (offset + cEntrySize <= raw.size() && raw[offset] != 0) {
        offset += cEntrySize;
    }
    if (offset + cEntrySize > cMaxDirectoryLength) {
        return false;
    }
    if (offset + cEntrySize > raw.size()) {
        raw.resize(offset + cEntrySize, 0);
    }
    std::memcpy(raw.data() + offset, entry, cEntrySize);
    return StoreDirectory(directory, chain, raw);
}

bool SpartaFileSystem::AddEntry(unsigned directory, uint8_t status, unsigned firstMap, uint64_t length,
                                const char* name, time_t modified)
{
    uint8_t e[cEntrySize] = {};
    e[0] = status;
    WriteLittle16(e + cEntryMap, firstMap);
    WriteLittle24(e + cEntryLength, length);
    std::memcpy(e + cEntryName, name, 11);
    struct tm local = {};
    if (localtime_r(&modified, &local)) {
        e[cEntryDate] = static_cast<uint8_t>(local.tm_mday);
        e[cEntryDate + 1] = static_cast<uint8_t>(local.tm_mon + 1);
        e[cEntryDate + 2] = static_cast<uint8_t>(local.tm_year % 100);
        e[cEntryDate + 3] = static_cast<uint8_t>(local.tm_hour);
        e[cEntryDate + 4] = static_cast<uint8_t>(local.tm_min);
        e[cEntryDate + 5] = static_cast<uint8_t>(local.tm_sec);
    }
    return AddRawEntry(directory, e);
}

bool SpartaFileSystem::ChangeEntry(unsigned directory, const AtariFileEntry& entry, uint8_t status, const char* name)
{
    Chain chain;
    std::vector<uint8_t> raw;
    const size_t offset = static_cast<size_t>(entry.fIndex) * cEntrySize;
    if (!ReadDirectory(directory, chain, raw) || entry.fIndex == 0 || offset + cEntrySize > raw.size()) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "%s: the directory cannot be read",
                                               AtariDisplayName(entry.fName).c_str());
        return false;
    }
    raw[offset] = status;
    if (name) {
        std::memcpy(raw.data() + offset + cEntryName, name, 11);
    }
    return WriteChain(chain, raw);
}

bool SpartaFileSystem::WriteFile(unsigned directory, const char* name, const std::vector<uint8_t>& data,
                                 time_t modified)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const std::string shown = AtariDisplayName(name);
    Chain dirChain;
    std::vector<uint8_t> raw;
    if (!ReadDirectory(directory, dirChain, raw)) {
        tracer->TraceMessage(SIOTracer::eError, "%s: the directory cannot be read", shown.c_str());
        return false;
    }
    if (raw.size() + cEntrySize > cMaxDirectoryLength) {
        tracer->TraceMessage(SIOTracer::eError, "%s: the directory is full", shown.c_str());
        return false;
    }
    if (!Fits(directory, data.size(), 0)) {
        tracer->TraceMessage(SIOTracer::eError, "%s: not enough space (%u sectors free)", shown.c_str(), fFreeCount);
        return false;
    }
    Chain file;
    if (!WriteChain(file, data)) {
        tracer->TraceMessage(SIOTracer::eError, "%s: allocating sectors failed", shown.c_str());
        return false;
    }
    return AddEntry(directory, cInUse, file.fMaps[0], data.size(), name, modified);
}

bool SpartaFileSystem::Remove(unsigned directory, const AtariFileEntry& entry)
{
    const Chain chain = ReadChain(entry.fStart);
    std::vector<unsigned> sectors = chain.fMaps;
    for (unsigned s : chain.fData) {
        if (s >= 4 && s <= fSectors) {
            sectors.push_back(s);
        }
    }
    // The entry keeps its map and length, so that an undelete finds the file.
    const uint8_t status = static_cast<uint8_t>((entry.fStatus & ~cInUse) | cDeleted);
    if (!ChangeEntry(directory, entry, status, nullptr)) {
        return false;
    }
    Release(sectors);
    return true;
}

bool SpartaFileSystem::Rename(unsigned directory, const AtariFileEntry& entry, const char* name)
{
    if (!ChangeEntry(directory, entry, entry.fStatus, name)) {
        return false;
    }
    if (!entry.fDirectory) {
        return true;
    }
    // A directory's entry 0 carries its name as well.
    Chain chain;
    std::vector<uint8_t> raw;
    if (!ReadDirectory(entry.fStart, chain, raw)) {
        return true;
    }
    std::memcpy(raw.data() + cEntryName, name, 8);
    return WriteChain(chain, raw);
}

bool SpartaFileSystem::Move(unsigned from, const AtariFileEntry& entry, unsigned to, const char* name)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const std::string shown = AtariDisplayName(entry.fName);
    Chain chain;
    std::vector<uint8_t> raw;
    const size_t offset = static_cast<size_t>(entry.fIndex) * cEntrySize;
    if (!ReadDirectory(from, chain, raw) || entry.fIndex == 0 || offset + cEntrySize > raw.size()) {
        tracer->TraceMessage(SIOTracer::eError, "%s: the directory cannot be read", shown.c_str());
        return false;
    }
    Chain target;
    std::vector<uint8_t> targetRaw;
    const unsigned bits = CountFreeBits();
    if (!ReadDirectory(to, target, targetRaw) || targetRaw.size() + cEntrySize > cMaxDirectoryLength ||
        GrowthOf(to) > (bits < fFreeCount ? bits : fFreeCount)) {
        tracer->TraceMessage(SIOTracer::eError, "%s: the target directory cannot take another entry", shown.c_str());
        return false;
    }
    uint8_t moved[cEntrySize];
    std::memcpy(moved, raw.data() + offset, cEntrySize);
    std::memcpy(moved + cEntryName, name, 11);
    if (!AddRawEntry(to, moved) || !ChangeEntry(from, entry, (entry.fStatus & ~cInUse) | cDeleted, nullptr)) {
        return false;
    }
    if (!entry.fDirectory) {
        return true;
    }
    // A moved directory names its new parent in its entry 0.
    Chain own;
    std::vector<uint8_t> ownRaw;
    if (!ReadDirectory(entry.fStart, own, ownRaw)) {
        return false;
    }
    WriteLittle16(ownRaw.data() + cEntryMap, to);
    std::memcpy(ownRaw.data() + cEntryName, name, 8);
    return WriteChain(own, ownRaw);
}

bool SpartaFileSystem::SetLocked(unsigned directory, const AtariFileEntry& entry, bool locked)
{
    const uint8_t status = locked ? (entry.fStatus | cProtected) : (entry.fStatus & ~cProtected);
    return ChangeEntry(directory, entry, status, nullptr);
}

bool SpartaFileSystem::MakeDirectory(unsigned directory, const char* name)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const std::string shown = AtariDisplayName(name);
    Chain parentChain;
    std::vector<uint8_t> parentRaw;
    if (!ReadDirectory(directory, parentChain, parentRaw) || parentRaw.size() + cEntrySize > cMaxDirectoryLength) {
        tracer->TraceMessage(SIOTracer::eError, "%s: the directory cannot take another entry", shown.c_str());
        return false;
    }
    const unsigned bits = CountFreeBits();
    if (2 + GrowthOf(directory) > (bits < fFreeCount ? bits : fFreeCount)) {
        tracer->TraceMessage(SIOTracer::eError, "%s: not enough space (%u sectors free)", shown.c_str(), fFreeCount);
        return false;
    }
    std::vector<uint8_t> raw(cEntrySize, 0);
    raw[0] = cInUse | cSubDirectory;
    WriteLittle16(raw.data() + cEntryMap, directory);
    WriteLittle24(raw.data() + cEntryLength, cEntrySize);
    std::memcpy(raw.data() + cEntryName, name, 8);
    std::memset(raw.data() + cEntryName + 8, ' ', 3);
    Chain chain;
    if (!WriteChain(chain, raw)) {
        return false;
    }
    return AddEntry(directory, cInUse | cSubDirectory, chain.fMaps[0], cEntrySize, name, time(nullptr));
}

// ---------------------------------------------------------------------------
// Check

bool SpartaFileSystem::Check(std::vector<std::string>& findings) const
{
    const size_t before = findings.size();
    SectorOwners owners(
        fSectors, [](const void* fs, unsigned s) { return static_cast<const SpartaFileSystem*>(fs)->IsFree(s); },
        this, findings);
    auto claim = [&](unsigned s, const std::string& who) { owners.Claim(s, who); };
    if (fImage->GetNumberOfSectors() != fSectors) {
        findings.push_back(FormatText("sector 1 counts %u sectors, the image has %u", fSectors,
                                  fImage->GetNumberOfSectors()));
    }
    for (unsigned s = 1; s <= 3; s++) {
        claim(s, "the boot sectors");
    }
    for (unsigned s = fBitmapFirst; s < fBitmapFirst + fBitmapCount; s++) {
        claim(s, "the bitmap");
    }

    struct Pending {
        unsigned fMap;
        unsigned fParent;
        std::string fPath;
    };
    std::vector<Pending> work{{fRootMap, 0, ""}};
    std::set<unsigned> visited;
    while (!work.empty()) {
        const Pending dir = work.back();
        work.pop_back();
        const std::string dirName = dir.fPath.empty() ? "the main directory" : "directory " + dir.fPath;
        if (!visited.insert(dir.fMap).second) {
            findings.push_back(FormatText("%s at sector map %u is listed twice", dirName.c_str(), dir.fMap));
            continue;
        }
        Chain chain;
        std::vector<uint8_t> raw;
        if (!ReadDirectory(dir.fMap, chain, raw)) {
            const Chain bad = ReadChain(dir.fMap);
            findings.push_back(FormatText("%s cannot be read%s%s", dirName.c_str(), bad.fProblem.empty() ? "" : ": ",
                                      bad.fProblem.c_str()));
            continue;
        }
        for (unsigned m : chain.fMaps) {
            claim(m, dirName);
        }
        for (unsigned s : chain.fData) {
            claim(s, dirName);
        }
        if (!dir.fPath.empty() && ReadLittle16(raw.data() + cEntryMap) != dir.fParent) {
            findings.push_back(FormatText("%s names sector map %u as its parent instead of %u", dirName.c_str(),
                                      ReadLittle16(raw.data() + cEntryMap), dir.fParent));
        }
        if (raw.size() % cEntrySize != 0) {
            findings.push_back(FormatText("%s is %u bytes long, not a whole number of entries", dirName.c_str(),
                                      static_cast<unsigned>(raw.size())));
        }
        for (size_t offset = cEntrySize; offset + cEntrySize <= raw.size(); offset += cEntrySize) {
            const uint8_t* e = raw.data() + offset;
            const uint8_t status = e[0];
            if (status == 0) {
                break;
            }
            const std::string name = dir.fPath + AtariDisplayName(reinterpret_cast<const char*>(e + cEntryName));
            if (((status & cInUse) != 0) == ((status & cDeleted) != 0)) {
                findings.push_back(FormatText("%s: status $%02X is neither in use nor deleted", name.c_str(), status));
            }
            if ((status & cInUse) == 0) {
                continue;
            }
            const unsigned map = ReadLittle16(e + cEntryMap);
            const unsigned length = ReadLittle24(e + cEntryLength);
            if (status & cSubDirectory) {
                work.push_back({map, dir.fMap, name + "/"});
                Chain sub;
                std::vector<uint8_t> subRaw;
                if (ReadDirectory(map, sub, subRaw) && subRaw.size() != length) {
                    findings.push_back(FormatText("%s: the entry says %u bytes, the directory %u", name.c_str(), length,
                                              static_cast<unsigned>(subRaw.size())));
                }
                continue;
            }
            const Chain file = ReadChain(map);
            for (unsigned m : file.fMaps) {
                claim(m, name);
            }
            for (unsigned s : file.fData) {
                claim(s, name);
            }
            if (!file.fProblem.empty()) {
                findings.push_back(FormatText("%s: %s", name.c_str(), file.fProblem.c_str()));
                continue;
            }
            const unsigned needed = DataSectorsFor(length);
            if (needed != file.fData.size()) {
                findings.push_back(FormatText("%s: the length of %u bytes needs %u data sectors, the sector map lists %u",
                                          name.c_str(), length, needed, static_cast<unsigned>(file.fData.size())));
            }
        }
    }

    owners.ReportUnclaimed(1, fSectors);
    const unsigned bits = CountFreeBits();
    if (bits != fFreeCount) {
        findings.push_back(FormatText("sector 1 counts %u free sectors, the bitmap has %u", fFreeCount, bits));
    }
    return findings.size() == before;
}
