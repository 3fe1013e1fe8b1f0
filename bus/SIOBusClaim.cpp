#include "bus/SIOBusClaim.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

SIOBusClaim::~SIOBusClaim()
{
    if (fFd >= 0) {
        ::close(fFd);
    }
}

void SIOBusClaim::Claim(const char* name)
{
    if (fFd >= 0 || !name) {
        return;
    }
    fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fFd < 0) {
        return;
    }
    std::memset(&fAddress, 0, sizeof(fAddress));
    fAddress.sun_family = AF_UNIX;
    // Abstract: the first byte stays 0, nothing appears in the file system and
    // the mark goes with the process however it ends.
    static const char cPrefix[] = "morvanix bus ";
    const size_t room = sizeof(fAddress.sun_path) - 1;
    size_t length = sizeof(cPrefix) - 1;
    std::memcpy(fAddress.sun_path + 1, cPrefix, length);
    for (const char* c = name; *c && length < room; c++) {
        fAddress.sun_path[1 + length++] = *c;
    }
    fAddressSize = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    TakeOrNote();
}

void SIOBusClaim::TakeOrNote()
{
    if (::bind(fFd, reinterpret_cast<sockaddr*>(&fAddress), fAddressSize) == 0) {
        fHolder = true;
        fShared = false;
        return;
    }
    if (errno == EADDRINUSE) {
        fShared = true;
        const char note = 1;
        ::sendto(fFd, &note, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&fAddress), fAddressSize);
    }
}

void SIOBusClaim::ClaimDevice(const char* path)
{
    char resolved[PATH_MAX];
    struct stat node;
    if (path && ::realpath(path, resolved) && ::stat(resolved, &node) == 0 && S_ISCHR(node.st_mode)) {
        Claim(resolved);
    }
}

bool SIOBusClaim::Poll()
{
    if (fFd < 0) {
        return fShared;
    }
    if (!fHolder) {
        // The other server may have ended meanwhile (a quick restart).
        TakeOrNote();
    } else if (!fShared) {
        char note;
        if (::recv(fFd, &note, 1, MSG_DONTWAIT) >= 0) {
            fShared = true;
        }
    }
    return fShared;
}
