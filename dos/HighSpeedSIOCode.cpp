#include "dos/HighSpeedSIOCode.h"

#include <cstring>

#include "core/SIOTracer.h"
#include "dos/AtariCodeData.h"

HighSpeedSIOCode* HighSpeedSIOCode::GetInstance()
{
    static HighSpeedSIOCode* instance = new HighSpeedSIOCode;
    return instance;
}

unsigned HighSpeedSIOCode::GetCodeLength() const
{
    return AtariCodeData::kHighSpeedCodeSize;
}

unsigned HighSpeedSIOCode::GetRelocationCount() const
{
    return AtariCodeData::kHighSpeedRelocationCount;
}

unsigned HighSpeedSIOCode::GetRelocationOffset(unsigned index) const
{
    return index < AtariCodeData::kHighSpeedRelocationCount ? AtariCodeData::kHighSpeedRelocations[index] : 0;
}

void HighSpeedSIOCode::RelocateCode(unsigned char* buffer, uint16_t address) const
{
    const unsigned length = AtariCodeData::kHighSpeedCodeSize;
    memcpy(buffer, AtariCodeData::kHighSpeedCode, length);
    for (unsigned i = 0; i < AtariCodeData::kHighSpeedRelocationCount; i++) {
        unsigned offset = AtariCodeData::kHighSpeedRelocations[i];
        if (offset + 1 >= length) {
            SIOTracer::GetInstance()->TraceDebug("illegal address in relocator table!");
            return;
        }
        unsigned word = buffer[offset] | (buffer[offset + 1] << 8);
        word = (word + address - eBaseAddress) & 0xFFFF;
        buffer[offset] = word & 0xFF;
        buffer[offset + 1] = word >> 8;
    }
}
