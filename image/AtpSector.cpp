#include "image/AtpSector.h"

#include "core/SIOTracer.h"
#include "image/AtpDumpIndent.h"

#include <cstring>
#include <ostream>
#include <string>

namespace {

constexpr unsigned cMaxFileSectorID = 26;
constexpr unsigned cFileSectorLength = 128;

} // namespace

AtpSector::AtpSector(unsigned id, unsigned dataLength, const unsigned char* data, unsigned position,
                     unsigned timeLength, unsigned char status)
    : fID(id), fData(dataLength, 0), fPosition(position), fTimeLength(timeLength), fStatus(status)
{
    if (data && dataLength > 0) {
        std::memcpy(fData.data(), data, dataLength);
    }
}

bool AtpSector::SetWeakOffset(unsigned offset)
{
    if (offset != cNoWeakData && offset >= fData.size()) {
        return false;
    }
    fWeakOffset = offset;
    return true;
}

bool AtpSector::SetPhysicalLength(unsigned length)
{
    if (length != 0 && length != 128 && length != 256 && length != 512 && length != 1024) {
        return false;
    }
    fPhysicalLength = length;
    return true;
}

bool AtpSector::GetData(unsigned char* buffer, unsigned length) const
{
    if (length != fData.size() || (length > 0 && !buffer)) {
        return false;
    }
    if (length > 0) {
        std::memcpy(buffer, fData.data(), length);
    }
    return true;
}

bool AtpSector::SetData(const unsigned char* buffer, unsigned length)
{
    if (length != fData.size() || (length > 0 && !buffer)) {
        return false;
    }
    if (length > 0) {
        std::memcpy(fData.data(), buffer, length);
    }
    return true;
}

RCPtr<ChunkWriter> AtpSector::CreateSectChunk() const
{
    RCPtr<ChunkWriter> chunk(new ChunkWriter("SECT"));
    chunk->Write32(fID);
    chunk->Write32(GetDataLength());
    chunk->Write8(fStatus);
    chunk->WriteBlock(fData.data(), GetDataLength());
    // Written only when present, so a plain sector's chunk stays as it always was.
    if (HasWeakData()) {
        RCPtr<ChunkWriter> weak(new ChunkWriter("WEAK"));
        weak->Write32(fWeakOffset);
        weak->CloseChunk();
        chunk->AppendChunk(weak);
    }
    if (fPhysicalLength != 0) {
        RCPtr<ChunkWriter> longSector(new ChunkWriter("LONG"));
        longSector->Write32(fPhysicalLength);
        longSector->CloseChunk();
        chunk->AppendChunk(longSector);
    }
    chunk->CloseChunk();
    return chunk;
}

bool AtpSector::InitFromSectChunk(const RCPtr<ChunkReader>& reader, bool beQuiet)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    fData.clear();
    fWeakOffset = cNoWeakData;
    fPhysicalLength = 0;
    unsigned id;
    if (!reader->Read32(id)) {
        return false;
    }
    if (id < 1 || id > cMaxFileSectorID) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "illegal sector ID %u", id);
        }
        return false;
    }
    fID = id;
    unsigned length;
    if (!reader->Read32(length)) {
        return false;
    }
    if (length != cFileSectorLength) {
        if (!beQuiet) {
            tracer->TraceMessage(SIOTracer::eError, "illegal sector data length %u", length);
        }
        return false;
    }
    unsigned char status;
    if (!reader->Read8(status)) {
        return false;
    }
    fStatus = status;
    unsigned char data[cFileSectorLength];
    if (!reader->ReadBlock(data, length)) {
        return false;
    }
    fData.assign(data, data + length);
    for (RCPtr<ChunkReader> sub = reader->GetNextSubChunk(); sub.IsNotNull(); sub = reader->GetNextSubChunk()) {
        unsigned value;
        if (sub->HasChunkName("WEAK")) {
            if (!sub->Read32(value)) {
                return false;
            }
            if (!SetWeakOffset(value)) {
                if (!beQuiet) {
                    tracer->TraceMessage(SIOTracer::eError, "illegal weak data offset %u", value);
                }
                return false;
            }
        } else if (sub->HasChunkName("LONG")) {
            if (!sub->Read32(value)) {
                return false;
            }
            if (!SetPhysicalLength(value)) {
                if (!beQuiet) {
                    tracer->TraceMessage(SIOTracer::eError, "illegal physical sector length %u", value);
                }
                return false;
            }
        }
    }
    return true;
}

void AtpSector::Dump(std::ostream& out, unsigned indent) const
{
    static const char cHex[] = "0123456789abcdef";
    std::string status = "0x";
    if (fStatus >= 0x10) {
        status += cHex[fStatus >> 4];
    }
    status += cHex[fStatus & 0x0F];
    out << AtpDumpIndent(indent) << "id: " << fID << " datalen: " << GetDataLength()
        << " pos: " << fPosition << " timelen: " << fTimeLength << " status: " << status;
    if (HasWeakData()) {
        out << " weak: " << fWeakOffset << '-' << (GetDataLength() - 1);
    }
    if (fPhysicalLength != 0) {
        out << " physlen: " << fPhysicalLength;
    }
    out << '\n';
}
