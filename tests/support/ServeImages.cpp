// A headless SIO server for tests: serves disk images on a NetSIO bus until its
// standard input is closed, then writes the drives named with -o to files.
//
//   mvx_serve_images DEVICE [-l D:FILE] [-n D:FORMAT] [-s D:FLAGS] [-o D:FILE]...
//
// FORMAT is 90k, 130k, 180k or 360k (a blank image). FLAGS script drive D as a
// drive the server itself cannot play, comma-separated: "nopercom" (PERCOM
// commands NAKed), "status=HH" (status byte 0 forced to HH), "formaterror"
// (formatting answered with ERROR), "readerror=N" (reading sector N answered
// with ERROR).
#include "core/ErrorObject.h"
#include "core/FileTracer.h"
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "image/AtrImage.h"
#include "sio/AbstractSIOHandler.h"
#include "sio/SIOManager.h"
#include "sio/SIOWrapper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Wraps a drive's handler and answers some commands differently.
class ScriptedDrive : public AbstractSIOHandler {
public:
    ScriptedDrive(const RCPtr<AbstractSIOHandler>& inner, const std::string& flags) : fInner(inner)
    {
        fNoPercom = flags.find("nopercom") != std::string::npos;
        fFormatError = flags.find("formaterror") != std::string::npos;
        size_t r = flags.find("readerror=");
        if (r != std::string::npos) {
            fReadErrorSector = static_cast<unsigned>(std::strtoul(flags.c_str() + r + 10, nullptr, 10));
        }
        size_t s = flags.find("status=");
        if (s != std::string::npos) {
            fStatusOverride = static_cast<int>(std::strtol(flags.c_str() + s + 7, nullptr, 16));
        }
    }

    int ProcessCommandFrame(const SIOCommandFrame& frame, RCPtr<SIOWrapper>& wrapper) override
    {
        if (fNoPercom && (frame.fCommand == 0x4e || frame.fCommand == 0x4f)) {
            wrapper->SendCommandNAK();
            return SIOTracer::eUnsupportedCommand;
        }
        if (fFormatError && (frame.fCommand == 0x21 || frame.fCommand == 0x22)) {
            wrapper->SendCommandACK();
            wrapper->SendError();
            uint8_t bad[256];
            std::memset(bad, 0xff, sizeof(bad));
            wrapper->SendDataFrame(bad, 128);
            return SIOTracer::eDiskImageError;
        }
        if (fStatusOverride >= 0 && frame.fCommand == 0x53) {
            uint8_t status[4] = {static_cast<uint8_t>(fStatusOverride), 0xff, 0xe0, 0x00};
            wrapper->SendCommandACK();
            wrapper->SendComplete();
            wrapper->SendDataFrame(status, 4);
            return 0;
        }
        if (fReadErrorSector && frame.fCommand == 0x52 && frame.GetAux() == fReadErrorSector) {
            wrapper->SendCommandACK();
            wrapper->SendError();
            return SIOTracer::eDiskImageError;
        }
        return fInner->ProcessCommandFrame(frame, wrapper);
    }
    bool EnableHighSpeed(bool on) override { return fInner->EnableHighSpeed(on); }
    bool EnableXF551Mode(bool on) override { return fInner->EnableXF551Mode(on); }
    RCPtr<DiskImage> GetDiskImage() override { return fInner->GetDiskImage(); }
    RCPtr<const DiskImage> GetConstDiskImage() const override { return fInner->GetConstDiskImage(); }

private:
    RCPtr<AbstractSIOHandler> fInner;
    bool fNoPercom = false;
    bool fFormatError = false;
    int fStatusOverride = -1;
    unsigned fReadErrorSector = 0;
};

bool SplitDrive(const char* arg, int& drive, std::string& rest)
{
    if (!arg || arg[0] < '1' || arg[0] > '8' || arg[1] != ':') {
        return false;
    }
    drive = arg[0] - '0';
    rest = arg + 2;
    return true;
}

EDiskFormat FormatByName(const std::string& name)
{
    if (name == "90k") {
        return e90kDisk;
    }
    if (name == "130k") {
        return e130kDisk;
    }
    if (name == "180k") {
        return e180kDisk;
    }
    if (name == "360k") {
        return e360kDisk;
    }
    return eNoDisk;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mvx_serve_images DEVICE [-l D:FILE] [-n D:FORMAT] [-s D:FLAGS] [-o D:FILE]...\n");
        return 2;
    }
    SIOTracer* tracer = SIOTracer::GetInstance();
    RCPtr<AbstractTracer> sink(new FileTracer(stderr));
    tracer->AddTracer(sink);
    tracer->SetTraceLevel(SIOTracer::eTraceMessages, true, sink);
    if (std::getenv("MVX_SERVE_TRACE")) {
        tracer->SetTraceLevel(SIOTracer::eTraceCommands | SIOTracer::eTraceUnhandled, true, sink);
    }

    RCPtr<DeviceManager> manager;
    try {
        manager = new DeviceManager(argv[1]);
    } catch (ErrorObject& e) {
        std::fprintf(stderr, "%s\n", e.GetMessage());
        return 1;
    }
    std::vector<std::pair<int, std::string>> outputs;
    for (int i = 2; i + 1 < argc; i += 2) {
        int drive = 0;
        std::string rest;
        if (!SplitDrive(argv[i + 1], drive, rest)) {
            std::fprintf(stderr, "bad drive argument %s\n", argv[i + 1]);
            return 2;
        }
        const std::string opt = argv[i];
        bool ok = true;
        if (opt == "-l") {
            ok = manager->LoadDiskImage(drive, rest.c_str());
        } else if (opt == "-n") {
            ok = manager->CreateImage(drive, FormatByName(rest));
        } else if (opt == "-o") {
            outputs.emplace_back(drive, rest);
        } else if (opt == "-s") {
            RCPtr<AbstractSIOHandler> inner = manager->GetSIOManager()->GetHandler(static_cast<uint8_t>(0x30 + drive));
            const uint8_t id = static_cast<uint8_t>(0x30 + drive);
            ok = inner.IsNotNull() && manager->GetSIOManager()->UnregisterHandler(id) &&
                 manager->GetSIOManager()->RegisterHandler(id, new ScriptedDrive(inner, rest));
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "cannot apply %s %s\n", argv[i], argv[i + 1]);
            return 1;
        }
    }
    std::fprintf(stderr, "serving\n");

    // DoServing returns whenever standard input is readable; EOF ends the server.
    for (;;) {
        if (manager->DoServing(0) == 0) {
            char c;
            ssize_t n = read(0, &c, 1);
            if (n <= 0) {
                break;
            }
        }
    }
    int status = 0;
    for (const auto& out : outputs) {
        RCPtr<DiskImage> image = manager->GetDiskImage(out.first);
        if (image.IsNull() || !image->WriteImageToFile(out.second.c_str())) {
            std::fprintf(stderr, "cannot write D%d: to %s\n", out.first, out.second.c_str());
            status = 1;
        }
    }
    tracer->RemoveAllTracers();
    return status;
}
