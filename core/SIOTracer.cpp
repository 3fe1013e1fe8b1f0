#include "core/SIOTracer.h"

#include <cstdio>

SIOTracer* SIOTracer::GetInstance()
{
    // Deliberately leaked: sinks may still be used while the process exits.
    static SIOTracer* instance = new SIOTracer();
    return instance;
}

void SIOTracer::AddTracer(const RCPtr<AbstractTracer>& tracer)
{
    if (tracer.IsNull()) {
        TraceDebug("call to AddTracer with NULL-pointer!");
        return;
    }
    RCPtr<TracerEntry> entry(new TracerEntry(tracer));
    entry->fNext = fFirst;
    fFirst = entry;
}

void SIOTracer::RemoveTracer(const RCPtr<AbstractTracer>& tracer)
{
    if (tracer.IsNull()) {
        TraceDebug("call to RemoveTracer with NULL-pointer!");
        return;
    }
    RCPtr<TracerEntry>* link = &fFirst;
    while (link->IsNotNull()) {
        if ((*link)->fTracer == tracer) {
            RCPtr<TracerEntry> next = (*link)->fNext;
            *link = next;
        } else {
            link = &(*link)->fNext;
        }
    }
    RecomputeMask();
}

void SIOTracer::RemoveAllTracers()
{
    fFirst = nullptr;
    fCombinedMask = 0;
}

void SIOTracer::SetTraceLevel(unsigned bits, bool on, const RCPtr<AbstractTracer>& tracer)
{
    for (TracerEntry* e = fFirst.GetRawPointer(); e; e = e->fNext.GetRawPointer()) {
        if (tracer.IsNull() || e->fTracer == tracer) {
            if (on) {
                e->fLevelMask |= bits;
            } else {
                e->fLevelMask &= ~bits;
            }
        }
    }
    RecomputeMask();
}

void SIOTracer::RecomputeMask()
{
    unsigned mask = 0;
    for (TracerEntry* e = fFirst.GetRawPointer(); e; e = e->fNext.GetRawPointer()) {
        mask |= e->fLevelMask;
    }
    fCombinedMask = mask;
}

void SIOTracer::StartAll(unsigned bits)
{
    for (TracerEntry* e = fFirst.GetRawPointer(); e; e = e->fNext.GetRawPointer()) {
        if (e->fLevelMask & bits) {
            e->fTracer->StartTrace();
        }
    }
}

void SIOTracer::EndAll(unsigned bits)
{
    for (TracerEntry* e = fFirst.GetRawPointer(); e; e = e->fNext.GetRawPointer()) {
        if (e->fLevelMask & bits) {
            e->fTracer->EndTrace();
        }
    }
}

void SIOTracer::FlushAll(unsigned bits)
{
    for (TracerEntry* e = fFirst.GetRawPointer(); e; e = e->fNext.GetRawPointer()) {
        if (e->fLevelMask & bits) {
            e->fTracer->Flush();
        }
    }
}

void SIOTracer::Piece(unsigned bits, ESlot slot, const char* text)
{
    for (TracerEntry* e = fFirst.GetRawPointer(); e; e = e->fNext.GetRawPointer()) {
        if (!(e->fLevelMask & bits)) {
            continue;
        }
        AbstractTracer* t = e->fTracer.GetRawPointer();
        switch (slot) {
        case eString: t->AddString(text); break;
        case eCommandFrameString: t->AddCommandFrameString(text); break;
        case eOKString: t->AddOKString(text); break;
        case eDebugString: t->AddDebugString(text); break;
        case eWarningString: t->AddWarningString(text); break;
        case eErrorString: t->AddErrorString(text); break;
        }
    }
}

const char* SIOTracer::FormatV(const char* format, va_list args)
{
    int n = std::vsnprintf(fBuffer, sizeof(fBuffer), format, args);
    if (n < 0) {
        fBuffer[0] = 0;
    }
    return fBuffer;
}

const char* SIOTracer::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* text = FormatV(format, args);
    va_end(args);
    return text;
}

void SIOTracer::EmitFormattedV(unsigned bits, const char* format, va_list args)
{
    EmitEntry(bits, nullptr, eString, FormatV(format, args));
}

void SIOTracer::EmitEntry(unsigned bits, const char* prefix, ESlot prefixSlot, const char* text)
{
    StartAll(bits);
    if (prefix) {
        Piece(bits, prefixSlot, prefix);
    }
    Piece(bits, eString, text);
    EndAll(bits);
    FlushAll(bits);
}

void SIOTracer::SetServerTraceLevel(int level)
{
    SetTraceLevel(eTraceSummary, level == 1);
    SetTraceLevel(eTracePrinter, level >= 1);
    SetTraceLevel(eTraceCommands | eTraceUnhandled | eTraceAtpDelays, level >= 2);
    SetTraceLevel(eTraceDataBlocks, level >= 3);
}

void SIOTracer::TraceString(unsigned bits, const char* format, ...)
{
    if (!(fCombinedMask & bits)) {
        return;
    }
    va_list args;
    va_start(args, format);
    EmitFormattedV(bits, format, args);
    va_end(args);
}

void SIOTracer::TraceDebug(const char* format, ...)
{
    const unsigned bits = eTraceDebug;
    if (!(fCombinedMask & bits)) {
        return;
    }
    va_list args;
    va_start(args, format);
    const char* text = FormatV(format, args);
    va_end(args);
    EmitEntry(bits, "Debug: ", eDebugString, text);
}

void SIOTracer::TraceMessage(int kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceMessageV(eTraceMessages, kind, format, args);
    va_end(args);
}

void SIOTracer::TraceMessageAt(unsigned bits, int kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceMessageV(bits, kind, format, args);
    va_end(args);
}

void SIOTracer::TraceMessageV(unsigned bits, int kind, const char* format, va_list args)
{
    if (fCombinedMask & bits) {
        EmitMessage(bits, kind, FormatV(format, args));
    }
}

void SIOTracer::EmitMessage(unsigned bits, int kind, const char* text)
{
    if (kind == eWarning) {
        EmitEntry(bits, "Warning: ", eWarningString, text);
    } else if (kind == eError) {
        EmitEntry(bits, "Error: ", eErrorString, text);
    } else {
        EmitEntry(bits, nullptr, eString, text);
    }
}

void SIOTracer::TraceAtpDelay(unsigned delay)
{
    TraceString(eTraceAtpDelays, "ATP delay: %u\n", delay);
}

void SIOTracer::FramePieces(unsigned bits, const uint8_t* frame, const char* prefix)
{
    if (prefix) {
        Piece(bits, eString, Format("%s ", prefix));
    }
    Piece(bits, eString, "command frame [ ");
    Piece(bits, eCommandFrameString, Format("%02x %02x %02x %02x", frame[0], frame[1], frame[2], frame[3]));
    Piece(bits, eString, " ]  ");
}

void SIOTracer::TraceCommandFrame(const uint8_t* frame, const char* prefix)
{
    const unsigned bits = eTraceCommands;
    if (!(fCombinedMask & bits)) {
        return;
    }
    StartAll(bits);
    FramePieces(bits, frame, prefix);
}

void SIOTracer::TraceCommandOK()
{
    const unsigned bits = eTraceCommands;
    if (!(fCombinedMask & bits)) {
        return;
    }
    Piece(bits, eOKString, "OK");
    EndAll(bits);
    FlushAll(bits);
}

void SIOTracer::TraceCommandError(int code, uint8_t status)
{
    const unsigned bits = eTraceCommands;
    if (!(fCombinedMask & bits)) {
        return;
    }
    const char* reason = nullptr;
    switch (code) {
    case eWriteProtected: reason = " write protected"; break;
    case eUnsupportedCommand: reason = " unsupported command"; break;
    case eInvalidPercom: reason = " invalid percom config"; break;
    case eIllegalSector: reason = " illegal sector number"; break;
    case eDiskImageError: reason = " disk image error"; break;
    case eAtpSectorStatus: reason = Format(" ATP sector status %02x", status); break;
    case eOnly19200: reason = " only supporting 19200 bit/sec"; break;
    case eSpawnFailed: reason = " spawning external process failed"; break;
    case ePrinterWriteFailed: reason = " writing printer data failed"; break;
    case eIllegalRemoteFrame: reason = " illegal remote control frame"; break;
    default: reason = Format(" %d\n", code); break;
    }
    if (code == eOnly19200) {
        Piece(bits, eWarningString, "ignored:");
    } else {
        Piece(bits, eErrorString, "ERROR:");
    }
    Piece(bits, eString, reason);
    EndAll(bits);
    FlushAll(bits);
}

void SIOTracer::TraceUnhandledCommandFrame(const uint8_t* frame, const char* prefix)
{
    const unsigned bits = eTraceUnhandled;
    if (!(fCombinedMask & bits)) {
        return;
    }
    StartAll(bits);
    FramePieces(bits, frame, prefix);
    Piece(bits, eWarningString, "unhandeled");
    EndAll(bits);
    FlushAll(bits);
}

void SIOTracer::TraceDataBlock(const uint8_t* buffer, unsigned length, const char* prefix)
{
    const unsigned bits = eTraceDataBlocks;
    if (!(fCombinedMask & bits)) {
        return;
    }
    StartAll(bits);
    if (prefix) {
        Piece(bits, eString, Format("%s ", prefix));
    }
    Piece(bits, eString, Format("data block length = %u bytes", length));
    EndAll(bits);

    for (unsigned offset = 0; offset < length; offset += 16) {
        StartAll(bits);
        for (unsigned i = 0; i < 16; i++) {
            if (offset + i < length) {
                Piece(bits, eString, Format("%02x ", buffer[offset + i]));
            } else {
                Piece(bits, eString, "   ");
            }
        }
        Piece(bits, eString, "  ");
        for (unsigned i = 0; i < 16; i++) {
            char c[2] = {' ', 0};
            if (offset + i < length) {
                uint8_t b = buffer[offset + i];
                c[0] = (b >= 0x20 && b <= 0x7e) ? static_cast<char>(b) : '.';
            }
            Piece(bits, eString, c);
        }
        EndAll(bits);
    }
    FlushAll(bits);
}

void SIOTracer::TracePercomBlock(int drive, const uint8_t* block, bool isGet, bool xf551)
{
    const unsigned bits = eTraceSummary;
    if (!(fCombinedMask & bits)) {
        return;
    }
    const int heads = block[4] + 1;
    const int tracks = block[0];
    const int sectorsPerTrack = (block[2] << 8) | block[3];
    const int bytesPerSector = (block[6] << 8) | block[7];
    const int density = block[5];

    StartAll(bits);
    Piece(bits, eString, Format("D%d: %s percom block%s : ", drive, isGet ? "get" : "put", xf551 ? " XF551" : ""));
    const char* known = nullptr;
    if (heads == 1 && tracks == 40 && sectorsPerTrack == 18 && bytesPerSector == 128 && density == 0) {
        known = "90k (SD)";
    } else if (heads == 1 && tracks == 40 && sectorsPerTrack == 26 && bytesPerSector == 128 && density == 4) {
        known = "130k (ED)";
    } else if (heads == 1 && tracks == 40 && sectorsPerTrack == 18 && bytesPerSector == 256 && density == 4) {
        known = "180k (DD)";
    } else if (heads == 2 && tracks == 40 && sectorsPerTrack == 18 && bytesPerSector == 256 && density == 4) {
        known = "360k (QD)";
    }
    if (known) {
        Piece(bits, eString, known);
    } else {
        // A block from the Atari may hold any bytes: the product can pass INT_MAX.
        const unsigned sectors = static_cast<unsigned>(heads) * static_cast<unsigned>(tracks) *
                                 static_cast<unsigned>(sectorsPerTrack);
        Piece(bits, eString, Format("%d H %d C %d S = %u sec %d bytes/sec ", heads, tracks, sectorsPerTrack, sectors,
                                    bytesPerSector));
        if (density == 0) {
            Piece(bits, eString, "FM");
        } else if (density == 4) {
            Piece(bits, eString, "MFM");
        } else {
            Piece(bits, eString, Format("illegal density %d", density));
        }
    }
    EndAll(bits);
    FlushAll(bits);
}

void SIOTracer::Summary(const char* format, ...)
{
    const unsigned bits = eTraceSummary;
    va_list args;
    va_start(args, format);
    EmitFormattedV(bits, format, args);
    va_end(args);
}

// The summary lines test the mask before formatting, like every emission.
#define MVX_SUMMARY(...)                       \
    do {                                       \
        if (fCombinedMask & eTraceSummary) {   \
            Summary(__VA_ARGS__);              \
        }                                      \
    } while (0)

static const char* Xf551Suffix(bool xf551)
{
    return xf551 ? " XF551" : "";
}

void SIOTracer::TraceGetStatus(int drive, bool xf551) { MVX_SUMMARY("D%d: get status%s", drive, Xf551Suffix(xf551)); }
void SIOTracer::TraceReadSector(int drive, bool xf551, int sector)
{
    MVX_SUMMARY("D%d: read sector%s %d", drive, Xf551Suffix(xf551), sector);
}
void SIOTracer::TraceWriteSector(int drive, bool xf551, int sector)
{
    MVX_SUMMARY("D%d: write sector%s %d", drive, Xf551Suffix(xf551), sector);
}
void SIOTracer::TraceWriteVerifySector(int drive, bool xf551, int sector)
{
    MVX_SUMMARY("D%d: write (and verify)%s sector %d", drive, Xf551Suffix(xf551), sector);
}
void SIOTracer::TraceFormatDisk(int drive, bool xf551) { MVX_SUMMARY("D%d: format disk%s", drive, Xf551Suffix(xf551)); }
void SIOTracer::TraceFormatEnhanced(int drive, bool xf551)
{
    MVX_SUMMARY("D%d: format enhanced density%s", drive, Xf551Suffix(xf551));
}
void SIOTracer::TraceGetSpeedByte(int drive) { MVX_SUMMARY("D%d: get speed byte", drive); }
void SIOTracer::TraceApeTime(int drive) { MVX_SUMMARY("D%d: apetime", drive); }
void SIOTracer::TraceGetSioCode(int drive) { MVX_SUMMARY("D%d: get SIO code", drive); }
void SIOTracer::TraceGetSioCodeLength(int drive) { MVX_SUMMARY("D%d: get SIO code length", drive); }
void SIOTracer::TraceReadVestrixSector(int drive, int sector) { MVX_SUMMARY("D%d: read Vestrix sector %d", drive, sector); }
void SIOTracer::TraceClockTime(uint8_t command) { MVX_SUMMARY("clock: get time %02x", command); }
void SIOTracer::TracePrinterGetStatus() { MVX_SUMMARY("P: get status"); }
void SIOTracer::TracePrinterWriteData() { MVX_SUMMARY("P: write data"); }
void SIOTracer::TraceRemoteControlCommand() { MVX_SUMMARY("remote control command"); }
void SIOTracer::TraceRemoteControlStatus() { MVX_SUMMARY("remote control status"); }
void SIOTracer::TraceRemoteControlResult(int block) { MVX_SUMMARY("read remote control result %d", block); }

#undef MVX_SUMMARY

template <class Slot>
void SIOTracer::Indicate(Slot slot)
{
    if (!(fCombinedMask & eTraceIndications)) {
        return;
    }
    for (TracerEntry* e = fFirst.GetRawPointer(); e; e = e->fNext.GetRawPointer()) {
        if (e->fLevelMask & eTraceIndications) {
            slot(*e->fTracer);
            e->fTracer->Flush();
        }
    }
}

void SIOTracer::IndicateDriveChanged(int drive)
{
    Indicate([drive](AbstractTracer& t) { t.IndicateDriveChanged(drive); });
}

void SIOTracer::IndicateDriveFormatChanged(int drive)
{
    Indicate([drive](AbstractTracer& t) { t.IndicateDriveFormatChanged(drive); });
}

void SIOTracer::IndicateCwdChanged()
{
    Indicate([](AbstractTracer& t) { t.IndicateCwdChanged(); });
}

void SIOTracer::IndicatePrinterChanged()
{
    Indicate([](AbstractTracer& t) { t.IndicatePrinterChanged(); });
}

void SIOTracer::IndicateBusChanged()
{
    Indicate([](AbstractTracer& t) { t.IndicateBusChanged(); });
}

void SIOTracer::IndicateWriteRefused(int drive, const char* reason)
{
    Indicate([drive, reason](AbstractTracer& t) { t.IndicateWriteRefused(drive, reason); });
}
