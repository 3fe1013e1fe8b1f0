#include "dos/Dos2xUtils.h"

#include "core/Assert.h"
#include "core/LittleEndian.h"
#include "core/SIOTracer.h"
#include "dos/DirectoryWatch.h"
#include "image/DiskImage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned cMaxSectorLength = 256;
constexpr unsigned cDirectorySectors = 8;
constexpr unsigned cEntrySize = 16;

bool IsListedFile(uint8_t flag)
{
    return (flag & 0xC3) == 0x42 || (flag & 0xC3) == 0x03;
}

bool IsHighSectorFile(uint8_t flag)
{
    return (flag & 0xC3) == 0x03;
}

bool IsSubDirectory(uint8_t flag)
{
    return (flag & 0xDF) == 0x10;
}

// The 11 name characters as the listing shows them.
void CleanName(const uint8_t* raw, char* out)
{
    for (unsigned i = 0; i < 11; i++) {
        uint8_t c = raw[i] & 0x7F;
        out[i] = (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
    }
    out[11] = 0;
}

// VTOC sectors of a MyDOS disk: the bitmap from byte 10 of sector 360 down to
// the last sector; single density counts them in pairs.
unsigned MyDosVtocSectors(unsigned sectors, unsigned length)
{
    unsigned v = (sectors + 80) / (length * 8) + 1;
    if (length == 128 && v > 1 && (v & 1)) {
        v++;
    }
    return v;
}

char* CopyString(const char* s)
{
    return s ? strdup(s) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Dos2Dir

bool Dos2xUtils::Dos2Dir::Append(const uint8_t* entry, uint8_t fileNumber, unsigned entryIndex)
{
    if (fNumberOfFiles >= cMaxFiles) {
        return false;
    }
    const unsigned i = fNumberOfFiles++;
    const uint8_t flag = entry[0];
    fFlags[i] = flag;
    fFileNumbers[i] = fileNumber;
    fEntryIndexes[i] = entryIndex;
    fSectorCounts[i] = ReadLittle16(entry + 1);
    fStartSectors[i] = ReadLittle16(entry + 3);
    std::memcpy(fAtariNames[i], entry + 5, 11);
    fAtariNames[i][11] = 0;

    char* text = fEntryTexts[i];
    text[0] = (flag & 0x20) ? '*' : ' ';
    text[1] = IsHighSectorFile(flag) ? '<' : (IsSubDirectory(flag) ? ':' : ' ');
    char name[12];
    CleanName(entry + 5, name);
    std::memcpy(text + 2, name, 11);
    text[13] = IsHighSectorFile(flag) ? '>' : ' ';
    if (fSectorCounts[i] >= 10000) {
        std::memcpy(text + 14, "9999+ ", 6);
    } else {
        std::snprintf(text + 14, 7, "%04u  ", fSectorCounts[i]);
    }
    text[20] = 0;
    return true;
}

bool Dos2xUtils::Dos2Dir::FindFile(const char* name, uint8_t& fileNumber, uint8_t& flag,
                                   unsigned& startSector) const
{
    for (unsigned i = 0; i < fNumberOfFiles; i++) {
        if (std::memcmp(fAtariNames[i], name, 11) == 0) {
            fileNumber = fFileNumbers[i];
            flag = fFlags[i];
            startSector = fStartSectors[i];
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Construction

Dos2xUtils::Dos2xUtils(DiskImage* image, const char* directory, DirectoryWatch* observer)
    : fDirSector(cMainDirectorySector), fImage(image), fObserver(observer)
{
    MVX_ASSERT(fImage);
    SetHostDirectory(directory);
    RegisterWithObserver();
}

Dos2xUtils::Dos2xUtils(DiskImage* image, const char* directory, DirectoryWatch* observer,
                       unsigned directorySector, EDosFormat format, bool dos25Enhanced, bool noFileNumbers,
                       unsigned vtocSectors)
    : fDirSector(directorySector), fImage(image), fObserver(observer), fDosFormat(format),
      fDos25Enhanced(dos25Enhanced), fNoFileNumbers(noFileNumbers), fVtocSectors(vtocSectors)
{
    MVX_ASSERT(fImage);
    MVX_ASSERT(directory);
    SetHostDirectory(directory);
    RegisterWithObserver();
}

bool Dos2xUtils::IsVtocSector(unsigned int sector) const
{
    const unsigned count = fVtocSectors > 0 ? fVtocSectors : 1;
    if (sector <= cVtocSector && sector + count > cVtocSector) {
        return true;
    }
    return fDos25Enhanced && sector == 1024;
}

Dos2xUtils::~Dos2xUtils()
{
    // Sub-directories first: each unregisters its own sectors.
    for (unsigned i = 0; i < cMaxEntries; i++) {
        fSubDirs[i] = RCPtr<Dos2xUtils>();
    }
    if (fObserverRegistered) {
        fObserver->RemoveDirectoryObserver(fDirSector, this);
    }
    std::free(fDirectory);
    for (unsigned i = 0; i < cMaxEntries; i++) {
        std::free(fOrigNames[i]);
        std::free(fAtariNames[i]);
    }
}

void Dos2xUtils::SetHostDirectory(const char* directory)
{
    if (!directory) {
        return;
    }
    fDirectory = CopyString(directory);
    size_t length = std::strlen(fDirectory);
    if (std::strcmp(fDirectory, "/") == 0) {
        fRootDirectory = true;
    } else if (length > 1 && fDirectory[length - 1] == '/') {
        fDirectory[length - 1] = 0;
    }
}

// ---------------------------------------------------------------------------
// Sector access

unsigned Dos2xUtils::SectorLength(unsigned sector) const
{
    if (sector == 0 || sector > fImage->GetNumberOfSectors()) {
        return 0;
    }
    if (sector <= 3) {
        return 128;
    }
    return fImage->GetDefaultSectorLength();
}

bool Dos2xUtils::ReadSector(unsigned sector, uint8_t* buffer) const
{
    const unsigned length = SectorLength(sector);
    if (length == 0 || length > cMaxSectorLength) {
        return false;
    }
    return fImage->ReadSector(sector, buffer, length);
}

bool Dos2xUtils::WriteSector(unsigned sector, const uint8_t* buffer)
{
    const unsigned length = SectorLength(sector);
    if (length == 0 || length > cMaxSectorLength) {
        return false;
    }
    return fImage->WriteSector(sector, buffer, length);
}

unsigned Dos2xUtils::SectorsForLength(uint64_t length) const
{
    const uint64_t perSector = fImage->GetDefaultSectorLength() - 3;
    const uint64_t k = (length + perSector - 1) / perSector;
    if (k < 1) {
        return 1;
    }
    // Anything beyond the largest image is simply "too many".
    return k > 0xFFFFFF ? 0xFFFFFF : static_cast<unsigned>(k);
}

// ---------------------------------------------------------------------------
// Reading

bool Dos2xUtils::SetDosFormat(EDosFormat format)
{
    const unsigned sectors = fImage->GetNumberOfSectors();
    if (sectors < 720) {
        return false;
    }
    const unsigned length = fImage->GetDefaultSectorLength();
    fDosFormat = format;
    fDos25Enhanced = (format == eDos2x && sectors == 1040 && length == 128);
    fNoFileNumbers = (format == eMyDos && sectors >= 1024);
    return true;
}

RCPtr<Dos2xUtils::Dos2Dir> Dos2xUtils::GetDirectory(bool beQuiet, unsigned d, bool allEntries) const
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const unsigned length = fImage->GetDefaultSectorLength();
    if (length != 128 && length != 256) {
        tracer->TraceDebug("illegal sector length %d", length);
        return RCPtr<Dos2Dir>();
    }
    const unsigned sectors = fImage->GetNumberOfSectors();
    if (sectors < cMainDirectorySector + 7 || sectors < d + 7) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "cannot read directory - image contains less than 368 sectors");
        }
        return RCPtr<Dos2Dir>();
    }
    uint8_t vtoc[cMaxSectorLength];
    if (!ReadSector(cVtocSector, vtoc)) {
        tracer->TraceDebug("error reading VTOC sector 360");
        return RCPtr<Dos2Dir>();
    }
    RCPtr<Dos2Dir> dir(new Dos2Dir);
    dir->fFreeSectors = ReadLittle16(vtoc + 3);
    const bool sixteenPossible = (length == 256 && vtoc[0] > 2);
    if (sectors == 1040 && length == 128 && vtoc[0] == 2) {
        uint8_t second[cMaxSectorLength];
        if (ReadSector(1024, second)) {
            dir->fFreeSectors += ReadLittle16(second + 122);
        }
    }

    unsigned perSector = 8;
    uint8_t buffer[cMaxSectorLength];
    for (unsigned s = d; s < d + cDirectorySectors; s++) {
        if (!ReadSector(s, buffer)) {
            tracer->TraceDebug("error reading directory sector %d", s);
            return dir;
        }
        if (s == d && sixteenPossible && buffer[128] != 0) {
            perSector = 16;
            dir->fSixteenPerSector = true;
        }
        for (unsigned e = 0; e < perSector; e++) {
            const uint8_t* entry = buffer + e * cEntrySize;
            const uint8_t flag = entry[0];
            if (flag == 0) {
                return dir;
            }
            if (IsListedFile(flag) || IsSubDirectory(flag) || allEntries) {
                const uint8_t number = perSector == 8 ? static_cast<uint8_t>((s - d) * 8 + e) : 0;
                dir->Append(entry, number, (s - d) * perSector + e);
            }
        }
    }
    return dir;
}

void Dos2xUtils::DumpDirectory(bool beQuiet) const
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const unsigned length = fImage->GetDefaultSectorLength();
    if (length != 128 && length != 256) {
        tracer->TraceDebug("illegal sector length %d", length);
        return;
    }
    const unsigned sectors = fImage->GetNumberOfSectors();
    if (sectors < cMainDirectorySector + 7) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "cannot read directory - image contains less than 368 sectors");
        }
        return;
    }
    uint8_t vtoc[cMaxSectorLength];
    if (!ReadSector(cVtocSector, vtoc)) {
        tracer->TraceDebug("error reading VTOC sector 360");
        return;
    }
    unsigned freeSectors = ReadLittle16(vtoc + 3);
    if (sectors == 1040 && length == 128 && vtoc[0] == 2) {
        uint8_t second[cMaxSectorLength];
        if (ReadSector(1024, second)) {
            freeSectors += ReadLittle16(second + 122);
        }
    }
    const bool sixteenPossible = (length == 256 && vtoc[0] > 2);
    unsigned perSector = 8;
    uint8_t buffer[cMaxSectorLength];
    bool done = false;
    for (unsigned s = cMainDirectorySector; s < cMainDirectorySector + cDirectorySectors && !done; s++) {
        if (!ReadSector(s, buffer)) {
            tracer->TraceDebug("error reading directory sector %d", s);
            break;
        }
        if (s == cMainDirectorySector && sixteenPossible && buffer[128] != 0) {
            perSector = 16;
        }
        for (unsigned e = 0; e < perSector; e++) {
            const uint8_t* entry = buffer + e * cEntrySize;
            if (entry[0] == 0) {
                done = true;
                break;
            }
            char name[12];
            CleanName(entry + 5, name);
            tracer->TraceMessage(SIOTracer::eInfo, "%3d %02x %s %05d %05d", e, entry[0], name, ReadLittle16(entry + 3),
                                 ReadLittle16(entry + 1));
        }
    }
    tracer->TraceMessage(SIOTracer::eInfo, "%d free sectors", freeSectors);
}

unsigned Dos2xUtils::GetFreeSectors() const
{
    if (fDosFormat == eNoDos) {
        return 0;
    }
    uint8_t buffer[cMaxSectorLength];
    unsigned count = 0;
    if (ReadSector(cVtocSector, buffer)) {
        count = ReadLittle16(buffer + 3);
    }
    if (fDos25Enhanced && ReadSector(1024, buffer)) {
        count += ReadLittle16(buffer + 122);
    }
    return count;
}

// ---------------------------------------------------------------------------
// Formatting and allocation

bool Dos2xUtils::CreateVTOC()
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const unsigned sectors = fImage->GetNumberOfSectors();
    const unsigned length = fImage->GetDefaultSectorLength();
    if (sectors < 720) {
        tracer->TraceMessage(SIOTracer::eError, "image has less than 720 sectors, aborting VTOC creation");
        return false;
    }
    if (fDosFormat == eNoDos) {
        return false;
    }
    fNoFileNumbers = false;
    unsigned v = 1;
    unsigned lastUsable = 719;
    uint8_t vtoc[cMaxSectorLength] = {};
    uint8_t zero[cMaxSectorLength] = {};

    if (fDosFormat == eDos2x && !fDos25Enhanced) {
        vtoc[0] = 2;
        WriteLittle16(vtoc + 1, 707);
        WriteLittle16(vtoc + 3, 707);
        WriteSector(cVtocSector, vtoc);
    } else if (fDosFormat == eDos2x) {
        vtoc[0] = 2;
        WriteLittle16(vtoc + 1, 1010);
        WriteLittle16(vtoc + 3, 707);
        WriteSector(cVtocSector, vtoc);
        uint8_t second[cMaxSectorLength] = {};
        WriteLittle16(second + 122, 303);
        WriteSector(1024, second);
        lastUsable = 1023;
    } else if (fDosFormat == eMyDos) {
        v = MyDosVtocSectors(sectors, length);
        if (length == 128) {
            if (v == 1) {
                vtoc[0] = 2;
            } else {
                vtoc[0] = static_cast<uint8_t>((v + 1) / 2 + 2);
                fNoFileNumbers = true;
            }
        } else if (sectors < 1024) {
            vtoc[0] = 2;
        } else {
            vtoc[0] = static_cast<uint8_t>(v + 2);
            fNoFileNumbers = true;
        }
        const unsigned usable = sectors - (v + 11);
        WriteLittle16(vtoc + 1, usable);
        WriteLittle16(vtoc + 3, usable);
        WriteSector(cVtocSector, vtoc);
        for (unsigned s = cVtocSector - 1; s >= cVtocSector + 1 - v; s--) {
            WriteSector(s, zero);
        }
        lastUsable = sectors;
    } else {
        tracer->TraceDebug("illegal DOS format %d", fDosFormat);
        return false;
    }

    fVtocSectors = v;
    MarkSectorsFree(4, cVtocSector - v);
    if (fDos25Enhanced) {
        MarkSectorsFree(369, 719);
        MarkSectorsFree(721, 1023);
    } else {
        MarkSectorsFree(369, lastUsable);
    }
    WriteBootSectors(eBootDefault);
    for (unsigned s = cMainDirectorySector; s < cMainDirectorySector + cDirectorySectors; s++) {
        WriteSector(s, zero);
    }
    fImage->SetChanged(true);
    return true;
}

void Dos2xUtils::MarkSectorsFree(unsigned first, unsigned last)
{
    const unsigned length = fImage->GetDefaultSectorLength();
    if (length != 128 && length != 256) {
        return;
    }
    if (first == 0) {
        first = 1;
    }
    if (fDos25Enhanced) {
        uint8_t low[cMaxSectorLength], high[cMaxSectorLength];
        if (!ReadSector(cVtocSector, low) || !ReadSector(1024, high)) {
            return;
        }
        for (unsigned s = first; s <= last && s <= 1023; s++) {
            const uint8_t bit = 0x80 >> (s % 8);
            if (s < 720) {
                low[s / 8 + 10] |= bit;
            }
            if (s >= 48) {
                high[s / 8 - 6] |= bit;
            }
        }
        WriteSector(cVtocSector, low);
        WriteSector(1024, high);
        return;
    }

    uint8_t buffer[cMaxSectorLength];
    unsigned loaded = 0; // VTOC sector held in buffer, 0 for none
    for (unsigned s = first; s <= last && s <= 0xFFFF; s++) {
        const unsigned byte = s / 8 + 10;
        const unsigned back = byte / length;
        if (back >= cVtocSector) {
            break;
        }
        const unsigned vtocSector = cVtocSector - back;
        if (vtocSector != loaded) {
            if (loaded) {
                WriteSector(loaded, buffer);
            }
            if (!ReadSector(vtocSector, buffer)) {
                return;
            }
            loaded = vtocSector;
        }
        buffer[byte % length] |= 0x80 >> (s % 8);
    }
    if (loaded) {
        WriteSector(loaded, buffer);
    }
}

bool Dos2xUtils::AllocateSectors(unsigned count, unsigned* list, bool contiguous)
{
    if (GetFreeSectors() < count) {
        return false;
    }
    if (contiguous && (count != 8 || fDosFormat != eMyDos)) {
        return false;
    }
    const unsigned length = fImage->GetDefaultSectorLength();
    const unsigned sectors = fImage->GetNumberOfSectors();
    if (length != 128 && length != 256) {
        return false;
    }
    unsigned taken = 0;

    if (fDos25Enhanced) {
        uint8_t low[cMaxSectorLength], high[cMaxSectorLength];
        if (!ReadSector(cVtocSector, low) || !ReadSector(1024, high)) {
            return false;
        }
        unsigned takenLow = 0, takenHigh = 0;
        for (unsigned b = 10; b <= 99 && taken < count; b++) {
            for (unsigned j = 0; j < 8 && taken < count; j++) {
                const uint8_t bit = 0x80 >> j;
                const unsigned s = (b - 10) * 8 + j;
                if ((low[b] & bit) && s >= 1) {
                    low[b] &= ~bit;
                    if (s >= 48) {
                        high[s / 8 - 6] &= ~bit;
                    }
                    list[taken++] = s;
                    takenLow++;
                }
            }
        }
        for (unsigned b = 84; b <= 121 && taken < count; b++) {
            for (unsigned j = 0; j < 8 && taken < count; j++) {
                const uint8_t bit = 0x80 >> j;
                if (high[b] & bit) {
                    high[b] &= ~bit;
                    list[taken++] = (b + 6) * 8 + j;
                    takenHigh++;
                }
            }
        }
        const unsigned freeLow = ReadLittle16(low + 3), freeHigh = ReadLittle16(high + 122);
        WriteLittle16(low + 3, freeLow > takenLow ? freeLow - takenLow : 0);
        WriteLittle16(high + 122, freeHigh > takenHigh ? freeHigh - takenHigh : 0);
        WriteSector(cVtocSector, low);
        WriteSector(1024, high);
        return taken == count;
    }

    uint8_t buffer[cMaxSectorLength];
    for (unsigned i = 0; i < fVtocSectors && i < cVtocSector && taken < count; i++) {
        const unsigned vtocSector = cVtocSector - i;
        if (!ReadSector(vtocSector, buffer)) {
            break;
        }
        bool cleared = false;
        unsigned b = (i == 0) ? (contiguous ? 56 : 10) : 0;
        for (; b < length && taken < count; b++) {
            const unsigned base = (i * length + b - 10) * 8;
            if (contiguous) {
                // A group beyond the end of the image is not usable.
                if (buffer[b] == 0xFF && base + 7 <= sectors) {
                    buffer[b] = 0;
                    cleared = true;
                    for (unsigned j = 0; j < 8; j++) {
                        list[taken++] = base + j;
                    }
                }
                continue;
            }
            if (buffer[b] == 0) {
                continue;
            }
            for (unsigned j = 0; j < 8 && taken < count; j++) {
                const uint8_t bit = 0x80 >> j;
                const unsigned s = base + j;
                // Bits of sector 0 or beyond the image (a damaged bitmap) are never handed out.
                if ((buffer[b] & bit) && s >= 1 && s <= sectors) {
                    buffer[b] &= ~bit;
                    cleared = true;
                    list[taken++] = s;
                }
            }
        }
        if (cleared) {
            WriteSector(vtocSector, buffer);
        }
    }
    if (ReadSector(cVtocSector, buffer)) {
        const unsigned freeCount = ReadLittle16(buffer + 3);
        WriteLittle16(buffer + 3, freeCount > taken ? freeCount - taken : 0);
        WriteSector(cVtocSector, buffer);
    }
    return taken == count;
}

bool Dos2xUtils::OpenFileSystem(EDosFormat format)
{
    if (format == eNoDos || !SetDosFormat(format)) {
        return false;
    }
    const unsigned length = fImage->GetDefaultSectorLength();
    if (length != 128 && length != 256) {
        return false;
    }
    uint8_t vtoc[cMaxSectorLength];
    if (!ReadSector(cVtocSector, vtoc)) {
        return false;
    }
    if (format == eDos2x) {
        fVtocSectors = 1;
        fNoFileNumbers = false;
        return true;
    }
    fVtocSectors = MyDosVtocSectors(fImage->GetNumberOfSectors(), length);
    // A single VTOC sector means a small disk whose links carry file numbers.
    fNoFileNumbers = vtoc[0] > 2;
    return true;
}

unsigned Dos2xUtils::GetLastBitmapSector() const
{
    if (fDosFormat == eNoDos) {
        return 0;
    }
    if (fDos25Enhanced) {
        return 1023;
    }
    if (fDosFormat == eDos2x) {
        return 719;
    }
    const unsigned sectors = fImage->GetNumberOfSectors();
    const unsigned length = fImage->GetDefaultSectorLength();
    const unsigned covered = (fVtocSectors ? fVtocSectors : 1) * length * 8 - 80;
    return sectors < covered ? sectors : covered - 1;
}

bool Dos2xUtils::IsSectorFree(unsigned s) const
{
    if (s == 0 || s > GetLastBitmapSector()) {
        return false;
    }
    const unsigned length = fImage->GetDefaultSectorLength();
    uint8_t buffer[cMaxSectorLength];
    if (fDos25Enhanced && s >= 720) {
        return ReadSector(1024, buffer) && (buffer[s / 8 - 6] & (0x80 >> (s % 8))) != 0;
    }
    const unsigned byte = s / 8 + 10;
    return ReadSector(cVtocSector - byte / length, buffer) && (buffer[byte % length] & (0x80 >> (s % 8))) != 0;
}

unsigned Dos2xUtils::CountFreeBits() const
{
    const unsigned last = GetLastBitmapSector();
    const unsigned length = fImage->GetDefaultSectorLength();
    uint8_t buffer[cMaxSectorLength];
    unsigned loaded = 0;
    unsigned count = 0;
    for (unsigned s = 1; s <= last; s++) {
        unsigned sector, byte;
        if (fDos25Enhanced && s >= 720) {
            sector = 1024;
            byte = s / 8 - 6;
        } else {
            sector = cVtocSector - (s / 8 + 10) / length;
            byte = (s / 8 + 10) % length;
        }
        if (sector != loaded) {
            if (!ReadSector(sector, buffer)) {
                return count;
            }
            loaded = sector;
        }
        count += (buffer[byte] & (0x80 >> (s % 8))) ? 1 : 0;
    }
    return count;
}

void Dos2xUtils::ReleaseSectors(const unsigned* list, unsigned count)
{
    unsigned low = 0, high = 0;
    for (unsigned i = 0; i < count; i++) {
        const unsigned s = list[i];
        if (s == 0 || s > GetLastBitmapSector() || IsSectorFree(s)) {
            continue;
        }
        MarkSectorsFree(s, s);
        if (fDos25Enhanced && s >= 720) {
            high++;
        } else {
            low++;
        }
    }
    uint8_t buffer[cMaxSectorLength];
    if (low && ReadSector(cVtocSector, buffer)) {
        WriteLittle16(buffer + 3, ReadLittle16(buffer + 3) + low);
        WriteSector(cVtocSector, buffer);
    }
    if (high && ReadSector(1024, buffer)) {
        WriteLittle16(buffer + 122, ReadLittle16(buffer + 122) + high);
        WriteSector(1024, buffer);
    }
}
