#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// A loopback UDP port reserved for this test process until it ends.
//
// A port the kernel hands out for a bind to port 0 and that is released again
// can be handed to the next test at once, and two tests then talk to each
// other's peers. So the ports come from below the kernel's ephemeral range,
// where it never allocates, and each is claimed with a lock file that every
// test process on the machine honours; the lock is released by the kernel
// when the process that holds it ends (the descriptor is kept open on purpose).
inline uint16_t FreeUdpPort()
{
    constexpr unsigned cFirst = 20000;
    constexpr unsigned cCount = 10000;
    static unsigned next = static_cast<unsigned>(getpid()) * 7919u;
    const std::string dir = "/tmp/morvanix-test-ports";
    mkdir(dir.c_str(), 01777);
    chmod(dir.c_str(), 01777);
    for (unsigned tries = 0; tries < cCount; tries++) {
        const uint16_t port = static_cast<uint16_t>(cFirst + next++ % cCount);
        const std::string lock = dir + "/" + std::to_string(port);
        int lockFd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lockFd < 0) {
            continue;
        }
        if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            close(lockFd);
            continue;
        }
        // Something outside the tests may still use the port.
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        const bool bindable = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (bindable) {
            return port;
        }
        close(lockFd);
    }
    return 0;
}
