#pragma once

#include "dos/AtariFileSystem.h"

// A SpartaDOS 2.x / 3.x file system: the fields of sector 1, an allocation
// bitmap (a set bit is a free sector), files reached through chains of sector
// maps, and directories that are files of 23-byte entries whose entry 0
// describes the directory itself. A directory's key is its first sector map.
class SpartaFileSystem : public AtariFileSystem {
public:
    static constexpr unsigned cEntrySize = 23;
    // The longest directory SpartaDOS keeps.
    static constexpr unsigned cMaxDirectoryLength = 65536;

    explicit SpartaFileSystem(DiskImage* image);
    // Whether sector 1 carries the SpartaDOS mark and fields that fit the image.
    static bool Recognise(DiskImage* image);
    // Reads the fields of sector 1; false when they do not fit the image.
    bool Open();

    EKind GetKind() const override { return eSparta; }
    std::string GetDescription() const override { return "SpartaDOS"; }
    unsigned GetRootDirectory() const override { return fRootMap; }
    unsigned GetFreeSectors() const override { return fFreeCount; }
    bool HasDirectories() const override { return true; }
    // The volume name, trailing blanks removed.
    std::string GetVolumeName() const;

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
    // The sectors of a file: its maps and the data sector numbers they list
    // (0 for a hole), in order. problem is set when the chain is damaged.
    struct Chain {
        std::vector<unsigned> fMaps;
        std::vector<unsigned> fData;
        std::string fProblem;
    };
    Chain ReadChain(unsigned firstMap) const;
    // The data sectors a file of length bytes needs, and the maps that list them.
    unsigned DataSectorsFor(uint64_t length) const;
    unsigned MapsFor(unsigned dataSectors) const;
    bool ReadContents(const Chain& chain, uint64_t length, std::vector<uint8_t>& data) const;
    // Reads a directory file whole; its length comes from its entry 0.
    bool ReadDirectory(unsigned directory, Chain& chain, std::vector<uint8_t>& raw) const;
    // Sectors adding one entry to the directory takes.
    unsigned GrowthOf(unsigned directory) const;
    // Writes contents over the chain, taking more data and map sectors from
    // the bitmap as needed (the caller has checked that they are there).
    bool WriteChain(Chain& chain, const std::vector<uint8_t>& contents);
    // Stores a changed directory and its length in entry 0 and in the parent's entry.
    bool StoreDirectory(unsigned directory, Chain& chain, std::vector<uint8_t>& raw);
    // Appends a new entry to a directory.
    bool AddEntry(unsigned directory, uint8_t status, unsigned firstMap, uint64_t length, const char* name,
                  time_t modified);
    bool AddRawEntry(unsigned directory, const uint8_t* entry);
    bool ChangeEntry(unsigned directory, const AtariFileEntry& entry, uint8_t status, const char* name);

    bool IsFree(unsigned sector) const;
    bool SetFree(unsigned sector, bool free);
    unsigned CountFreeBits() const;
    // Takes count free sectors, lowest first; nothing is taken when they are not there.
    bool Allocate(unsigned count, std::vector<unsigned>& list);
    void Release(const std::vector<unsigned>& list);
    bool WriteFreeCount();
    bool ReadSector(unsigned sector, uint8_t* buffer) const;
    bool WriteSector(unsigned sector, const uint8_t* buffer);

    unsigned fSectorLength = 0;
    unsigned fSectors = 0;
    unsigned fRootMap = 0;
    unsigned fFreeCount = 0;
    unsigned fBitmapFirst = 0;
    unsigned fBitmapCount = 0;
    char fVolume[9] = {};
};
