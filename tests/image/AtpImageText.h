#pragma once

#include "image/AtpImage.h"

#include <sstream>
#include <string>
#include <vector>

// Everything a timed image file holds, as text: the dump plus the data of every
// sector, so that two images compare equal exactly when their files would.
inline std::string DescribeAtpImage(const AtpImage& image)
{
    std::ostringstream out;
    image.Dump(out, 0);
    for (unsigned t = 0; t < image.GetNumberOfTracks(); t++) {
        const AtpTrack* track = image.GetTrack(t);
        for (unsigned i = 0; i < track->GetNumberOfSectors(); i++) {
            std::vector<unsigned char> data(track->GetSector(i)->GetDataLength());
            track->GetSector(i)->GetData(data.data(), static_cast<unsigned>(data.size()));
            out << t << '.' << i << ':';
            for (unsigned char b : data) {
                out << ' ' << unsigned(b);
            }
            out << '\n';
        }
    }
    return out.str();
}
