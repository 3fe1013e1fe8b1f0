#include "bus/SIOSystemCalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int SIOSystemCalls::Open(const char* path, int flags)
{
    return ::open(path, flags);
}

int SIOSystemCalls::Close(int fd)
{
    return ::close(fd);
}

int SIOSystemCalls::Ioctl(int fd, unsigned long request, unsigned long argument)
{
    return ::ioctl(fd, request, argument);
}

int SIOSystemCalls::IsTerminal(int fd)
{
    return ::isatty(fd);
}

int SIOSystemCalls::Select(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                           struct timeval* timeout)
{
    return ::select(count, readSet, writeSet, exceptSet, timeout);
}
