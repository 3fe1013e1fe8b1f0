#pragma once

#include "core/RCPtr.h"
#include "image/AtrImage.h"
#include "image/FileIO.h"

#include <memory>

// Reads and writes single-file DCM archives (90k, 130k and 180k disks) to and
// from a sector image. A DCM file is a series of passes, each a run of sector
// blocks that describe a sector either directly or by how it differs from the
// sector before it, so decoding keeps one sector buffer across blocks and passes.
// One codec serves one load or one save.
class DCMCodec {
public:
    // The largest archive the loader accepts. A 720-sector double-density disk
    // stored without compression takes under 190 KB; longer input is refused
    // after at most this many bytes.
    static constexpr unsigned cMaxFileLength = 1u << 20;

    explicit DCMCodec(const RCPtr<FileIO>& file);
    DCMCodec(const DCMCodec&) = delete;
    DCMCodec& operator=(const DCMCodec&) = delete;

    // Opens, reads and closes the file. The image must be empty; it is formatted
    // from the first pass and filled sector by sector. On failure the partly
    // filled image is left for the caller to discard.
    bool Load(AtrImage& image, const char* filename, bool beQuiet);
    // Writes the whole image to the file, which the caller has opened and closes
    // afterwards; filename only names it in messages.
    bool Save(const AtrImage& image, const char* filename);
    // Reports and returns false for a format DCM cannot hold.
    static bool CanSave(const AtrImage& image);

private:
    bool LoadPasses(AtrImage& image, bool beQuiet);
    bool DecodeRecFA(AtrImage& image, bool beQuiet);
    bool DecodeRec41(bool beQuiet);
    bool DecodeRec42(bool beQuiet);
    bool DecodeRec43(bool beQuiet);
    bool DecodeRec44(bool beQuiet);
    bool DecodeRec47(bool beQuiet);
    bool ReadOffset(unsigned& offset, bool beQuiet);
    bool ReadBytes(unsigned position, unsigned count);

    bool SavePasses(const AtrImage& image, unsigned density, const char* filename);
    void EncodeSector(bool isFirst);
    unsigned EncodeRec41(unsigned char* out) const;
    unsigned EncodeRec43(unsigned char* out) const;
    unsigned EncodeRec44(unsigned char* out) const;
    void WritePassHeader(bool last, unsigned pass, unsigned density, unsigned first);
    void Append(unsigned char byte) { fPass[fWritePos++] = byte; }

    static constexpr unsigned cPassBufferSize = 25856;

    RCPtr<FileIO> fFile;
    bool fLastPass = false;
    unsigned char fBuffer[256] = {};
    unsigned char fPrevious[256] = {};
    unsigned fSectorLength = 128;
    unsigned fSector = 0;
    unsigned fFileLength = 0;
    bool fCreated = false;
    std::unique_ptr<unsigned char[]> fPass;
    unsigned fWritePos = 0;
    unsigned fLastBlockPos = 0;
};
