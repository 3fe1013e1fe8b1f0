#pragma once

// The serving side of a bus test: this thread serves while a PeerThread plays
// the computer, until the peer's script has ended.

#include "devices/DeviceManager.h"
#include "sio/SIOWrapper.h"
#include "support/AtariPeer.h"

#include <gtest/gtest.h>

#include <functional>

using FrameHandler = std::function<void(const SIOCommandFrame&, SIOWrapper&)>;

// Hands every command frame to the handler until doneFd is readable; the
// number of frames handled. Frames the driver announced but could not hand
// over are counted in *unfetched when it is given.
inline int ServeFramesUntilDone(SIOWrapper& sio, int doneFd, const FrameHandler& handler, int* unfetched = nullptr)
{
    int frames = 0;
    for (;;) {
        const int result = sio.WaitForCommandFrame(doneFd);
        if (result == 0) {
            SIOCommandFrame frame;
            if (sio.GetCommandFrame(frame) == 0) {
                handler(frame, sio);
                frames++;
            } else if (unfetched) {
                (*unfetched)++;
            }
        } else if (result != 2) {
            // 2: a signal ended the wait; 1: the script is done.
            EXPECT_EQ(result, 1);
            break;
        }
    }
    return frames;
}

// Runs the script on the peer once the drive table's driver has connected,
// while this thread serves the table's bus.
inline void ServeTableDuring(DeviceManager& manager, AtariPeer& peer, const std::function<void(AtariPeer&)>& script)
{
    PeerThread thread(peer, [&](AtariPeer& p) {
        EXPECT_TRUE(p.WaitForDevice(2000));
        script(p);
    });
    // 1: the wait was interrupted (a shell watchdog's alarm, say); keep serving.
    while (manager.DoServing(thread.GetDoneDescriptor()) == 1) {
    }
}
