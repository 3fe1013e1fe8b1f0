#pragma once

#include "core/RCPtr.h"
#include "image/AtpSector.h"
#include "image/AtpTrack.h"
#include "image/ChunkReader.h"
#include "image/DiskImage.h"
#include "image/FileIO.h"

#include <iosfwd>
#include <vector>

// A disk described below the level of sector numbers: for every track the
// sectors as they pass under the head, with their IDs, timing, controller status
// and data, so that missing, duplicate and damaged sectors of copy-protected
// disks can be held and served with real timing. Seen through the sector
// interface it is a standard single- or enhanced-density disk, depending on the
// density of track 0. Its file is a checksummed chunk tree (ATP) or, by name, the
// ATX preservation format; either optionally gzipped.
class AtpImage : public DiskImage {
public:
    // One disk rotation at 288 revolutions per minute, in microseconds; positions
    // within a track run from 0 to cRotationTime - 1.
    static constexpr unsigned cRotationTime = 208333;
    static constexpr unsigned cSDSectorTime = 9920;
    static constexpr unsigned cEDSectorTime = 5600;
    static constexpr unsigned cSDSectorsPerTrack = 18;
    static constexpr unsigned cEDSectorsPerTrack = 26;
    static constexpr unsigned cStandardTracks = 40;
    static constexpr unsigned cSectorLength = 128;
    // The most tracks a file may declare; far beyond any drive, it bounds what a
    // damaged track count can make the loader allocate.
    static constexpr unsigned cMaxTracks = 1024;
    // The largest ATP file the loader accepts: cMaxTracks tracks of 255 sectors,
    // each with every chunk a sector can have. Longer input is refused unread.
    static constexpr unsigned cMaxFileLength = 64 + cMaxTracks * (36 + 255 * 177);

    // Where a sector of the standard layout begins: sectors interleaved odd IDs
    // first, each track turned by 13414 us against the one before. 0 for a sector
    // or track outside the standard disk.
    static unsigned CalculateSDSectorPosition(unsigned track, unsigned sector);
    static unsigned CalculateEDSectorPosition(unsigned track, unsigned sector);

    // That many empty single-density tracks, numbered from 0.
    explicit AtpImage(unsigned numberOfTracks);
    ~AtpImage() override = default;

    unsigned GetDefaultSectorLength() const override { return cSectorLength; }
    // 0 without tracks; else 1040 or 720 by the density of track 0.
    unsigned GetNumberOfSectors() const override;
    unsigned GetImageSize() const override;
    // Takes ATP or ATX, told apart by the contents. Refuses any file that is not
    // a consistent timed image, naming the first problem (unless beQuiet); the
    // image is then empty.
    bool ReadImageFromFile(const char* filename, bool beQuiet = false) override;
    // ATX for a name ending in ".atx" or ".atx.gz", ATP for ".atp" or ".atp.gz";
    // any other name is refused. Gzip-compressed when the name ends in ".gz". The
    // file is replaced only when the whole image was written: a failure leaves a
    // previous file as it was.
    bool WriteImageToFile(const char* filename) const override;
    bool IsAtpImage() const override { return true; }
    // Sector n of the standard disk of track 0's density, found at rotation
    // position 0; only a sector with good status (0xFF) can be read or written.
    bool ReadSector(unsigned sector, unsigned char* buffer, unsigned bufferLength) const override;
    // Refused on a write-protected image; a successful write sets the changed flag.
    bool WriteSector(unsigned sector, const unsigned char* buffer, unsigned length) override;

    unsigned GetNumberOfTracks() const { return static_cast<unsigned>(fTracks.size()); }
    // Drops all tracks and creates that many empty ones; sets the changed flag.
    void SetNumberOfTracks(unsigned numberOfTracks);
    // Sets every track's density; the changed flag stays as it is.
    void SetDensity(EDensity density);
    // False for a track that does not exist.
    bool SetTrackDensity(unsigned track, EDensity density);
    // eFM for a track that does not exist.
    EDensity GetTrackDensity(unsigned track) const;
    // Null for a track that does not exist.
    const AtpTrack* GetTrack(unsigned track) const;

    // False for a track that does not exist.
    bool AddSector(unsigned track, const RCPtr<AtpSector>& sector);
    // See AtpTrack::FindSector; false and an empty result for a track that does not exist.
    bool FindSector(unsigned track, unsigned id, RCPtr<AtpSector>& result, unsigned position) const;

    // A fresh standard disk of 40 tracks, all sectors zero with good status;
    // sets the changed flag.
    bool FormatSingleDensity();
    bool FormatEnhancedDensity();

    void Dump(std::ostream& out, unsigned indent) const;

protected:
    // The stream the writer writes through; a test can substitute a failing one.
    virtual RCPtr<FileIO> CreateOutputFile(bool gzip) const;

private:
    bool SectorToTrackAndID(unsigned sector, unsigned& track, unsigned& id) const;
    bool ReadFromChunks(const RCPtr<ChunkReader>& fileReader, bool beQuiet);
    bool InitFromInfoChunk(const RCPtr<ChunkReader>& reader);
    bool WriteChunks(const RCPtr<FileIO>& file) const;

    std::vector<AtpTrack> fTracks;
};
