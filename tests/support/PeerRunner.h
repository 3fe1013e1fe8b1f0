#pragma once

#include "support/AtariPeer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Owns the peer on a thread of its own: it keeps the link alive, runs queued
// transactions, and can stream sector reads in the background.
class PeerRunner {
public:
    PeerRunner() : fThread([this] { Run(); }) {}
    ~PeerRunner()
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fStop = true;
        }
        fWake.notify_all();
        fThread.join();
    }

    std::string DeviceName() const { return fPeer.DeviceName(); }

    // Runs on the peer thread and waits for its result.
    template <class T>
    T Call(std::function<T(AtariPeer&)> task)
    {
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> future = promise->get_future();
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fTasks.push_back([promise, task](AtariPeer& peer) { promise->set_value(task(peer)); });
        }
        fWake.notify_all();
        return future.get();
    }

    bool WaitForDevice() { return Call<bool>([](AtariPeer& p) { return p.WaitForDevice(5000); }); }

    AtariPeer::Result Read(int drive, unsigned sector, unsigned length = 128)
    {
        AtariPeer::Command c;
        c.fDevice = uint8_t(0x30 + drive);
        c.fCommand = 0x52;
        c.fAux1 = uint8_t(sector & 0xff);
        c.fAux2 = uint8_t(sector >> 8);
        c.fReadLength = length;
        return Call<AtariPeer::Result>([c](AtariPeer& p) { return p.Transact(c); });
    }

    AtariPeer::Result Write(int drive, unsigned sector, const std::vector<uint8_t>& data)
    {
        AtariPeer::Command c;
        c.fDevice = uint8_t(0x30 + drive);
        c.fCommand = 0x57;
        c.fAux1 = uint8_t(sector & 0xff);
        c.fAux2 = uint8_t(sector >> 8);
        c.fWriteData = data;
        return Call<AtariPeer::Result>([c](AtariPeer& p) { return p.Transact(c); });
    }

    // Background reads of D1: sectors 1..720 in turn until stopped.
    void StartStreaming() { fStreaming = true; fWake.notify_all(); }
    void StopStreaming() { fStreaming = false; }
    std::atomic<unsigned> fGoodReads{0};
    std::atomic<unsigned> fBadReads{0};
    // Sum of the streamed reads' times from command to last byte, and the longest.
    std::atomic<uint64_t> fStreamMicros{0};
    std::atomic<uint64_t> fLongestStreamMicros{0};

private:
    void Run()
    {
        unsigned sector = 1;
        for (;;) {
            std::function<void(AtariPeer&)> task;
            {
                std::unique_lock<std::mutex> lock(fMutex);
                if (fStop) {
                    return;
                }
                if (!fTasks.empty()) {
                    task = fTasks.front();
                    fTasks.pop_front();
                }
            }
            if (task) {
                task(fPeer);
            } else if (fStreaming) {
                AtariPeer::Command c;
                c.fCommand = 0x52;
                c.fAux1 = uint8_t(sector & 0xff);
                c.fAux2 = uint8_t(sector >> 8);
                c.fReadLength = 128;
                AtariPeer::Result r = fPeer.Transact(c);
                (r.fAck == AtariPeer::eAck && r.fStatus == 'C' && r.fHaveData && r.fChecksumOk ? fGoodReads
                                                                                                 : fBadReads)++;
                fStreamMicros += r.fTotalMicros;
                if (r.fTotalMicros > fLongestStreamMicros) {
                    fLongestStreamMicros = r.fTotalMicros;
                }
                sector = sector % 720 + 1;
            } else {
                fPeer.Service(20);
            }
        }
    }

    AtariPeer fPeer;
    std::mutex fMutex;
    std::condition_variable fWake;
    std::deque<std::function<void(AtariPeer&)>> fTasks;
    std::atomic<bool> fStreaming{false};
    bool fStop = false;
    std::thread fThread;
};
