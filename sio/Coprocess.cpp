#include "sio/Coprocess.h"

#include "core/Assert.h"
#include "core/ErrorObject.h"
#include "core/MiscUtils.h"
#include "core/SIOTracer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child the alarm handler kills (0: no watchdog armed), and the child it
// last killed, so that blocking reads of that child stop waiting.
volatile sig_atomic_t gWatchdogPid = 0;
volatile sig_atomic_t gWatchdogFiredPid = 0;

// A watchdog armed by a destructor gives up after this long.
constexpr int cDestructorTimeout = 5;

// Slice of a blocking wait, so that a fired watchdog is noticed even when a
// descendant that escaped the kill still holds the pipe open.
constexpr int cWaitSliceMs = 100;

extern "C" void WatchdogHandler(int)
{
    const int savedErrno = errno;
    const pid_t pid = gWatchdogPid;
    if (pid > 0) {
        // The whole group: a shell's own children would otherwise keep the
        // output pipe open and the reader waiting.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        gWatchdogFiredPid = pid;
    }
    errno = savedErrno;
}

int64_t MonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CloseFd(int fd)
{
    if (fd >= 0) {
        close(fd);
    }
}

void ChildWrite(const char* text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

// Runs in the child between fork and exec: only the descriptors, scheduling,
// ids and signal state it needs, then /bin/sh. Never returns.
[[noreturn]] void RunChild(const char* command, int toChild, int fromChild, const int* closeList, int closeCount)
{
    // Move the pipe ends out of 0..2 first, so that no dup2 below can clobber
    // one of them when the server runs with a standard descriptor closed.
    int in = fcntl(toChild, F_DUPFD, 3);
    int out = fcntl(fromChild, F_DUPFD, 3);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
        _exit(127);
    }
    if (closeList && closeCount > 0) {
        for (int i = 0; i < closeCount; i++) {
            if (closeList[i] > 2) {
                close(closeList[i]);
            }
        }
    }
    // Nothing of the server survives in the child: not the driver, not the
    // printer's file, not another child's pipes.
    close_range(3, ~0U, 0);

    // Leaves the effective ids at the real ones; exec then copies them into the
    // saved ids, so the command cannot take root back.
    if (!MiscUtils::drop_realtime_scheduling()) {
        ChildWrite("cannot leave real-time scheduling\n");
        _exit(1);
    }

    // Its own group, so the watchdog can kill everything the command started.
    setpgid(0, 0);

    // The server's signal state (a blocked mask while a frame is answered,
    // ignored SIGPIPE) must not carry over into the command.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            sigaction(sig, &dfl, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
}

} // namespace

Coprocess::Coprocess(const char* command, const int* closeList, int closeCount)
{
    MVX_ASSERT(command != nullptr);
    int fromChild[2];
    int toChild[2];
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        throw ErrorObject("cannot create pipe");
    }
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        CloseFd(fromChild[0]);
        CloseFd(fromChild[1]);
        throw ErrorObject("cannot create pipe");
    }

    const pid_t pid = fork();
    if (pid < 0) {
        CloseFd(fromChild[0]);
        CloseFd(fromChild[1]);
        CloseFd(toChild[0]);
        CloseFd(toChild[1]);
        throw ErrorObject("cannot fork");
    }
    if (pid == 0) {
        RunChild(command, toChild[0], fromChild[1], closeList, closeCount);
    }

    fPid = pid;
    // Also here: the watchdog may fire before the child got to it.
    setpgid(pid, pid);
    CloseFd(toChild[0]);
    CloseFd(fromChild[1]);
    fReadFd = fromChild[0];
    fWriteFd = toChild[1];

    if (fcntl(fReadFd, F_SETFL, fcntl(fReadFd, F_GETFL) | O_NONBLOCK) != 0 ||
        fcntl(fWriteFd, F_SETFL, fcntl(fWriteFd, F_GETFL) | O_NONBLOCK) != 0) {
        CloseFd(fReadFd);
        CloseFd(fWriteFd);
        kill(-pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw ErrorObject("cannot open write pipe");
    }
    fReadBufferFill = 0;
    fEndOfFile = false;
    fRunning = true;
}

Coprocess::~Coprocess()
{
    if (!fRunning) {
        return;
    }
    if (fWriteFd >= 0) {
        Close();
    }
    bool armed = false;
    if (gWatchdogPid == 0) {
        SetTimeout(cDestructorTimeout);
        armed = true;
    }
    Exit(nullptr);
    if (armed) {
        SetTimeout(0);
    }
}

bool Coprocess::Close()
{
    MVX_ASSERT(fRunning && fWriteFd >= 0);
    const int fd = fWriteFd;
    fWriteFd = -1;
    if (close(fd) != 0 && errno != EINTR) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "cannot close coprocess write pipe");
        return false;
    }
    return true;
}

bool Coprocess::WriteData(const uint8_t* data, int length)
{
    MVX_ASSERT(fRunning && fWriteFd >= 0);
    if (length == 0) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning, "call to write_coprocess with len 0");
        return true;
    }
    MVX_ASSERT(length > 0 && data != nullptr);

    // A child that has gone raises SIGPIPE; keep it from reaching the server
    // and swallow the one this write causes.
    sigset_t pipeSet;
    sigset_t oldMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipeSet, &oldMask);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    const int64_t deadline = MonotonicMs() + cWriteTimeoutMs;
    int done = 0;
    bool ok = true;
    while (done < length) {
        const ssize_t n = write(fWriteFd, data + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int64_t remaining = deadline - MonotonicMs();
            if (remaining <= 0) {
                ok = false;
                break;
            }
            struct pollfd pfd = {fWriteFd, POLLOUT, 0};
            poll(&pfd, 1, static_cast<int>(remaining));
            continue;
        }
        ok = false;
        break;
    }

    if (!wasPending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            struct timespec zero = {0, 0};
            sigtimedwait(&pipeSet, nullptr, &zero);
        }
    }
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    return ok;
}

bool Coprocess::TakeLine(char* buffer, int size, int& length)
{
    if (fReadBufferFill == 0) {
        return false;
    }
    const int room = size - 1;
    int copy = -1;
    int consume = 0;
    const void* nl = memchr(fReadBuffer, '\n', static_cast<size_t>(fReadBufferFill));
    if (nl) {
        const int i = static_cast<int>(static_cast<const uint8_t*>(nl) - fReadBuffer);
        if (i <= room) {
            copy = i;
            consume = i + 1;
        } else {
            copy = room;
            consume = room;
        }
    } else if (fEndOfFile || fReadBufferFill == cReadBufferSize || fReadBufferFill >= room) {
        copy = fReadBufferFill < room ? fReadBufferFill : room;
        consume = copy;
    }
    if (copy < 0) {
        return false;
    }
    memcpy(buffer, fReadBuffer, static_cast<size_t>(copy));
    buffer[copy] = 0;
    length = copy;
    fReadBufferFill -= consume;
    memmove(fReadBuffer, fReadBuffer + consume, static_cast<size_t>(fReadBufferFill));
    return true;
}

bool Coprocess::ReadLine(char* buffer, int size, int& length, bool blocking)
{
    MVX_ASSERT(fRunning && fReadFd >= 0 && buffer != nullptr && size > 1);
    if (TakeLine(buffer, size, length)) {
        return true;
    }
    for (;;) {
        if (fEndOfFile) {
            return false;
        }
        const ssize_t n =
            read(fReadFd, fReadBuffer + fReadBufferFill, static_cast<size_t>(cReadBufferSize - fReadBufferFill));
        if (n > 0) {
            fReadBufferFill += static_cast<int>(n);
            if (TakeLine(buffer, size, length)) {
                return true;
            }
            if (!blocking) {
                return false;
            }
            // A blocking read waits for the rest of a partial line.
            continue;
        }
        if (n == 0) {
            fEndOfFile = true;
            return TakeLine(buffer, size, length);
        }
        if (!blocking || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return false;
        }
        if (gWatchdogFiredPid == fPid) {
            return false;
        }
        struct pollfd pfd = {fReadFd, POLLIN, 0};
        poll(&pfd, 1, cWaitSliceMs);
    }
}

bool Coprocess::Exit(int* status)
{
    MVX_ASSERT(fRunning && fReadFd >= 0);
    SIOTracer* tracer = SIOTracer::GetInstance();
    bool result = true;
    const int fd = fReadFd;
    fReadFd = -1;
    if (close(fd) != 0 && errno != EINTR) {
        tracer->TraceMessage(SIOTracer::eError, "cannot close coprocess read pipe");
        result = false;
    }

    // Wait without reaping first: while the child is a zombie its pid cannot be
    // reused, so the watchdog is disarmed before the pid could name another process.
    siginfo_t info;
    bool waited = false;
    for (;;) {
        memset(&info, 0, sizeof(info));
        if (waitid(P_PID, static_cast<id_t>(fPid), &info, WEXITED | WNOWAIT) == 0) {
            waited = true;
            break;
        }
        if (errno != EINTR) {
            break;
        }
    }
    if (gWatchdogPid == fPid) {
        gWatchdogPid = 0;
    }
    int rawStatus = 0;
    if (waited) {
        for (;;) {
            if (waitpid(fPid, &rawStatus, 0) == fPid) {
                break;
            }
            if (errno != EINTR) {
                waited = false;
                break;
            }
        }
    }
    if (!waited) {
        tracer->TraceMessage(SIOTracer::eError, "waiting for coprocess termination failed");
        result = false;
    } else if (status) {
        *status = rawStatus;
    }
    fRunning = false;
    return result;
}

bool Coprocess::TryExit(int* status)
{
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    if (!fRunning || waitid(P_PID, static_cast<id_t>(fPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
        return false;
    }
    // Ended: the wait in Exit returns at once.
    Exit(status);
    return true;
}

void Coprocess::Kill()
{
    if (fRunning) {
        kill(-fPid, SIGKILL);
    }
}

std::string Coprocess::DescribeExit(int status, bool& resultLine)
{
    char text[64];
    text[0] = 0;
    resultLine = false;
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) {
            snprintf(text, sizeof(text), "command returned %d", WEXITSTATUS(status));
        }
    } else if (WIFSIGNALED(status) || WIFSTOPPED(status)) {
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : WSTOPSIG(status);
        if (sig == SIGKILL) {
            snprintf(text, sizeof(text), "program killed!");
        } else if (WIFSIGNALED(status)) {
            snprintf(text, sizeof(text), "program terminated by signal %d!", sig);
        } else {
            snprintf(text, sizeof(text), "program stopped by signal %d!", sig);
        }
        resultLine = true;
    }
    return text;
}

void Coprocess::SetTimeout(int seconds)
{
    if (seconds < 1) {
        alarm(0);
        gWatchdogPid = 0;
        signal(SIGALRM, SIG_DFL);
        return;
    }
    gWatchdogFiredPid = 0;
    gWatchdogPid = fPid;
    // No SA_RESTART: a blocking wait of the server returns instead of hanging on.
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = WatchdogHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(SIGALRM, &action, nullptr) != 0) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eInfo, "error setting signal handler");
    }
    alarm(static_cast<unsigned>(seconds));
}
