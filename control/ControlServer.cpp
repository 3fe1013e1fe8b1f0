#include "control/ControlServer.h"

#include "control/ServerEvents.h"
#include "control/ShellJob.h"
#include "core/ErrorObject.h"
#include "core/Clock.h"
#include "core/SIOTracer.h"
#include "core/CommandResultSink.h"
#include "core/CommandRunner.h"
#include "sio/BusySignalGuard.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int cListenBacklog = 16;

sockaddr_un SocketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// True when a server answers on path (a connection is accepted).
bool SomeoneListens(const std::string& path)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const sockaddr_un address = SocketAddress(path);
    const bool listening = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    return listening;
}

// Best effort: a refusal is short enough for an empty socket buffer.
void Refuse(int descriptor, const char* reason)
{
    const std::string answer = std::string("error\n") + reason + "\n";
    ssize_t sent = send(descriptor, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
    close(descriptor);
}

// The result lines of a command as the answer carries them, each ended by a newline.
template <class Connection>
class AnswerLines final : public CommandResultSink {
public:
    AnswerLines(std::string& lines, Connection* connection) : fLines(lines), fConnection(connection) {}

    bool StartShell(const char* command, int timeoutSeconds) override
    {
        return fConnection && fConnection->StartShell(command, timeoutSeconds);
    }

    void AddLine(const char* text) override
    {
        const size_t length = std::strlen(text);
        if (!LineFits(fUsed, length)) {
            return;
        }
        fLines.append(text, length);
        fLines += '\n';
        fUsed += length + 1;
    }

private:
    std::string& fLines;
    Connection* fConnection;
    size_t fUsed = 0;
};

} // namespace

ControlServer::ControlServer(ServerEvents& events) : fEvents(events) {}

ControlServer::~ControlServer()
{
    for (Connection& connection : fConnections) {
        connection.Close();
    }
    CloseSocket();
    if (fTimer >= 0) {
        fEvents.Remove(fTimer);
        close(fTimer);
    }
}

void ControlServer::SetTimeouts(uint64_t lineMicros, uint64_t answerMicros)
{
    fLineTimeout = lineMicros;
    fAnswerTimeout = answerMicros;
}

void ControlServer::StartSweeping()
{
    if (fSweeping) {
        return;
    }
    if (fTimer < 0) {
        fTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fTimer < 0 || !fEvents.Add(fTimer, EPOLLIN, &fSweeper)) {
            if (fTimer >= 0) {
                close(fTimer);
            }
            fTimer = -1;
            return;
        }
    }
    // Often enough for the shorter limit, at most once a second.
    const uint64_t shorter = std::min(fLineTimeout, fAnswerTimeout);
    const uint64_t interval = std::max<uint64_t>(std::min<uint64_t>(shorter / 2, 1000000), 1000);
    itimerspec every{};
    every.it_interval.tv_sec = static_cast<time_t>(interval / 1000000);
    every.it_interval.tv_nsec = static_cast<long>(interval % 1000000) * 1000;
    every.it_value = every.it_interval;
    fSweeping = timerfd_settime(fTimer, 0, &every, nullptr) == 0;
}

void ControlServer::Sweeper::HandleEvents(uint32_t)
{
    uint64_t expirations = 0;
    if (read(fServer.fTimer, &expirations, sizeof(expirations)) != sizeof(expirations)) {
        return;
    }
    const uint64_t now = MiscUtils::get_current_time();
    bool open = false;
    for (Connection& connection : fServer.fConnections) {
        open = connection.CheckDeadline(now) || open;
    }
    if (!open) {
        // Nobody connected: an idle server is not woken.
        const itimerspec off{};
        timerfd_settime(fServer.fTimer, 0, &off, nullptr);
        fServer.fSweeping = false;
    }
}

bool ControlServer::Open(const char* path, std::string& error, const char* lockPath)
{
    CloseSocket();
    fReplacedStale = false;
    fPath = path;
    const std::string quoted = "\"" + fPath + "\"";
    if (fPath.empty() || fPath.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "unusable control socket path " + quoted;
        return false;
    }

    // The lock decides between two servers starting at once; the socket file
    // alone cannot tell a crashed server's leftover from a live one reliably.
    const std::string lockName = lockPath ? lockPath : fPath + ".lock";
    fLock = open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fLock < 0) {
        error = "cannot create \"" + lockName + "\": " + std::strerror(errno);
        return false;
    }
    if (flock(fLock, LOCK_EX | LOCK_NB) != 0) {
        error = "another drivehost is already listening on " + quoted;
        CloseSocket();
        return false;
    }

    struct stat info;
    if (lstat(path, &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = quoted + " exists and is not a socket";
            CloseSocket();
            return false;
        }
        if (SomeoneListens(fPath)) {
            error = "another program is already listening on " + quoted;
            CloseSocket();
            return false;
        }
        unlink(path);
        fReplacedStale = true;
    }

    fListen = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fListen < 0) {
        error = std::string("cannot create control socket: ") + std::strerror(errno);
        CloseSocket();
        return false;
    }
    const sockaddr_un address = SocketAddress(fPath);
    // Owner only from the moment it exists; the credential check is the real guard.
    const mode_t previousMask = umask(0177);
    const int bound = bind(fListen, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bindErrno = errno;
    umask(previousMask);
    if (bound != 0 || listen(fListen, cListenBacklog) != 0 || stat(path, &info) != 0) {
        error = "cannot listen on " + quoted + ": " + std::strerror(bound != 0 ? bindErrno : errno);
        if (bound == 0) {
            unlink(path);
        }
        CloseSocket();
        return false;
    }
    fSocketDevice = info.st_dev;
    fSocketInode = info.st_ino;
    if (!fEvents.Add(fListen, EPOLLIN, this)) {
        error = "cannot watch control socket " + quoted;
        CloseSocket();
        return false;
    }
    return true;
}

void ControlServer::CloseSocket()
{
    if (fListen >= 0) {
        fEvents.Remove(fListen);
        close(fListen);
        fListen = -1;
        // Another server may have taken the path over since (after our lock was gone).
        struct stat info;
        if (lstat(fPath.c_str(), &info) == 0 && info.st_dev == fSocketDevice && info.st_ino == fSocketInode) {
            unlink(fPath.c_str());
        }
    }
    if (fLock >= 0) {
        close(fLock);
        fLock = -1;
    }
}

void ControlServer::HandleEvents(uint32_t)
{
    if (fListen < 0) {
        return;
    }
    for (;;) {
        const int descriptor = accept4(fListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            return; // EAGAIN: nothing more waiting; other errors: the client is gone
        }
        Accept(descriptor);
    }
}

void ControlServer::Accept(int descriptor)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer) ||
        peer.uid != getuid()) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning, "refused control connection from user %u",
                                               static_cast<unsigned>(peer.uid));
        Refuse(descriptor, "permission denied: only the user running drivehost may control it");
        return;
    }
    for (Connection& connection : fConnections) {
        if (connection.IsFree()) {
            connection.Start(this, descriptor);
            StartSweeping();
            return;
        }
    }
    Refuse(descriptor, "server busy");
}

bool ControlServer::RunCommand(const char* text, std::string& lines, Connection* connection)
{
    if (!fCommands) {
        lines = "drivehost is not ready yet\n";
        return false;
    }
    AnswerLines<Connection> result(lines, connection);
    bool ok;
    {
        // Answered like a command frame, without interruptions.
        BusySignalGuard busy;
        ok = fCommands->RunCommandLine(text, result);
    }

    SIOTracer::GetInstance()->TraceString(SIOTracer::eTraceSummary | SIOTracer::eTraceCommands,
                                          "control command \"%s\": %s", text, ok ? "OK" : "ERROR");
    return ok;
}

ControlServer::Connection::Connection() = default;

ControlServer::Connection::~Connection() = default;

bool ControlServer::Connection::StartShell(const char* command, int timeoutSeconds)
{
    try {
        fShell.reset(new ShellJob(command, timeoutSeconds, MiscUtils::get_current_time()));
    } catch (const ErrorObject&) {
        return false; // run at once instead, which reports the reason
    }
    fShellFd = fShell->GetOutputFd();
    if (fShellFd >= 0 && !fServer->fEvents.Add(fShellFd, EPOLLIN, &fShellPipe)) {
        fShellFd = -1;
        fShell.reset();
        return false;
    }
    return true;
}

void ControlServer::Connection::ShellPipe::HandleEvents(uint32_t)
{
    fConnection.ReadShell();
}

void ControlServer::Connection::ReadShell()
{
    if (!fShell) {
        return;
    }
    fShell->Read();
    if (fShell->GetOutputFd() < 0) {
        StopWatchingShell();
        CheckShell(MiscUtils::get_current_time());
    }
}

void ControlServer::Connection::StopWatchingShell()
{
    if (fShellFd >= 0) {
        fServer->fEvents.Remove(fShellFd);
        fShellFd = -1;
    }
}

void ControlServer::Connection::CheckShell(uint64_t now)
{
    if (!fShell->Check(now)) {
        return;
    }
    StopWatchingShell();
    fOutput = (fShellOk ? "ok\n" : "error\n") + fShellPrefix + fShell->GetLines();
    fShell.reset();
    std::string().swap(fShellPrefix);
    fSent = 0;
    fDeadline = now + fServer->fAnswerTimeout;
    SendAnswer();
}

void ControlServer::Connection::Start(ControlServer* server, int descriptor)
{
    fServer = server;
    fDescriptor = descriptor;
    fDeadline = MiscUtils::get_current_time() + fServer->fLineTimeout;
    fAnswered = false;
    fLength = 0;
    fOutput.clear();
    fSent = 0;
    if (!fServer->fEvents.Add(fDescriptor, EPOLLIN, this)) {
        close(fDescriptor);
        fDescriptor = -1;
    }
}

void ControlServer::Connection::Close()
{
    if (fDescriptor < 0) {
        return;
    }
    // A command whose client went away ends with it.
    StopWatchingShell();
    fShell.reset();
    fServer->fEvents.Remove(fDescriptor);
    close(fDescriptor);
    fDescriptor = -1;
    // A long listing is not kept around for the next client.
    std::string().swap(fOutput);
}

bool ControlServer::Connection::CheckDeadline(uint64_t now)
{
    if (fDescriptor < 0) {
        return false;
    }
    if (fShell) {
        CheckShell(now);
        return fDescriptor >= 0;
    }
    if (now < fDeadline) {
        return true;
    }
    if (!fAnswered) {
        // A client that never finishes its line must not hold a slot for ever.
        Refuse(fDescriptor, "timed out waiting for the command line");
        fServer->fEvents.Remove(fDescriptor);
        fDescriptor = -1;
        std::string().swap(fOutput);
    } else {
        Close(); // its reader does not take the answer
    }
    SIOTracer::GetInstance()->TraceDebug("control connection timed out");
    return false;
}

void ControlServer::Connection::HandleEvents(uint32_t events)
{
    if (fDescriptor < 0) {
        return;
    }
    if (fShell) {
        // Only the client's going away is of interest while its command runs.
        if (events & (EPOLLHUP | EPOLLERR)) {
            Close();
        }
        return;
    }
    if (!fAnswered) {
        ReadCommand();
    } else if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
        SendAnswer();
    }
}

void ControlServer::Connection::ReadCommand()
{
    for (;;) {
        const unsigned room = cMaxCommandLength + 1 - fLength;
        const ssize_t count = recv(fDescriptor, fInput + fLength, room, 0);
        if (count < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Close();
            }
            return; // the rest of the line comes later
        }
        const unsigned start = fLength;
        fLength += static_cast<unsigned>(count);
        const void* end = std::memchr(fInput + start, '\n', fLength - start);
        if (end) {
            fLength = static_cast<unsigned>(static_cast<const char*>(end) - fInput);
        } else if (count > 0 && fLength <= cMaxCommandLength) {
            continue;
        } else if (count > 0) {
            Answer(false, "command line too long");
            return;
        }
        // A whole line, or the client closed its side after the last one.
        if (fLength > 0 && fInput[fLength - 1] == '\r') {
            fLength--;
        }
        fInput[fLength] = 0;
        if (std::memchr(fInput, 0, fLength)) {
            Answer(false, "command line holds a zero byte");
            return;
        }
        Answer(true, fInput);
        return;
    }
}

void ControlServer::Connection::Answer(bool run, const char* text)
{
    fAnswered = true;
    std::string lines;
    bool ok = false;
    if (run) {
        ok = fServer->RunCommand(text, lines, this);
    } else {
        lines = std::string(text) + "\n";
    }
    if (fShell) {
        // Answered once the command has ended; meanwhile the bus is served.
        fShellOk = ok;
        fShellPrefix = lines;
        fDeadline = UINT64_MAX;
        if (!fServer->fEvents.Modify(fDescriptor, 0, this)) {
            Close();
        }
        return;
    }
    fOutput = (ok ? "ok\n" : "error\n") + lines;
    fSent = 0;
    fDeadline = MiscUtils::get_current_time() + fServer->fAnswerTimeout;
    SendAnswer();
}

void ControlServer::Connection::SendAnswer()
{
    while (fSent < fOutput.size()) {
        const ssize_t count = send(fDescriptor, fOutput.data() + fSent, fOutput.size() - fSent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!fServer->fEvents.Modify(fDescriptor, EPOLLOUT, this)) {
                    Close();
                }
                return;
            }
            Close(); // the client went away
            return;
        }
        fSent += static_cast<size_t>(count);
        fDeadline = MiscUtils::get_current_time() + fServer->fAnswerTimeout;
    }
    Close();
}
