#include "dos/HostFileImage.h"

#include "core/SIOTracer.h"
#include "dos/Dos2xUtils.h"
#include "dos/VestrixCode.h"

#include <cstdlib>
#include <string>

bool HostFileImage::ReadOtherFile(const char* filename, bool beQuiet)
{
    if (!WrapHostFile(filename)) {
        return false;
    }
    if (!beQuiet) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eInfo,
                                               "\"%s\" is not a disk image - wrapped it into a DOS 2.5 disk", filename);
    }
    return true;
}

bool HostFileImage::WrapHostFile(const char* filename)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    char* resolved = realpath(filename, nullptr);
    if (!resolved) {
        tracer->TraceMessage(SIOTracer::eError, "realpath(\"%s\") failed", filename);
        return false;
    }
    std::string imageName = std::string(resolved) + ".atr";
    std::free(resolved);
    if (imageName.size() > 4094) {
        tracer->TraceMessage(SIOTracer::eError, "realpath(\"%s\") failed", filename);
        return false;
    }
    SetFileName(imageName.c_str());
    if (!CreateImage(e130kDisk)) {
        return false;
    }
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(this));
    if (!dos->SetDosFormat(Dos2xUtils::eDos2x)) {
        tracer->TraceMessage(SIOTracer::eError, "cannot set dos format");
        return false;
    }
    if (!dos->CreateVTOC()) {
        tracer->TraceMessage(SIOTracer::eError, "cannot init VTOC");
        return false;
    }
    if (!VestrixCode::GetInstance()->WriteBootCodeToImage(this)) {
        tracer->TraceMessage(SIOTracer::eError, "unable to write Vestrix boot sector code to image");
        return false;
    }
    if (!dos->AddFile(filename)) {
        // Like every failed load: no half-built disk is left behind.
        FreeData();
        return false;
    }
    dos->WriteLongNameFile();
    SetChanged(false);
    return true;
}
