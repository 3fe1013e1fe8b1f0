#pragma once

#include <csignal>

// Holds back every signal but SIGKILL, SIGSTOP, SIGINT and SIGALRM while the
// server answers a command, so that a resize, a hang-up, a terminate or a
// child's exit cannot interrupt it; they arrive once the guard ends. SIGINT
// still ends the server at once, SIGALRM is the shell command's watchdog.
class BusySignalGuard {
public:
    BusySignalGuard()
    {
        sigset_t busy;
        sigfillset(&busy);
        sigdelset(&busy, SIGKILL);
        sigdelset(&busy, SIGSTOP);
        sigdelset(&busy, SIGINT);
        sigdelset(&busy, SIGALRM);
        sigprocmask(SIG_BLOCK, &busy, &fPrevious);
    }
    ~BusySignalGuard() { sigprocmask(SIG_SETMASK, &fPrevious, nullptr); }

    BusySignalGuard(const BusySignalGuard&) = delete;
    BusySignalGuard& operator=(const BusySignalGuard&) = delete;

private:
    sigset_t fPrevious;
};
