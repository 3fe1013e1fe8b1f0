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
    if (fPeerFd >= 0) {
        ::close(fPeerFd);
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
    if (!fHolder) {
        // An address of its own (autobound) that the holder can ask.
        fPeerFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un own{};
        own.sun_family = AF_UNIX;
        if (fPeerFd >= 0 && ::bind(fPeerFd, reinterpret_cast<sockaddr*>(&own), sizeof(sa_family_t)) != 0) {
            ::close(fPeerFd);
            fPeerFd = -1;
        }
    }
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
            ::sendto(fPeerFd >= 0 ? fPeerFd : fFd, &shared, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&fAddress), fAddressSize);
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
    }
    ReadNotes(fHolder ? fFd : fPeerFd);
    return fShared;
}

void SIOBusClaim::ReadNotes(int fd)
{
    for (;;) {
        char note;
        sockaddr_un from{};
        socklen_t fromSize = sizeof(from);
        if (fd < 0 || ::recvfrom(fd, &note, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize) < 1) {
            return;
        }
        if (note == cQuestion) {
            const std::string answer = fNoteSource ? fNoteSource().substr(0, cMaxAnswer) : std::string();
            ::sendto(fd, answer.data(), answer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fromSize);
        } else if (fHolder) {
            NotePeer(from, fromSize, note != cNoteWithdrawn);
        }
    }
}

void SIOBusClaim::NotePeer(const sockaddr_un& address, socklen_t size, bool serving)
{
    size_t i = 0;
    while (i < fPeerCount && (fPeers[i].fSize != size || std::memcmp(&fPeers[i].fAddress, &address, size) != 0)) {
        i++;
    }
    const bool named = size > sizeof(sa_family_t);
    if (serving && i == fPeerCount && named && fPeerCount < cMaxPeers) {
        fPeers[fPeerCount++] = Peer{address, size};
    } else if (!serving && i < fPeerCount) {
        fPeers[i] = fPeers[--fPeerCount];
    }
    // A note from a server that cannot be asked still shares the bus.
    fShared = serving || fPeerCount > 0;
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
    return Ask(fAddress, fAddressSize, answer, timeoutMs) == eAnswered;
}

SIOBusClaim::EAsked SIOBusClaim::Ask(const sockaddr_un& address, socklen_t size, std::string& answer, int timeoutMs)
{
    // A socket of its own with an address the other can answer to.
    const int asker = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (asker < 0) {
        return eSilent;
    }
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    EAsked result = eSilent;
    const char question = cQuestion;
    if (::bind(asker, reinterpret_cast<sockaddr*>(&own), sizeof(sa_family_t)) == 0) {
        if (::sendto(asker, &question, 1, 0, reinterpret_cast<const sockaddr*>(&address), size) != 1) {
            result = errno == ECONNREFUSED || errno == ENOENT ? eGone : eSilent;
        } else {
            pollfd ready = {asker, POLLIN, 0};
            char buffer[cMaxAnswer];
            ssize_t got = -1;
            if (::poll(&ready, 1, timeoutMs) == 1) {
                got = ::recv(asker, buffer, sizeof(buffer), MSG_DONTWAIT);
            }
            if (got >= 0) {
                answer.assign(buffer, static_cast<size_t>(got));
                result = eAnswered;
            }
        }
    }
    ::close(asker);
    return result;
}

bool SIOBusClaim::AskOthers(std::vector<std::string>& answers, int timeoutMs)
{
    if (fFd < 0) {
        return true;
    }
    std::string answer;
    if (!fHolder) {
        const EAsked asked = fShared ? Ask(fAddress, fAddressSize, answer, timeoutMs) : eGone;
        if (asked == eAnswered) {
            answers.push_back(answer);
        }
        return asked != eSilent;
    }
    // Notes left since the last look name servers to ask.
    ReadNotes(fFd);
    bool all = true;
    for (size_t i = 0; i < fPeerCount;) {
        const EAsked asked = Ask(fPeers[i].fAddress, fPeers[i].fSize, answer, timeoutMs);
        if (asked == eGone) {
            fPeers[i] = fPeers[--fPeerCount];
            continue;
        }
        if (asked == eAnswered) {
            answers.push_back(answer);
        }
        all = all && asked == eAnswered;
        i++;
    }
    return all;
}

void SIOBusClaim::Withdraw()
{
    if (fFd < 0 || fHolder) {
        return;
    }
    const char note = cNoteWithdrawn;
    ::sendto(fPeerFd >= 0 ? fPeerFd : fFd, &note, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&fAddress), fAddressSize);
    fShared = false;
}
