// Garbage command frames for the remote-control device: the bytes are one
// execute frame of zero-separated commands, then the status and every result
// block (and one past the end) are read back. Commands that run host programs
// or touch host files (sh, cd, lo, ls, lv, wr, pr) are turned into unknown ones, so
// that the input only exercises the parsers, the drive table and the result
// buffer.
#include "FuzzSession.h"

#include <cstddef>
#include <cstdint>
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
    FuzzSession::InstallSilentTracer();
    // The drive table needs a bus; nobody listens on this loopback port.
    static RCPtr<DeviceManager> manager(new DeviceManager("netsio:127.0.0.1:9"));

    if (size > 65535) {
        size = 65535;
    }
    FuzzSession::RunRemoteCommands(*manager, std::vector<uint8_t>(data, data + size), HasSideEffects);
    return 0;
}
