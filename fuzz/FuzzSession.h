#pragma once

// What several fuzz targets set up the same way: a tracer that takes every
// level and writes nowhere (so that all tracing code runs), and one session
// with the remote-control device.
#include "commands/CommandTable.h"
#include "core/FileTracer.h"
#include "core/SIOTracer.h"
#include "devices/DeviceManager.h"
#include "sio/RemoteControlHandler.h"
#include "sio/SIOWrapper.h"
#include "support/FakeBus.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace FuzzSession {

// Installs the silent tracer once per process.
inline void InstallSilentTracer()
{
    static const RCPtr<AbstractTracer> tracer = [] {
        RCPtr<AbstractTracer> t(new FileTracer(std::fopen("/dev/null", "w")));
        SIOTracer::GetInstance()->AddTracer(t);
        SIOTracer::GetInstance()->SetTraceLevel(0x1FF, true, t);
        return t;
    }();
    (void)tracer;
}

// Sends the commands as one execute frame of zero-separated commands, after
// turning each one that refused() names into an unknown command; then reads
// the status and every result block, and one past the end. Drive 0 is
// unloaded afterwards.
inline void RunRemoteCommands(DeviceManager& manager, std::vector<uint8_t> commands,
                              bool (*refused)(const uint8_t* text, size_t length))
{
    size_t start = 0;
    for (size_t i = 0; i <= commands.size(); i++) {
        if (i == commands.size() || commands[i] == 0) {
            if (i > start && refused(commands.data() + start, i - start)) {
                commands[start] = 'x';
            }
            start = i + 1;
        }
    }
    const size_t size = commands.size();
    RCPtr<FakeBus> bus(new FakeBus);
    RCPtr<SIOWrapper> wrapper(new SIOWrapper("/dev/fake-sio", bus.GetRawPointer()));
    RCPtr<CommandTable> table(new CommandTable(&manager, nullptr));
    RCPtr<RemoteControlHandler> remote(new RemoteControlHandler(table.GetRawPointer()));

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
    manager.UnloadDiskImage(0);
}

} // namespace FuzzSession
