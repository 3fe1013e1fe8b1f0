#include "bus/SIOBusClaim.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What the datagrams on the mark mean.
constexpr char cNoteShared = 1;
constexpr char cNoteWithdrawn = 2;
constexpr char cQuestion = '?';
constexpr size_t cMaxAnswer = 1024;

} // namespace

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
    // The note waits for the first Poll: a later server may still decide not to serve.
    TakeOrNote(false);
}

void SIOBusClaim::TakeOrNote(bool note)
{
    if (::bind(fFd, reinterpret_cast<sockaddr*>(&fAddress), fAddressSize) == 0) {
        fHolder = true;
        fShared = false;
        return;
    }
    if (errno == EADDRINUSE) {
        fShared = true;
        if (note) {
            const char shared = cNoteShared;
            ::sendto(fFd, &shared, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&fAddress), fAddressSize);
        }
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
        TakeOrNote(true);
        return fShared;
    }
    for (;;) {
        char note;
        sockaddr_un from{};
        socklen_t fromSize = sizeof(from);
        if (::recvfrom(fFd, &note, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize) < 1) {
            return fShared;
        }
        if (note == cQuestion) {
            const std::string answer = fNoteSource ? fNoteSource().substr(0, cMaxAnswer) : std::string();
            ::sendto(fFd, answer.data(), answer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fromSize);
        } else {
            fShared = note != cNoteWithdrawn;
        }
    }
}

bool SIOBusClaim::TryTake()
{
    if (fFd >= 0 && !fHolder) {
        TakeOrNote(false);
    }
    return fHolder;
}

bool SIOBusClaim::AskHolder(std::string& answer, int timeoutMs)
{
    if (fFd < 0 || fHolder) {
        return false;
    }
    // A socket of its own with an address the holder can answer to.
    const int asker = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (asker < 0) {
        return false;
    }
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    bool ok = ::bind(asker, reinterpret_cast<sockaddr*>(&own), sizeof(sa_family_t)) == 0;
    const char question = cQuestion;
    ok = ok && ::sendto(asker, &question, 1, 0, reinterpret_cast<sockaddr*>(&fAddress), fAddressSize) == 1;
    if (ok) {
        pollfd ready = {asker, POLLIN, 0};
        char buffer[cMaxAnswer];
        ssize_t got = -1;
        if (::poll(&ready, 1, timeoutMs) == 1) {
            got = ::recv(asker, buffer, sizeof(buffer), MSG_DONTWAIT);
        }
        ok = got >= 0;
        if (ok) {
            answer.assign(buffer, static_cast<size_t>(got));
        }
    }
    ::close(asker);
    return ok;
}

void SIOBusClaim::Withdraw()
{
    if (fFd < 0 || fHolder) {
        return;
    }
    const char note = cNoteWithdrawn;
    ::sendto(fFd, &note, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&fAddress), fAddressSize);
    fShared = false;
}
