#include "image/AtpConversion.h"

#include "core/SIOTracer.h"

#include <string>
#include <vector>

RCPtr<AtpImage> CreateAtpImageFromAtrImage(const RCPtr<AtrImage>& image, const char* formatName)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (image.IsNull()) {
        return RCPtr<AtpImage>();
    }
    unsigned sectorsPerTrack;
    EDensity density;
    unsigned timeLength;
    unsigned (*position)(unsigned, unsigned);
    switch (image->GetDiskFormat()) {
    case e90kDisk:
        sectorsPerTrack = AtpImage::cSDSectorsPerTrack;
        density = eFM;
        timeLength = AtpImage::cSDSectorTime;
        position = &AtpImage::CalculateSDSectorPosition;
        break;
    case e130kDisk:
        sectorsPerTrack = AtpImage::cEDSectorsPerTrack;
        density = eMFM;
        timeLength = AtpImage::cEDSectorTime;
        position = &AtpImage::CalculateEDSectorPosition;
        break;
    default:
        tracer->TraceMessage(SIOTracer::eError, "can only convert 90k and 130k images into %s format", formatName);
        return RCPtr<AtpImage>();
    }

    RCPtr<AtpImage> atp(new AtpImage(AtpImage::cStandardTracks));
    atp->SetNumberOfTracks(AtpImage::cStandardTracks);
    atp->SetDensity(density);
    unsigned char buffer[AtpImage::cSectorLength];
    for (unsigned t = 0; t < AtpImage::cStandardTracks; t++) {
        for (unsigned s = 1; s <= sectorsPerTrack; s++) {
            if (!image->ReadSector(t * sectorsPerTrack + s, buffer, sizeof(buffer))) {
                tracer->TraceDebug("error accessing internal ATR image!");
                return RCPtr<AtpImage>();
            }
            atp->AddSector(t, RCPtr<AtpSector>(new AtpSector(s, sizeof(buffer), buffer, position(t, s), timeLength,
                                                             0xFF)));
        }
    }
    return atp;
}

namespace {

// What one sector ID of a track holds: its copies and the one the sector image keeps.
struct SectorCopies {
    unsigned fCopies = 0;
    bool fWeak = false;
    RCPtr<AtpSector> fKept;
    bool fKeptIsWeak = false;
};

void Consider(SectorCopies& copies, const RCPtr<AtpSector>& sector)
{
    copies.fCopies++;
    copies.fWeak = copies.fWeak || sector->HasWeakData();
    const bool good = sector->GetStatus() == 0xFF && sector->GetDataLength() == AtpImage::cSectorLength;
    if (good && (copies.fKept.IsNull() || (copies.fKeptIsWeak && !sector->HasWeakData()))) {
        copies.fKept = sector;
        copies.fKeptIsWeak = sector->HasWeakData();
    }
}

} // namespace

RCPtr<AtrMemoryImage> CreateAtrImageFromAtpImage(const RCPtr<AtpImage>& image, unsigned& lost)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    lost = 0;
    if (image.IsNull() || image->GetNumberOfTracks() == 0) {
        tracer->TraceMessage(SIOTracer::eError, "the timed image has no tracks");
        return RCPtr<AtrMemoryImage>();
    }
    const bool enhanced = image->GetTrackDensity(0) == eMFM;
    const unsigned perTrack = enhanced ? AtpImage::cEDSectorsPerTrack : AtpImage::cSDSectorsPerTrack;
    RCPtr<AtrMemoryImage> atr(new AtrMemoryImage());
    if (!atr->CreateImage(enhanced ? e130kDisk : e90kDisk)) {
        return RCPtr<AtrMemoryImage>();
    }
    unsigned char buffer[AtpImage::cSectorLength];
    for (unsigned t = 0; t < image->GetNumberOfTracks(); t++) {
        const AtpTrack* track = image->GetTrack(t);
        std::vector<SectorCopies> ids(perTrack + 1);
        for (unsigned i = 0; track && i < track->GetNumberOfSectors(); i++) {
            RCPtr<AtpSector> sector = track->GetSector(i);
            const unsigned id = sector->GetID();
            if (t < AtpImage::cStandardTracks && id >= 1 && id <= perTrack) {
                Consider(ids[id], sector);
            } else {
                tracer->TraceMessage(SIOTracer::eWarning,
                                     "track %u: a sector with ID %u lies outside the standard disk and is left out", t,
                                     id);
                lost++;
            }
        }
        if (t >= AtpImage::cStandardTracks) {
            continue;
        }
        for (unsigned id = 1; id <= perTrack; id++) {
            const SectorCopies& c = ids[id];
            const unsigned number = t * perTrack + id;
            std::string what;
            if (c.fKept.IsNull()) {
                what = c.fCopies ? "no good copy, written as zeros" : "missing, written as zeros";
            }
            if (c.fCopies > 1) {
                what += (what.empty() ? "" : ", ") + std::to_string(c.fCopies) + " copies of its ID";
            }
            if (c.fWeak) {
                what += (what.empty() ? "" : ", ") + std::string("weak data");
            }
            if (c.fKept.IsNotNull() && (!c.fKept->GetData(buffer, sizeof(buffer)) ||
                                        !atr->WriteSector(number, buffer, sizeof(buffer)))) {
                tracer->TraceDebug("error accessing internal ATR image!");
                return RCPtr<AtrMemoryImage>();
            }
            if (!what.empty()) {
                if (c.fKept.IsNotNull()) {
                    what += c.fKeptIsWeak ? " - one read of the weak copy kept" : " - the first good copy kept";
                }
                tracer->TraceMessage(SIOTracer::eWarning, "sector %u (track %u, ID %u): %s", number, t, id,
                                     what.c_str());
                lost++;
            }
        }
    }
    atr->SetChanged(false);
    return atr;
}
