#pragma once

#include "core/FileTracer.h"
#include "core/RCPtr.h"
#include "core/SIOTracer.h"

#include <cstdio>

// The diagnostics set-up of a file tool: a sink on standard error for messages
// and debug output for as long as the tool runs.
class ToolTracerScope {
public:
    enum EEnd {
        eRemoveAllSinks, // the end removes every registered sink
        eRemoveOwnSink   // the end flushes and removes only this scope's sink
    };

    explicit ToolTracerScope(EEnd end = eRemoveAllSinks) : fTracer(new FileTracer(stderr)), fEnd(end)
    {
        SIOTracer* tracer = SIOTracer::GetInstance();
        tracer->AddTracer(fTracer);
        tracer->SetTraceLevel(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug, true, fTracer);
    }
    ~ToolTracerScope()
    {
        SIOTracer* tracer = SIOTracer::GetInstance();
        if (fEnd == eRemoveAllSinks) {
            tracer->RemoveAllTracers();
        } else {
            fTracer->Flush();
            tracer->RemoveTracer(fTracer);
        }
    }

    ToolTracerScope(const ToolTracerScope&) = delete;
    ToolTracerScope& operator=(const ToolTracerScope&) = delete;

private:
    RCPtr<AbstractTracer> fTracer;
    EEnd fEnd;
};
