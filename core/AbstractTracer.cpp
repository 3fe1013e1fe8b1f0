#include "core/AbstractTracer.h"

void AbstractTracer::StartTrace()
{
    if (!fEntryOpen) {
        fEntryOpen = true;
        BeginEntry();
    }
}

void AbstractTracer::EndTrace()
{
    if (fEntryOpen) {
        fEntryOpen = false;
        EndEntry();
    }
}
