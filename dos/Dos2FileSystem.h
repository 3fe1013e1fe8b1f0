#pragma once

#include "dos/AtariFileSystem.h"
#include "dos/Dos2xUtils.h"

// DOS 2.0, DOS 2.5 and MyDOS disks for the file tool. All allocation, chain
// reading and entry writing goes through Dos2xUtils; a directory's key is the
// first of its 8 sectors (361 for the main one).
class Dos2FileSystem : public AtariFileSystem {
public:
    // format is eDos2x or eMyDos; Open must succeed before any other call.
    Dos2FileSystem(DiskImage* image, Dos2xUtils::EDosFormat format);
    bool Open();

    EKind GetKind() const override;
    std::string GetDescription() const override;
    unsigned GetRootDirectory() const override { return Dos2xUtils::cMainDirectorySector; }
    unsigned GetFreeSectors() const override { return fDos->GetFreeSectors(); }
    bool HasDirectories() const override { return fFormat == Dos2xUtils::eMyDos; }

    bool List(unsigned directory, std::vector<AtariFileEntry>& entries) const override;
    bool ReadFile(const AtariFileEntry& entry, std::vector<uint8_t>& data) const override;
    bool WriteFile(unsigned directory, const char* name, const std::vector<uint8_t>& data, time_t modified) override;
    bool Fits(unsigned directory, uint64_t length, unsigned extraSectors) const override;
    bool Remove(unsigned directory, const AtariFileEntry& entry) override;
    bool Rename(unsigned directory, const AtariFileEntry& entry, const char* name) override;
    bool Move(unsigned from, const AtariFileEntry& entry, unsigned to, const char* name) override;
    bool SetLocked(unsigned directory, const AtariFileEntry& entry, bool locked) override;
    bool MakeDirectory(unsigned directory, const char* name) override;
    unsigned DirectoryOf(const AtariFileEntry& entry) const override { return entry.fStart; }
    bool Check(std::vector<std::string>& findings) const override;

private:
    // The object of the directory at sector directory, sharing the main one's settings.
    RCPtr<Dos2xUtils> DirectoryObject(unsigned directory) const;
    bool LinksHaveFileNumbers(uint8_t flag) const;
    // The slot a new entry takes: the first never-used one, else the first
    // deleted one. False, reported with shown, when the directory is full or
    // cannot be written.
    bool FindFreeSlot(unsigned directory, const std::string& shown, unsigned& index) const;
    bool ReadEntry(unsigned directory, unsigned index, uint8_t* sector, unsigned& sectorNumber) const;
    bool UpdateEntry(unsigned directory, const AtariFileEntry& entry, uint8_t flag, const char* name);
    unsigned SectorsFor(uint64_t length) const;

    Dos2xUtils::EDosFormat fFormat;
    RCPtr<Dos2xUtils> fDos;
    mutable std::vector<uint8_t> fSector;
};
