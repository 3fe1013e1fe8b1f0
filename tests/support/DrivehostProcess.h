#pragma once

// A drivehost process for tests that run the real program: headless, standard
// input /dev/null, standard error into a file of the test's directory, its
// control socket there too; with the files and waits such tests share.
#include "support/FileContents.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

const std::string cBin = MORVANIX_BINARY_DIR;

// A 90k ATR file whose sector n starts with the byte n.
inline void WriteImage(const std::string& path)
{
    std::vector<char> image(16 + 720 * 128, 0);
    const unsigned char header[16] = {0x96, 0x02, 0x80, 0x16, 0x80, 0x00};
    std::copy(header, header + 16, image.begin());
    for (unsigned s = 1; s <= 720; s++) {
        image[16 + (s - 1) * 128] = char(s & 0xff);
    }
    std::ofstream(path, std::ios::binary).write(image.data(), std::streamsize(image.size()));
}

inline std::string Sector(const std::string& file, unsigned sector)
{
    return file.substr(16 + (sector - 1) * 128, 128);
}

// Polls until the condition holds, within a bound; the server works meanwhile.
template <class Condition>
inline bool WaitUntil(Condition condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One drivehost process without a terminal: standard input /dev/null, standard
// error into a file, its control socket in the test's directory.
class DrivehostProcess {
public:
    // fileSizeLimit: bytes any file the server writes may hold (0: no limit).
    DrivehostProcess(const std::string& dir, const std::vector<std::string>& arguments, rlim_t fileSizeLimit = 0)
        : fLog(dir + "/stderr-" + std::to_string(sCount++))
    {
        std::vector<std::string> args = {cBin + "/drivehost"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        fPid = fork();
        if (fPid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int err = open(fLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
                _exit(127);
            }
            setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            const rlimit limit = {fileSizeLimit, fileSizeLimit};
            if (fileSizeLimit != 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(127);
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(&a[0]);
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~DrivehostProcess()
    {
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
    }

    std::string Log() const { return ReadFile(fLog); }
    bool WaitForLog(const std::string& text, int timeoutMs = 10000) const
    {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
    }
    bool WaitUntilServing() const { return WaitForLog("drivehost serving without a screen"); }
    void Signal(int signalNumber) const { kill(fPid, signalNumber); }
    pid_t Pid() const { return fPid; }
    // The exit status, or -1 if it did not end within the bound (it is then killed).
    int Wait(int timeoutMs = 10000)
    {
        int status = 0;
        const bool ended = WaitUntil([&] { return waitpid(fPid, &status, WNOHANG) == fPid; }, timeoutMs);
        if (!ended) {
            return -1;
        }
        fPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    static inline int sCount = 0;
    std::string fLog;
    pid_t fPid = -1;
};
