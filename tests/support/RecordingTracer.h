#pragma once

#include <atomic>

#include "core/AbstractTracer.h"
#include "core/SIOTracer.h"

#include <string>
#include <vector>

// A sink that keeps what it was sent: the text of each line as a file sink would
// write it, plus the pieces tagged by slot, and the notifications.
class RecordingTracer : public AbstractTracer {
public:
    void AddString(const char* text) override { Add("S", text); }
    void AddCommandFrameString(const char* text) override { Add("F", text); }
    void AddOKString(const char* text) override { Add("O", text); }
    void AddDebugString(const char* text) override { Add("D", text); }
    void AddWarningString(const char* text) override { Add("W", text); }
    void AddErrorString(const char* text) override { Add("E", text); }
    void Flush() override { fFlushes++; }
    void IndicateDriveChanged(int drive) override { fIndications.push_back("drive " + std::to_string(drive)); }
    void IndicateDriveFormatChanged(int drive) override
    {
        fIndications.push_back("format " + std::to_string(drive));
    }
    void IndicateCwdChanged() override { fIndications.push_back("cwd"); }
    void IndicatePrinterChanged() override { fIndications.push_back("printer"); }
    void IndicateWriteRefused(int drive, const char* reason) override
    {
        fIndications.push_back("refused " + std::to_string(drive) + ": " + reason);
    }
    // Counted apart: the bus comes and goes whenever a peer connects.
    void IndicateBusChanged() override { fBusChanges++; }

    // Everything written so far, laid out like a file sink.
    std::string fText;
    std::vector<std::string> fPieces;
    std::vector<std::string> fIndications;
    int fFlushes = 0;
    // Counted on the serving thread, read by peer scripts on theirs.
    std::atomic<int> fBusChanges{0};

    // Whole lines written so far (without the newline).
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::string cur;
        for (char c : fText) {
            if (c == '\n') {
                lines.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        return lines;
    }

protected:
    void EndEntry() override { fText += '\n'; }

private:
    void Add(const char* slot, const char* text)
    {
        fText += text;
        fPieces.push_back(std::string(slot) + ":" + text);
    }
};

// Registers a RecordingTracer with the given mask for the lifetime of the scope.
class ScopedRecordingTracer {
public:
    explicit ScopedRecordingTracer(unsigned mask) : fTracer(new RecordingTracer)
    {
        SIOTracer::GetInstance()->AddTracer(fTracer.GetRawPointer());
        SIOTracer::GetInstance()->SetTraceLevel(mask, true, fTracer.GetRawPointer());
    }
    ~ScopedRecordingTracer() { SIOTracer::GetInstance()->RemoveTracer(fTracer.GetRawPointer()); }
    RecordingTracer* operator->() const { return fTracer.GetRawPointer(); }
    RecordingTracer& operator*() const { return *fTracer.GetRawPointer(); }

private:
    RCPtr<RecordingTracer> fTracer;
};
