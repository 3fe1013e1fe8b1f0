#include "image/AtpConversion.h"

#include "core/SIOTracer.h"

RCPtr<AtpImage> CreateAtpImageFromAtrImage(const RCPtr<AtrImage>& image)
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
        tracer->TraceMessage(SIOTracer::eError, "can only convert 90k and 130k images into ATP format");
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
