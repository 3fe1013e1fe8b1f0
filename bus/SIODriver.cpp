#include "bus/SIODriver.h"

#include "core/SIOTracer.h"

#include <cstring>

void SIODriver::AnnounceBusChanges()
{
    SIOBusState now;
    DescribeBus(now);
    if (!fAnnouncedOnce) {
        // The screen drew the state it found at start; only what differs from
        // it is news.
        fAnnouncedOnce = true;
        fAnnounced = now;
        fAnnounced.fSecondServer = false;
    }
    if (now.fKind == fAnnounced.fKind && std::strcmp(now.fName, fAnnounced.fName) == 0 &&
        now.fLink == fAnnounced.fLink && now.fLastFrameBaudrate == fAnnounced.fLastFrameBaudrate &&
        now.fSecondServer == fAnnounced.fSecondServer) {
        return;
    }
    if (now.fSecondServer && !fAnnounced.fSecondServer) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning, "another server answers on the bus %s too",
                                               now.fName);
    }
    fAnnounced = now;
    SIOTracer::GetInstance()->IndicateBusChanged();
}
