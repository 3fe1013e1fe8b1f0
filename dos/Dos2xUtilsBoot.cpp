// Boot sectors: the built-in loader or a DOS's own, patched to find its file.
#include "dos/Dos2xUtils.h"

#include "core/Assert.h"
#include "core/SIOTracer.h"
#include "dos/BootSectorImages.h"
#include "dos/VestrixCode.h"
#include "image/DiskImage.h"

namespace {

constexpr unsigned cBootBytes = BootSectorImages::eImageSize;

void FillDefaultBootSectors(uint8_t* bytes)
{
    const VestrixCode* code = VestrixCode::GetInstance();
    for (unsigned s = 1; s <= 3; s++) {
        const bool ok = code->GetBootSector(s, bytes + (s - 1) * 128, 128);
        MVX_ASSERT(ok);
    }
}

} // namespace

bool Dos2xUtils::WriteBootSectors(EBootSectorType type)
{
    uint8_t bytes[cBootBytes];
    RCPtr<Dos2Dir> dir = GetDirectory(false, cMainDirectorySector);
    const char* fileName = BootSectorImages::GetDosFileName(type);

    if (!fileName) {
        FillDefaultBootSectors(bytes);
    } else {
        uint8_t fileNumber = 0, flag = 0;
        unsigned first = 0;
        if (dir && dir->FindFile(fileName, fileNumber, flag, first) &&
            BootSectorImages::MakePatchedImage(type, first, fImage->GetDefaultSectorLength(), fNoFileNumbers,
                                               bytes)) {
            // patched in place
        } else {
            SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning,
                                                   (type <= eBootTurboDos21HS || type == eBootVestrixDos)
                                                       ? "cannot find DOS.SYS - using default boot sectors"
                                                       : "cannot find VESTRIX.SYS - using default boot sectors");
            FillDefaultBootSectors(bytes);
        }
    }
    for (unsigned s = 1; s <= 3; s++) {
        fImage->WriteSector(s, bytes + (s - 1) * 128, 128);
    }
    return true;
}
