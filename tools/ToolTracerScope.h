#pragma once

#include "core/FileTracer.h"
#include "core/RCPtr.h"
#include "core/SIOTracer.h"

#include <cstdio>

// The diagnostics set-up of a file tool: a sink on standard error for messages
// and debug output for as long as the tool runs; at the end all sinks are removed.
class ToolTracerScope {
public:
    ToolTracerScope() : fTracer(new FileTracer(stderr))
    {
        SIOTracer* tracer = SIOTracer::GetInstance();
        tracer->AddTracer(fTracer);
        tracer->SetTraceLevel(SIOTracer::eTraceMessages | SIOTracer::eTraceDebug, true, fTracer);
    }
    ~ToolTracerScope() { SIOTracer::GetInstance()->RemoveAllTracers(); }

    ToolTracerScope(const ToolTracerScope&) = delete;
    ToolTracerScope& operator=(const ToolTracerScope&) = delete;

private:
    RCPtr<AbstractTracer> fTracer;
};
