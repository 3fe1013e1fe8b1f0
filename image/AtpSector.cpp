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
    chunk->CloseChunk();
    return chunk;
}

bool AtpSector::InitFromSectChunk(const RCPtr<ChunkReader>& reader, bool beQuiet)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    fData.clear();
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
        << " pos: " << fPosition << " timelen: " << fTimeLength << " status: " << status << '\n';
}
