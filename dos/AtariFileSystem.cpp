#include "dos/AtariFileSystem.h"

#include "dos/Dos2FileSystem.h"
#include "dos/SpartaFileSystem.h"
#include "image/DiskImage.h"

#include <vector>

namespace {

// A MyDOS disk shows itself by a VTOC of several sectors, more usable sectors
// than DOS 2.0 (707) or DOS 2.5 (1010) has, a sub-directory in the main
// directory or its boot sector; everything else with a DOS 2 VTOC is DOS 2.x.
bool LooksLikeMyDos(DiskImage* image, const uint8_t* vtoc)
{
    const unsigned length = image->GetDefaultSectorLength();
    const unsigned usable = vtoc[1] | (vtoc[2] << 8);
    const bool dos25 = image->GetNumberOfSectors() == 1040 && length == 128 && usable == 1010;
    if (vtoc[0] > 2 || (usable > 707 && !dos25)) {
        return true;
    }
    uint8_t boot[128];
    if (image->ReadSector(1, boot, sizeof(boot)) && boot[0] == 'M') {
        return true;
    }
    std::vector<uint8_t> sector(length);
    for (unsigned s = Dos2xUtils::cMainDirectorySector; s < Dos2xUtils::cMainDirectorySector + 8; s++) {
        if (!image->ReadSector(s, sector.data(), length)) {
            return false;
        }
        for (unsigned e = 0; e < 8; e++) {
            const uint8_t flag = sector[e * 16];
            if (flag == 0) {
                return false;
            }
            if ((flag & 0xDF) == 0x10) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

RCPtr<AtariFileSystem> AtariFileSystem::Open(DiskImage* image, EKind kind)
{
    if (kind == eSparta) {
        RCPtr<SpartaFileSystem> sparta(new SpartaFileSystem(image));
        if (!sparta->Open()) {
            return RCPtr<AtariFileSystem>();
        }
        return RCPtr<AtariFileSystem>(sparta.GetRawPointer());
    }
    RCPtr<Dos2FileSystem> fs(new Dos2FileSystem(image, kind == eMyDos ? Dos2xUtils::eMyDos : Dos2xUtils::eDos2x));
    if (!fs->Open()) {
        return RCPtr<AtariFileSystem>();
    }
    return RCPtr<AtariFileSystem>(fs.GetRawPointer());
}

RCPtr<AtariFileSystem> AtariFileSystem::Detect(DiskImage* image)
{
    if (SpartaFileSystem::Recognise(image)) {
        return Open(image, eSparta);
    }
    const unsigned length = image->GetDefaultSectorLength();
    if ((length != 128 && length != 256) || image->GetNumberOfSectors() < 720) {
        return RCPtr<AtariFileSystem>();
    }
    std::vector<uint8_t> vtoc(length);
    if (!image->ReadSector(Dos2xUtils::cVtocSector, vtoc.data(), length) || vtoc[0] < 2 || vtoc[0] > 0x40) {
        return RCPtr<AtariFileSystem>();
    }
    return Open(image, LooksLikeMyDos(image, vtoc.data()) ? eMyDos : eDos2);
}

std::string AtariDisplayName(const char* name11)
{
    std::string name, ext;
    for (unsigned i = 0; i < 8 && name11[i]; i++) {
        name += name11[i];
    }
    for (unsigned i = 8; i < 11 && name11[i]; i++) {
        ext += name11[i];
    }
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    while (!ext.empty() && ext.back() == ' ') {
        ext.pop_back();
    }
    std::string shown = ext.empty() ? name : name + "." + ext;
    for (char& c : shown) {
        const unsigned char u = static_cast<unsigned char>(c) & 0x7F;
        c = (u < 0x20 || u == 0x7F) ? '.' : static_cast<char>(u);
    }
    return shown;
}
