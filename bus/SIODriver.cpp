#include "bus/SIODriver.h"

#include "core/SIOTracer.h"

#include <cstring>

void SIODriver::TakeBusBaseline()
{
    if (!fAnnouncedOnce) {
        // The screen drew the state it found at start; only what differs from
        // it is news (a second server always is).
        fAnnouncedOnce = true;
        DescribeBus(fAnnounced);
        fAnnounced.fSecondServer = false;
    }
}

void SIODriver::AnnounceBusChanges()
{
    TakeBusBaseline();
    SIOBusState now;
    DescribeBus(now);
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
