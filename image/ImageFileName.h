#pragma once

#include <string>

// What an image file name says about the file, for the names this system reads
// and writes (letter case is ignored; except for GetImageTypeFromFilename the
// extension must follow at least one character).

// The sector image formats; the odd values are the gzip forms.
enum EImageType {
    eAtrImage = 0,
    eAtrGzImage = 1,
    eXfdImage = 2,
    eXfdGzImage = 3,
    eDcmImage = 4,
    eDcmGzImage = 5,
    eDiImage = 6,
    eDiGzImage = 7,
    eUnrecognizedImage = 99
};

// The sector image format a name's suffix gives (a bare suffix counts).
EImageType GetImageTypeFromFilename(const char* name);

// ".atp" or ".atp.gz": the timed-track file of this system.
bool IsAtpFileName(const char* name);
// ".atx" or ".atx.gz": the timed preservation format of other emulators.
bool IsAtxFileName(const char* name);
// Either of the two: the image is held as a timed-track image.
bool IsTimedImageFileName(const char* name);
// A name whose extension is one of the formats written here: ATR, XFD, DCM, DI,
// ATP and ATX, each also gzip-compressed.
bool IsWritableImageFileName(const char* name);
// IsWritableImageFileName, reporting an error that names the formats written
// when the name has none of their extensions. Every writer of an image file
// asks this before it writes, so an unknown name never receives image data.
bool CheckWritableImageFileName(const char* name);
// Why a name is not written as an image: its extension (or the lack of one) and
// the formats written; empty for a name that IsWritableImageFileName accepts.
std::string UnwritableImageNameReason(const char* name);
