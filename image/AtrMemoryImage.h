#pragma once

#include "core/RCPtr.h"
#include "image/AtrImage.h"
#include "image/FileIO.h"

#include <memory>

// The sector image the whole system works on: all sector data of a disk in
// memory, loaded from and saved to ATR, XFD, DCM and DI files, each optionally
// gzip-compressed, the file type following from the name (see
// GetImageTypeFromFilename). The data exists exactly
// when the image has a format. Every other class reaches the data through
// ReadSector and WriteSector.
class AtrMemoryImage : public AtrImage {
public:
    // No file of these formats is longer: 65535 sectors of 256 bytes with the
    // largest DCM or DI overhead. Reading never goes past it.
    static const unsigned cMaxFileLength = 17u * 1024 * 1024;

    AtrMemoryImage() = default;
    ~AtrMemoryImage() override;

    // 8-bit sum with end-around carry; 0 only for all-zero data.
    static unsigned char CalculateDIChecksum(const unsigned char* data, unsigned length);

    // Reads compressed and plain files alike, whatever the name says. A short
    // ATR or XFD file loads with a warning, its missing tail zero. A name of no
    // sector image type goes to ReadOtherFile.
    bool ReadImageFromFile(const char* filename, bool beQuiet = false) override;
    // A name without a known suffix is written as ATR, with a warning. The file
    // is replaced only when the whole image was written: a failure leaves a
    // previous file as it was and no partial file behind.
    bool WriteImageToFile(const char* filename) const override;

    // A buffer of the wrong length gets as much of the sector as fits, and false.
    bool ReadSector(unsigned sector, unsigned char* buffer, unsigned bufferLength) const override;
    // Raises the changed flag; the length must be the sector's.
    bool WriteSector(unsigned sector, const unsigned char* buffer, unsigned length) override;

    // Sector lengths other than 128 and 256 are refused.
    bool CreateImage(EDiskFormat format) override;
    bool CreateImage(unsigned sectorLength, unsigned numberOfSectors) override;
    bool CreateImage(unsigned sectorLength, unsigned sectorsPerTrack, unsigned tracks, unsigned sides) override;
    bool IsAtrMemoryImage() const override { return true; }

    // Releases the data and leaves the image without a format.
    void FreeData();

protected:
    // A file whose name gives no sector image type (and is no directory):
    // refused here; HostFileImage wraps it into a disk.
    virtual bool ReadOtherFile(const char* filename, bool beQuiet);

    // The stream a writer writes through; a test can substitute a failing one.
    virtual RCPtr<FileIO> CreateOutputFile(bool gzip) const;

private:
    // Opens the file, lets readContents fill the image and leaves it empty on failure.
    bool ReadSectorFile(const char* filename, bool beQuiet, bool (AtrMemoryImage::*readContents)(FileIO&, bool));
    bool ReadAtrContents(FileIO& file, bool beQuiet);
    bool ReadXfdContents(FileIO& file, bool beQuiet);
    bool ReadDiContents(FileIO& file, bool beQuiet);
    bool ReadDcmFile(const char* filename, bool beQuiet);
    bool AllocateData(bool beQuiet);
    // The end of every CreateImage: zeroed data for the new format, or an empty
    // image when the format was refused.
    bool AllocateFormatted(bool formatted);

    bool WriteAtrContents(FileIO& file) const;
    bool WriteXfdContents(FileIO& file) const;
    bool WriteDiContents(FileIO& file) const;
    bool CheckDiGeometry() const;

    std::unique_ptr<unsigned char[]> fData;
    // Bytes in fData. The geometry can be changed through AtrImage::SetFormat
    // without new data; every access is checked against this.
    unsigned fDataSize = 0;
};
