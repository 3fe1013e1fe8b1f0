#pragma once

#include "core/RCPtr.h"
#include "core/RefCounted.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class DiskImage;
class DirectoryWatch;

// One directory of a DOS 2.0 / 2.5 or MyDOS file system on a sector image: reads
// its listing, formats the disk, hands out sectors from the VTOC bitmap, writes
// the boot sectors and fills the directory from a host directory. The object of
// the main directory may own the objects of its MyDOS sub-directories. On a
// virtual drive it also turns the Atari's directory changes into host files and
// directories inside its host directory.
class Dos2xUtils : public RefCounted {
public:
    enum EDosFormat { eNoDos = 0, eDos2x = 1, eMyDos = 2 };

    enum EBootSectorType {
        eBootDefault = 0,
        eBootDos20 = 1,
        eBootDos25 = 2,
        eBootMyDos453 = 3,
        eBootTurboDos21 = 4,
        eBootTurboDos21HS = 5,
        eBootVestrix403 = 6,
        eBootVestrix403HS = 7,
        eBootVestrix404 = 8,
        eBootVestrix404N = 9,
        eBootVestrix404R = 10,
        eBootVestrix404RN = 11,
        eBootVestrixDos = 12
    };

    static constexpr unsigned cMaxEntries = 64;
    static constexpr unsigned cMainDirectorySector = 361;
    static constexpr unsigned cVtocSector = 360;

    // A listed directory: up to 128 entries (8 sectors of 16 entries).
    class Dos2Dir : public RefCounted {
    public:
        static constexpr unsigned cMaxFiles = 128;

        unsigned GetNumberOfFiles() const { return fNumberOfFiles; }
        unsigned GetFreeSectors() const { return fFreeSectors; }
        // The 20-character listing text; null for an index beyond the files.
        const char* GetEntryString(unsigned i) const { return i < fNumberOfFiles ? fEntryTexts[i] : nullptr; }
        // The 11 name characters as stored, zero-terminated; null beyond the files.
        const char* GetAtariName(unsigned i) const { return i < fNumberOfFiles ? fAtariNames[i] : nullptr; }
        uint8_t GetFlag(unsigned i) const { return i < fNumberOfFiles ? fFlags[i] : 0; }
        unsigned GetStartSector(unsigned i) const { return i < fNumberOfFiles ? fStartSectors[i] : 0; }
        unsigned GetSectorCount(unsigned i) const { return i < fNumberOfFiles ? fSectorCounts[i] : 0; }
        uint8_t GetFileNumber(unsigned i) const { return i < fNumberOfFiles ? fFileNumbers[i] : 0; }
        // The entry's position within its directory, counting every slot.
        unsigned GetEntryIndex(unsigned i) const { return i < fNumberOfFiles ? fEntryIndexes[i] : 0; }
        // Whether the directory keeps 16 entries in each 256-byte sector.
        bool HasSixteenEntrySectors() const { return fSixteenPerSector; }

        // The first entry whose 11 name characters equal name (byte comparison).
        bool FindFile(const char* name, uint8_t& fileNumber, uint8_t& flag, unsigned& startSector) const;

    private:
        friend class Dos2xUtils;
        // Appends one raw 16-byte entry; false when full.
        bool Append(const uint8_t* entry, uint8_t fileNumber, unsigned entryIndex);

        char fEntryTexts[cMaxFiles][21] = {};
        char fAtariNames[cMaxFiles][12] = {};
        uint8_t fFlags[cMaxFiles] = {};
        uint8_t fFileNumbers[cMaxFiles] = {};
        unsigned fStartSectors[cMaxFiles] = {};
        unsigned fSectorCounts[cMaxFiles] = {};
        unsigned fEntryIndexes[cMaxFiles] = {};
        unsigned fNumberOfFiles = 0;
        unsigned fFreeSectors = 0;
        bool fSixteenPerSector = false;
    };

    // The main directory (sector 361) of image, optionally mirroring a host
    // directory. The image must outlive this object.
    Dos2xUtils(DiskImage* image, const char* directory = nullptr, DirectoryWatch* observer = nullptr);
    Dos2xUtils(const RCPtr<DiskImage>& image, const char* directory = nullptr,
               DirectoryWatch* observer = nullptr)
        : Dos2xUtils(image.GetRawPointer(), directory, observer)
    {
    }
    // A sub-directory starting at directorySector with the parent's settings.
    Dos2xUtils(DiskImage* image, const char* directory, DirectoryWatch* observer,
               unsigned directorySector, EDosFormat format, bool dos25Enhanced, bool noFileNumbers,
               unsigned vtocSectors);
    ~Dos2xUtils() override;

    Dos2xUtils(const Dos2xUtils&) = delete;
    Dos2xUtils& operator=(const Dos2xUtils&) = delete;

    // Chooses the file system kind and derives the DOS 2.5 enhanced-density and
    // no-file-number flags from the geometry. False (nothing changes) for images
    // below 720 sectors.
    bool SetDosFormat(EDosFormat format);
    EDosFormat GetDosFormat() const { return fDosFormat; }

    // Lists the directory whose 8 sectors start at directorySector. Null when
    // the geometry is unusable or the image is too small; a sector that cannot
    // be read ends the listing with what was gathered.
    // With allEntries every entry up to the end of the directory is listed,
    // deleted ones and those of other flags included.
    RCPtr<Dos2Dir> GetDirectory(bool beQuiet, unsigned directorySector = cMainDirectorySector,
                                bool allEntries = false) const;
    // Reports every raw entry of the main directory and the free count as
    // information messages.
    void DumpDirectory(bool beQuiet) const;
    // 0 before a format is set; includes the second VTOC of DOS 2.5.
    unsigned GetFreeSectors() const;

    // Makes the image an empty disk of the chosen format with the built-in
    // loader in its boot sectors. Data sectors are left as they are.
    bool CreateVTOC();
    // Sets the free bits of first..last; the free counts are not touched.
    void MarkSectorsFree(unsigned first, unsigned last);
    // Gives the listed sectors back: sets their free bits and raises the free
    // counts for every bit that was clear. Sectors the bitmap does not cover are
    // left alone.
    void ReleaseSectors(const unsigned* list, unsigned count);
    // Whether the bitmap marks sector s free; false for sectors it does not cover.
    bool IsSectorFree(unsigned s) const;
    // The highest sector the bitmap covers (719, 1023 or the last sector).
    unsigned GetLastBitmapSector() const;
    // The free bits of sectors 1 to GetLastBitmapSector: what AllocateSectors
    // can hand out, whatever the free counts say.
    unsigned CountFreeBits() const;
    // Takes up an existing file system of the chosen kind: the format as
    // SetDosFormat sets it, the number of VTOC sectors from the geometry and,
    // for MyDOS, the link kind from the VTOC. False when the image is too small
    // or its VTOC cannot be read.
    bool OpenFileSystem(EDosFormat format);
    // Takes count free sectors, lowest first, into list. Contiguous is allowed
    // for 8 sectors on MyDOS only and takes the first free group starting on a
    // multiple of 8 from sector 368 on. Sectors taken before a shortfall stay
    // allocated; false then.
    bool AllocateSectors(unsigned count, unsigned* list, bool contiguous);
    // Writes the built-in loader (eBootDefault) or the boot sectors of the
    // named DOS patched to find its DOS file; falls back to the loader with a
    // warning when that file is missing. Always true.
    bool WriteBootSectors(EBootSectorType type);

    // Adds the files (and on MyDOS the sub-directories, recursively) of the
    // host directory. Problems show in the messages and in IsDiskFull().
    void AddFiles(bool withLongNames);
    // Adds one host file: a name inside the host directory, or, without one, a
    // path of its own.
    bool AddFile(const char* name);
    // Creates an empty sub-directory entry with 8 sectors; returns its first
    // sector and entry index, 0 on failure.
    unsigned CreateSubDirectory(const char* name, unsigned& entryIndex);
    // Adds a file from memory under an 11-character Atari name.
    bool AddDataFile(const char* atariName, const uint8_t* data, unsigned length);
    // Adds VESTNAME.TXT listing each entry's Atari name with its host name.
    bool WriteLongNameFile();

    // Maps a host name to a space-padded 8+3 name (12 bytes with the zero).
    static void MakeAtariName(const char* hostName, char* atariName);
    // Records a name for the next entry, made unique with a two-digit counter
    // right after the name's characters (positions 6 and 7 at the most); false
    // when the directory is full.
    bool AddEntryName(const char* atariName, unsigned& entryIndex);
    bool EntryNameIsUnique(unsigned entryIndex) const;
    bool CreateEntry(const char* hostName, const char*& atariName, unsigned& entryIndex);
    // Writes data into the listed sectors with their links; highSectors tells
    // whether any sector lies above 719.
    bool WriteFileData(unsigned fileNumber, const uint8_t* data, unsigned length, const unsigned* sectors,
                       unsigned count, bool& highSectors);
    bool WriteDirectoryEntry(unsigned entryIndex, const char* atariName, bool highSectors, bool isDirectory,
                             unsigned firstSector, unsigned sectorCount);

    bool IsDiskFull() const { return fDiskFull; }
    // Host paths (directories with a trailing '/') that the last AddFiles left
    // out for lack of space or of directory entries, sub-directories included.
    const std::vector<std::string>& GetLeftOut() const { return fLeftOut; }
    bool IsDos25Enhanced() const { return fDos25Enhanced; }
    bool HasNoFileNumbers() const { return fNoFileNumbers; }
    unsigned GetVtocSectors() const { return fVtocSectors; }
    // Sector 360 and the further VTOC sectors below it; 1024 on a DOS 2.5 disk.
    bool IsVtocSector(unsigned int sector) const;
    unsigned GetDirectorySector() const { return fDirSector; }
    unsigned GetEntryCount() const { return fEntryCount; }
    const char* GetHostDirectory() const { return fDirectory; }
    // Null for an index without a recorded name.
    const char* GetOrigName(unsigned i) const { return i < cMaxEntries ? fOrigNames[i] : nullptr; }
    const char* GetEntryAtariName(unsigned i) const { return i < cMaxEntries ? fAtariNames[i] : nullptr; }
    RCPtr<Dos2xUtils> GetSubDirectory(unsigned i) const { return i < cMaxEntries ? fSubDirs[i] : RCPtr<Dos2xUtils>(); }

    // Write-back of a virtual drive. Every failure is reported and swallowed:
    // the Atari's sector write has already succeeded.

    // Compares the observer's before and after copies of one of this object's
    // directory sectors and acts on every entry whose flag byte changed.
    void IndicateDirectoryChange(unsigned int sector);
    // Forgets the entry's names and sub-directory; the host side is untouched.
    void IndicateDeleteEntry(unsigned int entry);
    // Copies a file just closed by the Atari into the host directory.
    void IndicateCloseFile(unsigned int entry, const char* atariName, unsigned int startSector, uint8_t flag);
    // Makes a new MyDOS sub-directory a host directory and watches its sectors.
    void IndicateCreateDirectory(unsigned int entry, const char* atariName, unsigned int startSector);
    // The host path for an entry with an 11-character Atari name, newly
    // allocated (free it), or null when the name must not map to a host name.
    // A new Atari name replaces the entry's host name; an unchanged one keeps
    // it, so host files keep their long names.
    char* GetOrigName(unsigned int entry, const char* atariName);
    // Writes the sector chain from startSector into the host file; loops,
    // sectors outside the image and unreadable sectors stop it with an error,
    // leaving what was written so far.
    bool WriteAtariFileToDisk(const char* hostPath, unsigned int startSector, bool noFileNumbers);

    // One sector of a file's chain as the link bytes describe it.
    struct ChainLink {
        unsigned fSector;
        unsigned fFileNumber; // the upper 6 bits of the link; 0 without file numbers
        unsigned fBytes;      // the byte count as stored
    };
    enum EChainEnd { eChainComplete, eChainLoop, eChainOutside, eChainUnreadable };
    // Follows the chain from startSector, appending every sector and, when data
    // is given, its data bytes (a byte count above the sector's room counts as
    // the room). Stops at the end link, before a sector already visited,
    // before a sector outside 4..last, or at an unreadable sector; badSector
    // names the sector that stopped it.
    EChainEnd ReadChain(unsigned startSector, bool noFileNumbers, std::vector<ChainLink>& links,
                        std::vector<uint8_t>* data, unsigned& badSector) const;

    // The host name for an 11-character Atari name: trailing blanks dropped,
    // '.' before a non-blank extension, bytes outside printable ASCII and a
    // leading '.' written as "\xHH".
    static std::string MakeHostName(const char* atariName);
    // Whether an 11-character Atari name may become a host name at all.
    static bool IsHostableName(const char* atariName);

private:
    void SetHostDirectory(const char* directory);
    void RegisterWithObserver();
    // Whether a host path of this directory lies inside the drive's host tree,
    // also when the path or its directory is a symbolic link.
    bool HostPathStaysInTree(const char* hostPath) const;
    // Where the Atari's entry goes on the host; empty, after a trace, when its
    // name is refused, has no host name or would leave the drive's host tree.
    // A new name that would hit a host file the disk never listed goes to a
    // unique name instead (an existing directory is reused for a directory).
    std::string WritableHostPath(unsigned int entry, const char* atariName, bool forDirectory);
    // A free host name made from name with a two-digit counter, or empty.
    std::string UniqueHostName(const std::string& name) const;
    // The host path an entry stands for, for messages only: nothing is recorded.
    std::string HostPathForMessage(unsigned int entry, const char* atariName) const;
    unsigned SectorLength(unsigned sector) const;
    // Called per chain sector with its data bytes; false stops the walk.
    using ChainVisitor = bool (*)(void* context, const ChainLink& link, const uint8_t* data, unsigned bytes);
    // The one chain walk behind ReadChain and the write-back; allocates nothing.
    EChainEnd WalkChain(unsigned startSector, bool noFileNumbers, ChainVisitor visit, void* context,
                        unsigned& badSector) const;
    bool ReadSector(unsigned sector, uint8_t* buffer) const;
    bool WriteSector(unsigned sector, const uint8_t* buffer);
    unsigned SectorsForLength(uint64_t length) const;
    // Takes k sectors for the data of the entry at index and writes data and
    // entry; false (the disk counts as full) when the sectors run out.
    bool StoreFile(unsigned index, const char* atariName, const uint8_t* data, unsigned length, unsigned k);

    unsigned fDirSector;
    char* fDirectory = nullptr;
    unsigned fEntryCount = 0;
    char* fOrigNames[cMaxEntries] = {};
    char* fAtariNames[cMaxEntries] = {};
    RCPtr<Dos2xUtils> fSubDirs[cMaxEntries];
    bool fDiskFull = false;
    DiskImage* fImage;
    DirectoryWatch* fObserver;
    EDosFormat fDosFormat = eNoDos;
    bool fDos25Enhanced = false;
    bool fNoFileNumbers = false;
    unsigned fVtocSectors = 0;
    bool fRootDirectory = false;
    // Host names this directory has put on the disk or written back: only
    // these may be overwritten by the Atari's files.
    std::set<std::string> fKnownHostNames;
    std::vector<std::string> fLeftOut;
    bool fObserverRegistered = false;
};
