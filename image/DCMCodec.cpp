#include "image/DCMCodec.h"

#include "core/SIOTracer.h"

#include <cstring>
#include <new>

namespace {

SIOTracer* Tracer()
{
    return SIOTracer::GetInstance();
}

// A pass is closed once it holds this many bytes; the largest sector record (a
// sector number, a type byte and 256 raw bytes) plus the end byte still fits
// below the hard limit.
const unsigned cPassFillLimit = 24317;
const unsigned cPassHardLimit = 24577;

// Reports a file that ends inside a pass, naming the decoder that ran short (if
// any); always false.
bool EndOfFile(bool beQuiet, const char* decoder = nullptr)
{
    if (!beQuiet) {
        if (decoder) {
            Tracer()->TraceMessage(SIOTracer::eError, "unexpected EOF in DCM-file (%s)", decoder);
        } else {
            Tracer()->TraceMessage(SIOTracer::eError, "unexpected EOF in DCM-file");
        }
    }
    return false;
}

} // namespace

DCMCodec::DCMCodec(const RCPtr<FileIO>& file) : fFile(file) {}

bool DCMCodec::Load(AtrImage& image, const char* filename, bool beQuiet)
{
    fLastPass = false;
    fCreated = false;
    fSector = 0;
    if (!fFile->OpenRead(filename)) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "cannot open \"%s\" for reading", filename);
        }
        return false;
    }
    fFile->SetLengthLimit(cMaxFileLength);
    fFileLength = fFile->GetFileLength();
    if (fFileLength > cMaxFileLength) {
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "DCM file too large (more than %u bytes)", cMaxFileLength);
        }
        fFile->Close();
        return false;
    }
    const bool ok = LoadPasses(image, beQuiet);
    fFile->Close();
    return ok;
}

bool DCMCodec::LoadPasses(AtrImage& image, bool beQuiet)
{
    unsigned char archiveType = 0;
    while (!fLastPass) {
        if (archiveType == 0xF9 && fFile->Tell() >= fFileLength) {
            if (!beQuiet) {
                Tracer()->TraceMessage(SIOTracer::eError, "DCM multipart archives are unsupported");
            }
            return false;
        }
        if (!fFile->ReadByte(archiveType)) {
            return EndOfFile(beQuiet);
        }
        if (archiveType != 0xF9 && archiveType != 0xFA) {
            if (!beQuiet) {
                Tracer()->TraceDebug("DCM: unknown header block 0x%02x.", archiveType);
            }
            return false;
        }
        if (!DecodeRecFA(image, beQuiet)) {
            if (!beQuiet) {
                Tracer()->TraceDebug("DCM: DecodeRecFA failed");
            }
            return false;
        }
        for (;;) {
            unsigned char type;
            if (!fFile->ReadByte(type)) {
                return EndOfFile(beQuiet);
            }
            if (type == 0x45) {
                break;
            }
            if (fFile->Tell() >= fFileLength) {
                return EndOfFile(beQuiet);
            }
            bool ok;
            switch (type & 0x7f) {
            case 0x41:
                ok = DecodeRec41(beQuiet);
                break;
            case 0x42:
                ok = DecodeRec42(beQuiet);
                break;
            case 0x43:
                ok = DecodeRec43(beQuiet);
                break;
            case 0x44:
                ok = DecodeRec44(beQuiet);
                break;
            case 0x46:
                ok = true;
                break;
            case 0x47:
                ok = DecodeRec47(beQuiet);
                break;
            default:
                if (!beQuiet) {
                    if (type == 0xF9 || type == 0xFA) {
                        Tracer()->TraceDebug(
                            "DCM: Trying to start section but last section never had an end section block.");
                    } else {
                        Tracer()->TraceDebug("DCM: unknown block type 0x%02x - file may be corrupt.", type);
                    }
                }
                return false;
            }
            if (!ok) {
                if (!beQuiet) {
                    Tracer()->TraceDebug("DCM: Block %02X decode error!", type);
                }
                return false;
            }
            // A sector outside the disk is refused here, so that a quiet load stays quiet.
            const unsigned length = image.GetSectorLength(fSector);
            if (length == 0 || !image.WriteSector(fSector, fBuffer, length)) {
                if (!beQuiet) {
                    Tracer()->TraceDebug("DCM: writing sector %d to memory image failed!", fSector);
                }
                return false;
            }
            if (type & 0x80) {
                fSector++;
            } else if (!fFile->ReadWordLE(fSector)) {
                return EndOfFile(beQuiet);
            }
        }
    }
    return true;
}

bool DCMCodec::DecodeRecFA(AtrImage& image, bool beQuiet)
{
    unsigned char info;
    if (!fFile->ReadByte(info)) {
        return EndOfFile(beQuiet, "DecodeRecFA");
    }
    fLastPass = (info & 0x80) != 0;
    EDiskFormat format;
    switch ((info >> 5) & 3) {
    case 0:
        format = e90kDisk;
        break;
    case 1:
        format = e180kDisk;
        break;
    case 2:
        format = e130kDisk;
        break;
    default:
        if (!beQuiet) {
            Tracer()->TraceMessage(SIOTracer::eError, "DCM: unknown density type 0x%02x", (info >> 5) & 3);
        }
        return false;
    }
    if (!fCreated) {
        if (!image.CreateImage(format)) {
            if (!beQuiet) {
                Tracer()->TraceDebug("DCM: cannot format memory image!");
            }
            return false;
        }
        fSectorLength = image.GetDefaultSectorLength();
        fCreated = true;
    }
    if (!fFile->ReadWordLE(fSector)) {
        return EndOfFile(beQuiet, "DecodeRecFA");
    }
    return true;
}

bool DCMCodec::ReadBytes(unsigned position, unsigned count)
{
    // Callers keep position + count within the 256-byte buffer.
    return count == 0 || fFile->ReadBlock(fBuffer + position, count) == count;
}

bool DCMCodec::ReadOffset(unsigned& offset, bool beQuiet)
{
    unsigned char b;
    if (!fFile->ReadByte(b)) {
        return EndOfFile(beQuiet, "ReadOffset");
    }
    offset = b == 0 ? 256 : b;
    return true;
}

bool DCMCodec::DecodeRec41(bool beQuiet)
{
    unsigned char n;
    unsigned char bytes[256];
    if (!fFile->ReadByte(n) || fFile->ReadBlock(bytes, n + 1u) != n + 1u) {
        return EndOfFile(beQuiet, "DecodeRec41");
    }
    for (unsigned i = 0; i <= n; i++) {
        fBuffer[n - i] = bytes[i];
    }
    return true;
}

bool DCMCodec::DecodeRec42(bool beQuiet)
{
    if (!ReadBytes(123, 5)) {
        return EndOfFile(beQuiet, "DecodeRec42");
    }
    std::memset(fBuffer, fBuffer[123], 123);
    return true;
}

bool DCMCodec::DecodeRec43(bool beQuiet)
{
    unsigned pos = 0;
    unsigned char firstEnd;
    if (!fFile->ReadByte(firstEnd)) {
        return EndOfFile(beQuiet, "DecodeRec43");
    }
    unsigned end = firstEnd;
    for (;;) {
        // Literal run up to end.
        if (end < pos) {
            return false;
        }
        if (!ReadBytes(pos, end - pos)) {
            return EndOfFile(beQuiet, "DecodeRec43");
        }
        pos = end;
        if (pos >= fSectorLength) {
            return true;
        }
        // Fill run up to end.
        if (!ReadOffset(end, beQuiet)) {
            return false;
        }
        if (end < pos) {
            return false;
        }
        unsigned char fill;
        if (!fFile->ReadByte(fill)) {
            return EndOfFile(beQuiet, "DecodeRec43");
        }
        std::memset(fBuffer + pos, fill, end - pos);
        pos = end;
        if (pos >= fSectorLength) {
            return true;
        }
        if (!ReadOffset(end, beQuiet)) {
            return false;
        }
    }
}

bool DCMCodec::DecodeRec44(bool beQuiet)
{
    unsigned offset;
    if (!ReadOffset(offset, beQuiet)) {
        return false;
    }
    if (offset > fSectorLength) {
        return false;
    }
    if (!ReadBytes(offset, fSectorLength - offset)) {
        return EndOfFile(beQuiet, "DecodeRec44");
    }
    return true;
}

bool DCMCodec::DecodeRec47(bool beQuiet)
{
    if (!ReadBytes(0, fSectorLength)) {
        return EndOfFile(beQuiet, "DecodeRec47");
    }
    return true;
}

bool DCMCodec::CanSave(const AtrImage& image)
{
    switch (image.GetDiskFormat()) {
    case e90kDisk:
    case e130kDisk:
    case e180kDisk:
        return true;
    default:
        Tracer()->TraceMessage(SIOTracer::eError, "DCM: unsupported disk format!");
        return false;
    }
}

bool DCMCodec::Save(const AtrImage& image, const char* filename)
{
    unsigned density;
    switch (image.GetDiskFormat()) {
    case e90kDisk:
        density = 0;
        break;
    case e180kDisk:
        density = 1;
        break;
    case e130kDisk:
        density = 2;
        break;
    default:
        Tracer()->TraceMessage(SIOTracer::eError, "DCM: unsupported disk format!");
        return false;
    }
    fSectorLength = image.GetDefaultSectorLength();
    fPass.reset(new (std::nothrow) unsigned char[cPassBufferSize]);
    if (!fPass) {
        return false;
    }
    const bool ok = SavePasses(image, density, filename);
    fPass.reset();
    return ok;
}

bool DCMCodec::SavePasses(const AtrImage& image, unsigned density, const char* filename)
{
    const unsigned n = image.GetNumberOfSectors();
    unsigned pass = 1;
    unsigned last = 0;
    unsigned sector = 1;
    std::memset(fBuffer, 0, sizeof(fBuffer));
    std::memset(fPrevious, 0, sizeof(fPrevious));
    WritePassHeader(false, pass, density, 0);
    while (sector <= n) {
        unsigned first = 0;
        while (fWritePos < cPassFillLimit && sector <= n) {
            const unsigned length = image.GetSectorLength(sector);
            if (!image.ReadSector(sector, fBuffer, length)) {
                Tracer()->TraceDebug("DCM: reading sector %d of memory image failed!", sector);
                return false;
            }
            bool allZero = true;
            for (unsigned i = 0; i < length; i++) {
                if (fBuffer[i]) {
                    allZero = false;
                    break;
                }
            }
            if (allZero) {
                sector++;
                continue;
            }
            if (first == 0) {
                first = last = sector;
            }
            if (sector - last < 2) {
                fPass[fLastBlockPos] |= 0x80;
            } else {
                Append(sector & 0xff);
                Append((sector >> 8) & 0xff);
            }
            if (sector == first) {
                EncodeSector(true);
            } else if (std::memcmp(fBuffer, fPrevious, fSectorLength) == 0) {
                fLastBlockPos = fWritePos;
                Append(0x46);
            } else {
                EncodeSector(false);
            }
            std::memcpy(fPrevious, fBuffer, sizeof(fBuffer));
            last = sector;
            sector++;
        }
        fPass[fLastBlockPos] |= 0x80;
        Append(0x45);
        const unsigned passLength = fWritePos;
        WritePassHeader(sector > n, pass, density, first);
        fWritePos = passLength;
        if (passLength >= cPassHardLimit) {
            Tracer()->TraceDebug("DCM: internal error, pass too long!");
            return false;
        }
        if (fFile->WriteBlock(fPass.get(), passLength) != passLength) {
            Tracer()->TraceMessage(SIOTracer::eError, "DCMCodec::Save(): error writing to file \"%s\"", filename);
            return false;
        }
        pass++;
        if (sector <= n) {
            WritePassHeader(false, pass, density, 0);
        }
    }
    return true;
}

void DCMCodec::WritePassHeader(bool last, unsigned pass, unsigned density, unsigned first)
{
    fWritePos = 0;
    fLastBlockPos = 0;
    Append(0xFA);
    Append(static_cast<unsigned char>((last ? 0x80 : 0) | (density & 3) << 5 | (pass & 0x1F)));
    Append(first & 0xff);
    Append((first >> 8) & 0xff);
}

void DCMCodec::EncodeSector(bool isFirst)
{
    unsigned char best[258];
    unsigned char candidate[258];
    unsigned char bestType = 0x47;
    std::memcpy(best, fBuffer, fSectorLength);
    unsigned bestLength = fSectorLength;
    auto consider = [&](unsigned char type, unsigned length) {
        if (length < 255 && length < bestLength) {
            bestType = type;
            bestLength = length;
            std::memcpy(best, candidate, length);
        }
    };
    if (!isFirst) {
        consider(0x41, EncodeRec41(candidate));
    }
    consider(0x43, EncodeRec43(candidate));
    if (!isFirst) {
        consider(0x44, EncodeRec44(candidate));
    }
    fLastBlockPos = fWritePos;
    Append(bestType);
    std::memcpy(fPass.get() + fWritePos, best, bestLength);
    fWritePos += bestLength;
}

unsigned DCMCodec::EncodeRec41(unsigned char* out) const
{
    unsigned k = 0;
    for (unsigned i = fSectorLength; i-- > 0;) {
        if (fBuffer[i] != fPrevious[i]) {
            k = i;
            break;
        }
    }
    out[0] = static_cast<unsigned char>(k);
    for (unsigned i = 0; i <= k; i++) {
        out[1 + i] = fBuffer[k - i];
    }
    return k + 2;
}

unsigned DCMCodec::EncodeRec44(unsigned char* out) const
{
    unsigned j = fSectorLength - 1;
    for (unsigned i = 0; i < fSectorLength; i++) {
        if (fBuffer[i] != fPrevious[i]) {
            j = i;
            break;
        }
    }
    out[0] = static_cast<unsigned char>(j);
    std::memcpy(out + 1, fBuffer + j, fSectorLength - j);
    return fSectorLength - j + 1;
}

unsigned DCMCodec::EncodeRec43(unsigned char* out) const
{
    const unsigned L = fSectorLength;
    unsigned len = 0;
    unsigned p = 0;
    // Output beyond 257 bytes is never chosen (the candidate must stay below 255),
    // so writing stops there instead of overrunning the buffer.
    auto put = [&](unsigned char b) {
        if (len < 258) {
            out[len] = b;
        }
        len++;
    };
    for (;;) {
        unsigned q = p;
        bool found = false;
        for (; q + 2 < L; q++) {
            if (fBuffer[q] == fBuffer[q + 1] && fBuffer[q] == fBuffer[q + 2]) {
                found = true;
                break;
            }
        }
        if (found) {
            put(static_cast<unsigned char>(q));
            for (unsigned i = p; i < q; i++) {
                put(fBuffer[i]);
            }
            unsigned r = q + 1;
            while (r < L && fBuffer[r] == fBuffer[q]) {
                r++;
            }
            put(static_cast<unsigned char>(r & 0xff));
            put(fBuffer[q]);
            p = r;
        }
        if (!found || p + 2 >= L) {
            if (p < L) {
                put(static_cast<unsigned char>(L & 0xff));
                for (unsigned i = p; i < L; i++) {
                    put(fBuffer[i]);
                }
            }
            return len;
        }
    }
}
