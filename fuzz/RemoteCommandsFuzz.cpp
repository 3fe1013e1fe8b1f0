// Garbage command frames for the remote-control device: the bytes are one
// execute frame of zero-separated commands, then the status and every result
// block (and one past the end) are read back. Commands that run host programs
// or touch host files (sh, cd, lo, ls, lv, wr, pr) are turned into unknown ones, so
// that the input only exercises the parsers, the drive table and the result
// buffer.
#include "core/FileTracer.h"
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "sio/RemoteControlHandler.h"
#include "sio/SIOWrapper.h"
#include "support/FakeBus.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool HasSideEffects(const uint8_t* text, size_t length)
{
    static const char* const cNames[] = {"sh", "cd", "lo", "ls", "lv", "wr", "pr"};
    if (length < 2) {
        return false;
    }
    for (const char* name : cNames) {
        if (text[0] == name[0] && text[1] == name[1]) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = std::fopen("/dev/null", "w");
    static RCPtr<AbstractTracer> tracer = [] {
        RCPtr<AbstractTracer> t(new FileTracer(sink));
        SIOTracer::GetInstance()->AddTracer(t);
        SIOTracer::GetInstance()->SetTraceLevel(0x1FF, true, t);
        return t;
    }();
    // The drive table needs a bus; nobody listens on this loopback port.
    static RCPtr<DeviceManager> manager(new DeviceManager("netsio:127.0.0.1:9"));

    if (size > 65535) {
        size = 65535;
    }
    std::vector<uint8_t> commands(data, data + size);
    size_t start = 0;
    for (size_t i = 0; i <= commands.size(); i++) {
        if (i == commands.size() || commands[i] == 0) {
            if (HasSideEffects(commands.data() + start, i - start)) {
                commands[start] = 'x';
            }
            start = i + 1;
        }
    }

    RCPtr<FakeBus> bus(new FakeBus);
    RCPtr<SIOWrapper> wrapper(new SIOWrapper("/dev/fake-sio", bus.GetRawPointer()));
    RCPtr<RemoteControlHandler> remote(new RemoteControlHandler(manager.GetRawPointer(), nullptr));

    SIOCommandFrame frame = {0x61, 0x43, static_cast<uint8_t>(size & 0xFF), static_cast<uint8_t>(size >> 8), 0};
    bus->Queue(commands);
    remote->ProcessCommandFrame(frame, wrapper);
    frame.fCommand = 0x53;
    remote->ProcessCommandFrame(frame, wrapper);
    const unsigned blocks = remote->GetResults()->GetLength() / 128 + 2;
    frame.fCommand = 0x52;
    for (unsigned block = 0; block < blocks; block++) {
        frame.fAux1 = static_cast<uint8_t>(block & 0xFF);
        frame.fAux2 = static_cast<uint8_t>(block >> 8);
        remote->ProcessCommandFrame(frame, wrapper);
    }
    manager->UnloadDiskImage(0);
    return 0;
}
