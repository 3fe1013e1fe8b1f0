#include "image/ImageFileName.h"

#include "core/SIOTracer.h"
#include "image/AtrMemoryImage.h"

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

} // namespace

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
    return name && (IsTimedImageFileName(name) ||
                    AtrMemoryImage::GetImageTypeFromFilename(name) != AtrMemoryImage::eUnrecognizedImage);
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
