#pragma once

#include "core/AbstractTracer.h"
#include "core/RCPtr.h"

#include <cstdarg>
#include <cstdint>

#define MVX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The process-wide dispatcher of all diagnostics, the bus log and the devices'
// state-change notifications. Each registered sink has its own level mask; an
// emission formats its text once into a shared buffer and hands the pieces to
// every sink whose mask has the emission's level. A level no sink wants costs one
// test of the combined mask. Not reentrant: one thread, one shared buffer.
class SIOTracer {
public:
    enum ETraceLevel : unsigned {
        eTraceCommands = 0x001,
        eTraceUnhandled = 0x002,
        eTraceSummary = 0x004,
        eTraceDataBlocks = 0x008,
        eTraceAtpDelays = 0x010,
        eTraceMessages = 0x020,
        eTraceDebug = 0x040,
        eTraceIndications = 0x080,
        eTracePrinter = 0x100
    };

    enum EMessageKind { eInfo = 0, eWarning = 1, eError = 2 };

    enum ETraceErrorCode {
        eWriteProtected = 1,
        eUnsupportedCommand = 2,
        eInvalidPercom = 3,
        eIllegalSector = 4,
        eDiskImageError = 5,
        eAtpSectorStatus = 6,
        eOnly19200 = 7,
        eSpawnFailed = 8,
        ePrinterWriteFailed = 9,
        eIllegalRemoteFrame = 10
    };

    // Texts are cut to this many characters.
    static constexpr unsigned cMaxTextLength = 1023;

    class TracerEntry : public RefCounted {
    public:
        explicit TracerEntry(const RCPtr<AbstractTracer>& tracer) : fTracer(tracer) {}
        RCPtr<TracerEntry> fNext;
        unsigned fLevelMask = 0;
        RCPtr<AbstractTracer> fTracer;
    };

    // Created on first use, never destroyed.
    static SIOTracer* GetInstance();

    // The new sink starts with an empty mask.
    void AddTracer(const RCPtr<AbstractTracer>& tracer);
    void RemoveTracer(const RCPtr<AbstractTracer>& tracer);
    void RemoveAllTracers();
    // Sets or clears bits for one sink, or for every sink when tracer is null.
    void SetTraceLevel(unsigned bits, bool on, const RCPtr<AbstractTracer>& tracer = RCPtr<AbstractTracer>());

    // The server's trace level 0..3 (clamped): which bus trace bits every sink
    // gets. Level 1 one line per command, 2 the frames with their results, 3
    // also the data; other bits are left alone.
    void SetServerTraceLevel(int level);

    bool IsEnabled(unsigned bits) const { return (fCombinedMask & bits) != 0; }
    unsigned GetCombinedMask() const { return fCombinedMask; }

    void TraceString(unsigned bits, const char* format, ...) MVX_PRINTF(3, 4);
    void TraceDebug(const char* format, ...) MVX_PRINTF(2, 3);
    void TraceMessage(int kind, const char* format, ...) MVX_PRINTF(3, 4);
    // A message of the kind that only sinks with one of the bits show.
    void TraceMessageAt(unsigned bits, int kind, const char* format, ...) MVX_PRINTF(4, 5);
    void TraceAtpDelay(unsigned delay);

    // Opens a command entry that TraceCommandOK or TraceCommandError closes.
    void TraceCommandFrame(const uint8_t* frame, const char* prefix = nullptr);
    void TraceCommandOK();
    // status is only shown for eAtpSectorStatus.
    void TraceCommandError(int code, uint8_t status = 0);
    void TraceUnhandledCommandFrame(const uint8_t* frame, const char* prefix = nullptr);

    void TraceDataBlock(const uint8_t* buffer, unsigned length, const char* prefix = nullptr);
    // block is the 12-byte PERCOM configuration; isGet false means a put.
    void TracePercomBlock(int drive, const uint8_t* block, bool isGet, bool xf551);

    void TraceGetStatus(int drive, bool xf551);
    void TraceReadSector(int drive, bool xf551, int sector);
    void TraceWriteSector(int drive, bool xf551, int sector);
    void TraceWriteVerifySector(int drive, bool xf551, int sector);
    void TraceFormatDisk(int drive, bool xf551);
    void TraceFormatEnhanced(int drive, bool xf551);
    void TraceGetSpeedByte(int drive);
    void TraceApeTime(int drive);
    void TraceGetSioCode(int drive);
    void TraceGetSioCodeLength(int drive);
    void TraceReadVestrixSector(int drive, int sector);
    // The clock device's answer to a read command (its command byte).
    void TraceClockTime(uint8_t command);
    void TracePrinterGetStatus();
    void TracePrinterWriteData();
    void TraceRemoteControlCommand();
    void TraceRemoteControlStatus();
    void TraceRemoteControlResult(int block);

    void IndicateDriveChanged(int drive);
    void IndicateDriveFormatChanged(int drive);
    void IndicateCwdChanged();
    void IndicatePrinterChanged();
    // The bus state a driver describes (SIOWrapper::DescribeBus) changed.
    void IndicateBusChanged();
    void IndicateWriteRefused(int drive, const char* reason);

private:
    SIOTracer() = default;

    enum ESlot { eString, eCommandFrameString, eOKString, eDebugString, eWarningString, eErrorString };

    void RecomputeMask();
    void StartAll(unsigned bits);
    void EndAll(unsigned bits);
    void FlushAll(unsigned bits);
    void Piece(unsigned bits, ESlot slot, const char* text);
    // Formats into the shared buffer and returns it.
    const char* Format(const char* format, ...) MVX_PRINTF(2, 3);
    const char* FormatV(const char* format, va_list args);
    void TraceMessageV(unsigned bits, int kind, const char* format, va_list args);
    void EmitFormattedV(unsigned bits, const char* format, va_list args);
    // One complete entry: the optional prefix in its slot, then the text.
    void EmitEntry(unsigned bits, const char* prefix, ESlot prefixSlot, const char* text);
    // A message entry with the prefix of its kind.
    void EmitMessage(unsigned bits, int kind, const char* text);
    void FramePieces(unsigned bits, const uint8_t* frame, const char* prefix);
    void Summary(const char* format, ...) MVX_PRINTF(2, 3);
    template <class Slot>
    void Indicate(Slot slot);

    unsigned fCombinedMask = 0;
    RCPtr<TracerEntry> fFirst;
    char fBuffer[cMaxTextLength + 1] = {};
};
