#include "image/ImageFileName.h"

#include "core/SIOTracer.h"

#include <cstring>
#include <strings.h>

namespace {

// True when the name ends in the suffix and has something before it.
bool HasExtension(const char* name, const char* suffix)
{
    const size_t n = std::strlen(name);
    const size_t s = std::strlen(suffix);
    return n > s && strcasecmp(name + n - s, suffix) == 0;
}

// True when the name (length bytes) ends in the suffix; the suffix alone counts.
bool EndsWith(const char* name, size_t length, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return length >= n && strcasecmp(name + length - n, suffix) == 0;
}

} // namespace

EImageType GetImageTypeFromFilename(const char* name)
{
    if (!name) {
        return eUnrecognizedImage;
    }
    const size_t len = std::strlen(name);
    struct Suffix {
        const char* fText;
        EImageType fType;
    };
    static const Suffix cSuffixes[] = {
        {".di", eDiImage},       {".atr", eAtrImage},       {".xfd", eXfdImage},       {".dcm", eDcmImage},
        {".di.gz", eDiGzImage},  {".atr.gz", eAtrGzImage},  {".xfd.gz", eXfdGzImage},  {".dcm.gz", eDcmGzImage},
    };
    for (const Suffix& s : cSuffixes) {
        if (EndsWith(name, len, s.fText)) {
            return s.fType;
        }
    }
    return eUnrecognizedImage;
}

bool IsAtpFileName(const char* name)
{
    return name && (HasExtension(name, ".atp") || HasExtension(name, ".atp.gz"));
}

bool IsAtxFileName(const char* name)
{
    return name && (HasExtension(name, ".atx") || HasExtension(name, ".atx.gz"));
}

bool IsTimedImageFileName(const char* name)
{
    return IsAtpFileName(name) || IsAtxFileName(name);
}

bool IsWritableImageFileName(const char* name)
{
    return name && (IsTimedImageFileName(name) || GetImageTypeFromFilename(name) != eUnrecognizedImage);
}

bool CheckWritableImageFileName(const char* name)
{
    if (IsWritableImageFileName(name)) {
        return true;
    }
    SIOTracer::GetInstance()->TraceMessage(
        SIOTracer::eError, "cannot write \"%s\": unknown image type (written are .atr .xfd .dcm .di .atp .atx, each also as .gz)",
        name ? name : "");
    return false;
}
