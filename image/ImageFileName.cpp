#include "image/ImageFileName.h"

#include "core/SIOTracer.h"

#include <cstring>
#include <strings.h>

namespace {

const char cWrittenFormats[] = ".atr .xfd .dcm .di .atp .atx, each also as .gz";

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
        SIOTracer::eError, "cannot write \"%s\": unknown image type (written are %s)", name ? name : "", cWrittenFormats);
    return false;
}

std::string UnwritableImageNameReason(const char* name)
{
    if (IsWritableImageFileName(name)) {
        return std::string();
    }
    const char* base = name ? std::strrchr(name, '/') : nullptr;
    base = base ? base + 1 : (name ? name : "");
    const char* dot = std::strrchr(base, '.');
    // "x.txt.gz" is refused for its ".txt".
    if (dot && dot > base && strcasecmp(dot, ".gz") == 0) {
        for (const char* p = dot - 1; p > base; p--) {
            if (*p == '.') {
                dot = p;
                break;
            }
        }
    }
    if (!dot || dot == base) {
        return std::string("the name has no extension of the formats written (") + cWrittenFormats + ")";
    }
    return std::string("the extension \"") + dot + "\" is not one of the formats written (" + cWrittenFormats + ")";
}
