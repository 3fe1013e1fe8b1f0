#include "image/AtrMemoryImage.h"

#include "core/SIOTracer.h"
#include "image/DCMCodec.h"
#include "image/FileReplacer.h"
#include "image/GZFileIO.h"
#include "image/ImageFileName.h"
#include "image/StdFileIO.h"

#include <cstring>
#include <new>
#include <sys/stat.h>

namespace {

SIOTracer* Tracer()
{
    return SIOTracer::GetInstance();
}

bool IsGzipType(EImageType type)
{
    return type != eUnrecognizedImage && (type & 1) != 0;
}

const unsigned char cDiMagic[2] = {'D', 'I'};
const unsigned cDiVersion = 0x0220;
const char cDiCreator[] = "Morvanix";

} // namespace

AtrMemoryImage::~AtrMemoryImage()
{
    FreeData();
}

unsigned char AtrMemoryImage::CalculateDIChecksum(const unsigned char* data, unsigned length)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < length; i++) {
        sum += data[i];
        if (sum >= 256) {
            sum -= 255;
        }
    }
    return static_cast<unsigned char>(sum & 0xff);
}

void AtrMemoryImage::FreeData()
{
    fData.reset();
    fDataSize = 0;
    SetFormat(eNoDisk);
}

bool AtrMemoryImage::AllocateData(bool beQuiet)
{
    const unsigned size = GetImageSize();
    if (size == 0) {
        if (!beQuiet) {
            Tracer()->TraceDebug("GetImageSize = 0");
        }
        return false;
    }
    fData.reset(new (std::nothrow) unsigned char[size]());
    fDataSize = fData ? size : 0;
    if (!fData) {
        if (!beQuiet) {
            Tracer()->TraceDebug("cannot alloc fData");
        }
        return false;
    }
    return true;
}

// ---- creating and sector access

bool AtrMemoryImage::CreateImage(EDiskFormat format)
{
    FreeData();
    SetChanged(true);
    return AllocateFormatted(SetFormat(format));
}

bool AtrMemoryImage::CreateImage(unsigned sectorLength, unsigned numberOfSectors)
{
    FreeData();
    SetChanged(true);
    return AllocateFormatted((sectorLength == 128 || sectorLength == 256) && SetFormat(sectorLength, numberOfSectors));
}

bool AtrMemoryImage::CreateImage(unsigned sectorLength, unsigned sectorsPerTrack, unsigned tracks, unsigned sides)
{
    FreeData();
    SetChanged(true);
    return AllocateFormatted((sectorLength == 128 || sectorLength == 256) &&
                             SetFormat(sectorLength, sectorsPerTrack, tracks, sides));
}

bool AtrMemoryImage::AllocateFormatted(bool formatted)
{
    if (!formatted) {
        FreeData();
        Tracer()->TraceDebug("SetFormat failed");
        return false;
    }
    SetWriteProtect(false);
    if (!AllocateData(false)) {
        FreeData();
        return false;
    }
    return true;
}

bool AtrMemoryImage::ReadSector(unsigned sector, unsigned char* buffer, unsigned bufferLength) const
{
    const int offset = GetSectorOffset(sector);
    const unsigned length = GetSectorLength(sector);
    if (offset < 0 || offset + length > fDataSize) {
        Tracer()->TraceDebug("illegal sector in ReadSector: %d", sector);
        return false;
    }
    if (bufferLength == 0) {
        Tracer()->TraceDebug("buffer length = 0");
        return false;
    }
    if (bufferLength < length) {
        Tracer()->TraceDebug("buffer length < sector length [ %d < %d ]", bufferLength, length);
        std::memcpy(buffer, fData.get() + offset, bufferLength);
        return false;
    }
    std::memcpy(buffer, fData.get() + offset, length);
    if (bufferLength > length) {
        Tracer()->TraceDebug("buffer length > sector length [ %d > %d ]", bufferLength, length);
        return false;
    }
    return true;
}

bool AtrMemoryImage::WriteSector(unsigned sector, const unsigned char* buffer, unsigned length)
{
    if (IsWriteProtected()) {
        Tracer()->TraceDebug("attempting to write sector to write protected image");
        return false;
    }
    const int offset = GetSectorOffset(sector);
    if (offset < 0 || offset + GetSectorLength(sector) > fDataSize) {
        Tracer()->TraceDebug("illegal sector in WriteSector: %d", sector);
        return false;
    }
    if (length != GetSectorLength(sector)) {
        Tracer()->TraceDebug("buffer length = len [ %d != %d ]", length, GetSectorLength(sector));
        return false;
    }
    SetChanged(true);
    std::memcpy(fData.get() + offset, buffer, length);
    return true;
}

// ---- reading

bool AtrMemoryImage::ReadImageFromFile(const char* filename, bool beQuiet)
{
    const EImageType type = GetImageTypeFromFilename(filename);
    switch (type) {
    case eAtrImage:
    case eAtrGzImage:
        return ReadSectorFile(filename, beQuiet, &AtrMemoryImage::ReadAtrContents);
    case eXfdImage:
    case eXfdGzImage:
        return ReadSectorFile(filename, beQuiet, &AtrMemoryImage::ReadXfdContents);
    case eDcmImage:
    case eDcmGzImage:
        return ReadDcmFile(filename, beQuiet);
    case eDiImage:
    case eDiGzImage:
        return ReadSectorFile(filename, beQuiet, &AtrMemoryImage::ReadDiContents);
    case eUnrecognizedImage:
        break;
    }
    struct stat st;
    if (stat(filename, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Reported even when quiet, like every reason a wrap fails.
        FreeData();
        SetChanged(false);
        Tracer()->TraceMessage(SIOTracer::eError, "\"%s\" is a directory, not a disk image", filename);
        return false;
    }
    return ReadOtherFile(filename, beQuiet);
}

bool AtrMemoryImage::ReadOtherFile(const char* filename, bool)
{
    FreeData();
    SetChanged(false);
    Tracer()->TraceMessage(SIOTracer::eError, "\"%s\" is not a disk image", filename);
    return false;
}

bool AtrMemoryImage::ReadSectorFile(const char* filename, bool beQuiet,
                                    bool (AtrMemoryImage::*readContents)(FileIO&, bool))
{
    FreeData();
    RCPtr<FileIO> file(new GZFileIO);
    file->SetLengthLimit(cMaxFileLength);
    if (!file->OpenRead(filename)) {
        // An empty image has nothing to save.
        SetChanged(false);
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "cannot open \"%s\" for reading", filename);
        }
        return false;
    }
    const bool ok = (this->*readContents)(*file, beQuiet);
    SetChanged(false);
    if (!ok) {
        FreeData();
    }
    file->Close();
    return ok;
}

bool AtrMemoryImage::ReadAtrContents(FileIO& file, bool beQuiet)
{
    unsigned char header[16];
    if (file.ReadBlock(header, 16) != 16) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "cannot read ATR-header");
        }
        return false;
    }
    if (!SetFormatFromATRHeader(header)) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "illegal ATR header");
        }
        return false;
    }
    if (!AllocateData(beQuiet)) {
        return false;
    }
    const unsigned size = GetImageSize();
    const unsigned got = file.ReadBlock(fData.get(), size);
    if (got < size && !beQuiet) {
        Tracer()->TraceMessage(SIOTracer::eWarning, "truncated ATR file: only got %u of %u bytes", got, size);
    }
    return true;
}

bool AtrMemoryImage::ReadXfdContents(FileIO& file, bool beQuiet)
{
    const unsigned length = file.GetFileLength();
    unsigned sectorLength = 128;
    unsigned count = 0;
    if (length % 128 == 0 && length >= 384) {
        if (length % 256 == 0) {
            count = length / 128;
        } else {
            sectorLength = 256;
            count = (length - 384) / 256 + 3;
        }
    }
    // A length beyond the largest disk is as illegal as a ragged one.
    if (count == 0 || count > 65535) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "illegal image size %u", length);
        }
        return false;
    }
    if (!SetFormat(sectorLength, count) || GetImageSize() != length) {
        if (!beQuiet) {
            Tracer()->TraceDebug("setting image size failed!");
        }
        return false;
    }
    if (!AllocateData(beQuiet)) {
        return false;
    }
    const unsigned got = file.ReadBlock(fData.get(), length);
    if (got < length && !beQuiet) {
        Tracer()->TraceMessage(SIOTracer::eWarning, "truncated XFD file: only got %u of %u bytes", got, length);
    }
    return true;
}

bool AtrMemoryImage::ReadDiContents(FileIO& file, bool beQuiet)
{
    auto eof = [&]() {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "error reading DI file: unexpected EOF");
        }
        return false;
    };
    unsigned char magic[2];
    if (file.ReadBlock(magic, 2) != 2) {
        return eof();
    }
    if (std::memcmp(magic, cDiMagic, 2) != 0) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "not an DI file!");
        }
        return false;
    }
    unsigned version;
    if (!file.ReadWordLE(version)) {
        return eof();
    }
    if (version != cDiVersion) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "illegal version in DI image: %04x", version);
        }
        return false;
    }
    unsigned char c;
    do {
        if (!file.ReadByte(c)) {
            return eof();
        }
    } while (c != 0);
    unsigned char reserved, tracks, sidesMinusOne;
    unsigned sectorsPerTrack, sectorLength;
    if (!file.ReadByte(reserved) || !file.ReadByte(tracks) || !file.ReadWordBE(sectorsPerTrack) ||
        !file.ReadByte(sidesMinusOne) || !file.ReadByte(reserved) || !file.ReadWordBE(sectorLength) ||
        !file.ReadByte(reserved)) {
        return eof();
    }
    const unsigned sides = static_cast<unsigned char>(sidesMinusOne + 1);
    const unsigned n = tracks * sectorsPerTrack * sides;
    if (n == 0 || n > 65535) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "illegal number of sectors in DI image header: %d", n);
        }
        return false;
    }
    if (sectorLength != 128 && sectorLength != 256) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "illegal sector length in DI image header: %d", sectorLength);
        }
        return false;
    }
    if (!CreateImage(sectorLength, sectorsPerTrack, tracks, sides)) {
        return false;
    }
    std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[n]);
    if (!table) {
        return false;
    }
    if (file.ReadBlock(table.get(), n) != n) {
        return eof();
    }
    unsigned char buffer[256];
    for (unsigned sector = 1; sector <= n; sector++) {
        if (table[sector - 1] == 0) {
            continue;
        }
        const unsigned length = GetSectorLength(sector);
        if (file.ReadBlock(buffer, length) != length) {
            return eof();
        }
        if (CalculateDIChecksum(buffer, length) != table[sector - 1]) {
            if (!beQuiet) {
                Tracer()->TraceMessage(SIOTracer::eError, "checksum error in DI image at sector %d", sector);
            }
            return false;
        }
        if (!WriteSector(sector, buffer, length)) {
            if (!beQuiet) {
                Tracer()->TraceDebug("error storing sector %d in internal image!", sector);
            }
            return false;
        }
    }
    return true;
}

bool AtrMemoryImage::ReadDcmFile(const char* filename, bool beQuiet)
{
    FreeData();
    RCPtr<FileIO> file(new GZFileIO);
    DCMCodec codec(file);
    const bool ok = codec.Load(*this, filename, beQuiet);
    SetChanged(false);
    if (!ok) {
        FreeData();
    }
    return ok;
}

// ---- writing

RCPtr<FileIO> AtrMemoryImage::CreateOutputFile(bool gzip) const
{
    if (gzip) {
        return RCPtr<FileIO>(new GZFileIO);
    }
    return RCPtr<FileIO>(new StdFileIO);
}

bool AtrMemoryImage::WriteImageToFile(const char* filename) const
{
    if (!fData) {
        Tracer()->TraceDebug("no fData");
        return false;
    }
    if (GetImageSize() != fDataSize) {
        Tracer()->TraceDebug("image data does not match the format");
        return false;
    }
    // A name of no format written here would receive ATR data it does not
    // announce; a timed name needs the conversion its writers do first.
    if (!CheckWritableImageFileName(filename)) {
        return false;
    }
    const EImageType type = GetImageTypeFromFilename(filename);
    if (type == eUnrecognizedImage) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot write a sector image as \"%s\" without converting it",
                               filename);
        return false;
    }
    unsigned char header[16];
    switch (type) {
    case eAtrImage:
    case eAtrGzImage:
        if (!CreateATRHeaderFromFormat(header)) {
            Tracer()->TraceDebug("CreateATRHeaderFromFormat failed");
            return false;
        }
        break;
    case eDiImage:
    case eDiGzImage:
        if (!CheckDiGeometry()) {
            return false;
        }
        break;
    case eDcmImage:
    case eDcmGzImage:
        if (!DCMCodec::CanSave(*this)) {
            return false;
        }
        break;
    default:
        break;
    }

    // The new contents go to a temporary file that replaces the old one only
    // when complete, so a full disk never costs the image that was there.
    FileReplacer replacer(filename);
    RCPtr<FileIO> file = CreateOutputFile(IsGzipType(type));
    if (!replacer.Begin() || !file->OpenWrite(replacer.GetTempName())) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot open \"%s\" for writing", filename);
        return false;
    }
    bool ok;
    const char* closeFailure;
    switch (type) {
    case eXfdImage:
    case eXfdGzImage:
        ok = WriteXfdContents(*file);
        closeFailure = "cannot write XFD image";
        break;
    case eDiImage:
    case eDiGzImage:
        ok = WriteDiContents(*file);
        closeFailure = "disk full";
        break;
    case eDcmImage:
    case eDcmGzImage: {
        DCMCodec codec(file);
        ok = codec.Save(*this, filename);
        closeFailure = nullptr;
        break;
    }
    default:
        ok = WriteAtrContents(*file);
        closeFailure = "cannot write ATR image";
        break;
    }
    // Buffered data only reaches the disk on close, so a full disk may show only there.
    const bool closed = file->Close();
    if (ok && !closed) {
        if (closeFailure) {
            Tracer()->TraceMessage(SIOTracer::eError, "%s", closeFailure);
        } else {
            Tracer()->TraceMessage(SIOTracer::eError, "DCMCodec::Save(): error writing to file \"%s\"", filename);
        }
        ok = false;
    }
    if (!ok) {
        // The replacer removes its temporary file; a target written in place
        // (a device or a FIFO) is never deleted.
        return false;
    }
    if (!replacer.Commit()) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot replace \"%s\"", filename);
        return false;
    }
    MarkSaved();
    return true;
}

bool AtrMemoryImage::WriteAtrContents(FileIO& file) const
{
    unsigned char header[16];
    CreateATRHeaderFromFormat(header);
    if (file.WriteBlock(header, 16) != 16) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot write ATR header");
        return false;
    }
    const unsigned size = GetImageSize();
    if (file.WriteBlock(fData.get(), size) != size) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot write ATR image");
        return false;
    }
    return true;
}

bool AtrMemoryImage::WriteXfdContents(FileIO& file) const
{
    const unsigned size = GetImageSize();
    if (file.WriteBlock(fData.get(), size) != size) {
        Tracer()->TraceMessage(SIOTracer::eError, "cannot write XFD image");
        return false;
    }
    return true;
}

bool AtrMemoryImage::CheckDiGeometry() const
{
    const unsigned perTrack = GetSectorsPerTrack();
    const unsigned tracks = GetTracks();
    const unsigned sides = GetSides();
    if (perTrack < 1 || perTrack > 65535 || tracks < 1 || tracks > 255 || sides < 1 || sides > 255) {
        Tracer()->TraceMessage(SIOTracer::eError, "image format incomatible with DI format!");
        return false;
    }
    return true;
}

bool AtrMemoryImage::WriteDiContents(FileIO& file) const
{
    const unsigned n = GetNumberOfSectors();
    std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[n]);
    if (!table) {
        return false;
    }
    unsigned char buffer[256];
    for (unsigned sector = 1; sector <= n; sector++) {
        const unsigned length = GetSectorLength(sector);
        if (!ReadSector(sector, buffer, length)) {
            Tracer()->TraceDebug("unable to read sector %d from memory image!", sector);
            return false;
        }
        table[sector - 1] = CalculateDIChecksum(buffer, length);
    }
    auto full = []() {
        Tracer()->TraceMessage(SIOTracer::eError, "disk full");
        return false;
    };
    if (file.WriteBlock(cDiMagic, 2) != 2 || !file.WriteWordLE(cDiVersion) ||
        file.WriteBlock(cDiCreator, sizeof(cDiCreator)) != sizeof(cDiCreator) || !file.WriteByte(1) ||
        !file.WriteByte(static_cast<unsigned char>(GetTracks())) || !file.WriteWordBE(GetSectorsPerTrack()) ||
        !file.WriteByte(static_cast<unsigned char>(GetSides() - 1)) || !file.WriteByte(0) ||
        !file.WriteWordBE(GetDefaultSectorLength()) || !file.WriteByte(0) || file.WriteBlock(table.get(), n) != n) {
        return full();
    }
    for (unsigned sector = 1; sector <= n; sector++) {
        if (table[sector - 1] == 0) {
            continue;
        }
        const unsigned length = GetSectorLength(sector);
        if (!ReadSector(sector, buffer, length)) {
            Tracer()->TraceDebug("unable to read sector %d from memory image!", sector);
            return false;
        }
        if (file.WriteBlock(buffer, length) != length) {
            return full();
        }
    }
    return true;
}
