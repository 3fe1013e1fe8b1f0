#pragma once

#include <sys/socket.h>
#include <sys/un.h>

// This process's mark on a bus it serves: a local socket in the abstract
// namespace, named after the bus. A second server of the same bus on this
// machine cannot take the mark; it leaves a note for the holder instead, so
// both learn that the bus is shared. Closed on destruction.
class SIOBusClaim {
public:
    SIOBusClaim() = default;
    ~SIOBusClaim();
    SIOBusClaim(const SIOBusClaim&) = delete;
    SIOBusClaim& operator=(const SIOBusClaim&) = delete;

    // Takes the mark for the bus name, or notes the holder; a second call does nothing.
    void Claim(const char* name);
    // Claim for a character device, under its resolved path so that two names
    // of one device meet; anything else is not marked.
    void ClaimDevice(const char* path);
    // Reads the notes of later servers (one non-blocking receive), or tries
    // again to take the mark, and returns whether the bus is shared.
    bool Poll();
    bool IsShared() const { return fShared; }

private:
    // Binds the mark, or notes its holder.
    void TakeOrNote();

    int fFd = -1;
    sockaddr_un fAddress = {};
    socklen_t fAddressSize = 0;
    bool fHolder = false;
    bool fShared = false;
};
