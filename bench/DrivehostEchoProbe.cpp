// Measures the terminal interface of drivehost on a pseudo-terminal: the CPU
// time of an idle server, and how long a typed key takes to come back as screen
// output in a prompt, first with the bus idle (the baseline) and then while
// the Atari side streams sector reads. Run by bench/drivehost_ui.sh.
#include "support/PeerRunner.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sums the user and system time the kernel has charged to the process, in clock ticks. Returns -1
// if the stat line cannot be read. Only the difference of two calls is of use to the caller.
long CpuTicks(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a ')', so counting
    // fields is only reliable after the last one.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Skipping ") " leaves the state, field 3, as the first word. That is why the count starts at
    // 3 and reaches user time at 14 and system time at 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; fields >> field; i++) {
        if (i == 14) {
            utime = std::atol(field.c_str());
        } else if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// Output of the terminal until text has appeared (or the timeout passed).
bool ReadUntil(int master, const std::string& text, int timeoutMs, std::string* seen = nullptr)
{
    // The buffer starts empty in each call, so only output read from now on can match. It grows
    // over several reads, so a text split between two chunks is still found.
    std::string buffer;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        // The deadline is checked between polls of up to 10 ms, so a shorter timeout can take
        // about 10 ms when the terminal is silent.
        if (poll(&p, 1, 10) > 0) {
            char chunk[4096];
            ssize_t n = read(master, chunk, sizeof(chunk));
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, size_t(n));
            if (buffer.find(text) != std::string::npos) {
                if (seen) {
                    *seen = buffer;
                }
                return true;
            }
        }
    }
    if (seen) {
        *seen = buffer;
    }
    return false;
}

// Types keys one at a time into the open prompt; each latency runs from the
// write of the key to the arrival of its echo in the terminal output.
std::vector<double> EchoLatencies(int master, int count)
{
    // Neighbouring keys differ, also across the wrap from V to x, so a late repaint of the
    // previous key alone does not count as the echo of this one.
    static const char cKeys[] = "xyzwvXYZWV";
    std::vector<double> latencies;
    for (int i = 0; i < count; i++) {
        char c = cKeys[i % 10];
        auto start = Clock::now();
        // One lost key discards the whole series. The caller recognises this by the empty vector.
        if (write(master, &c, 1) != 1 || !ReadUntil(master, std::string(1, c), 5000)) {
            std::fprintf(stderr, "key %d was not echoed\n", i);
            return {};
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // The drain comes after the latency is stored, so it adds nothing to the figure. The text
        // \x01 is not expected on the screen, which turns ReadUntil into a wait that discards
        // output.
        ReadUntil(master, "\x01", 2); // drain what follows the echo
    }
    return latencies;
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it returns the
// upper of the two middle values: index 100 of 200.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

// Returns 0 only after both echo series and at least one streamed read, 2 without an argument, and
// 1 otherwise.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD-DIR\n", argv[0]);
        return 2;
    }
    std::string bin = argv[1];
    char pattern[] = "/tmp/mvx-echo-XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    std::string dir = pattern;
    {
        // An empty disk of 720 sectors behind a 16-byte ATR header. The header gives the size in
        // units of 16 bytes, low byte first: 0x1680 = 5760, and 5760 * 16 = 92160 = 720 * 128.
        std::vector<char> image(16 + 720 * 128, 0);
        const unsigned char header[16] = {0x96, 0x02, 0x80, 0x16, 0x80, 0x00};
        std::copy(header, header + 16, image.begin());
        std::ofstream(dir + "/a.atr", std::ios::binary).write(image.data(), std::streamsize(image.size()));
    }
    int status = 1;
    {
        PeerRunner peer;
        std::string device = peer.DeviceName();
        std::string drivehost = bin + "/drivehost";
        winsize size{24, 80, 0, 0};
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            // The server runs inside the temporary directory, so "a.atr" resolves there. The
            // program path is resolved after this change too, so BUILD-DIR has to be absolute.
            if (chdir(dir.c_str()) != 0) {
                _exit(127);
            }
            setenv("TERM", "screen", 1);
            execl(drivehost.c_str(), "drivehost", "-f", device.c_str(), "a.atr", static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit keeps the child from running the parent's exit
            // handlers and flushing its copied stdio buffers.
            _exit(127);
        }
        std::string screen;
        if (pid < 0 || !ReadUntil(master, "press 'h' for help", 5000, &screen) || !peer.WaitForDevice()) {
            std::fprintf(stderr, "drivehost did not start:\n%s\n", screen.c_str());
        } else {
            const int idleSeconds = 3;
            long before = CpuTicks(pid);
            // Waits by reading rather than sleeping, so anything the server prints is taken off
            // the terminal and cannot block it.
            ReadUntil(master, "\x01", idleSeconds * 1000);
            long after = CpuTicks(pid);
            // With 100 ticks per second, 3 ticks are 0.03 s, or 1.00% of one core over 3 s.
            double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
            std::printf("idle server: %ld CPU ticks (%.3f s) in %d s, %.2f%% of one core\n", after - before,
                        double(after - before) * tick, idleSeconds,
                        100.0 * double(after - before) * tick / idleSeconds);

            const int keys = 200;
            if (write(master, "l2", 2) == 2 && ReadUntil(master, "file: ", 5000)) {
                std::vector<double> idle = EchoLatencies(master, keys);
                // Both series thus begin with an empty field and stay comparable.
                if (write(master, "\x15", 1) == 1) { // ^U empties the field again
                    ReadUntil(master, "\x01", 100);
                }
                peer.StartStreaming();
                // Lets the stream get going first, so the busy series does not include its start.
                while (peer.fGoodReads.load() < 20) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // The peer's counters already hold the reads of the warm-up, so the series is
                // measured as a difference from these values.
                unsigned readsBefore = peer.fGoodReads.load();
                uint64_t microsBefore = peer.fStreamMicros.load();
                auto start = Clock::now();
                std::vector<double> busy = EchoLatencies(master, keys);
                double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                unsigned reads = peer.fGoodReads.load() - readsBefore;
                uint64_t micros = peer.fStreamMicros.load() - microsBefore;
                peer.StopStreaming();
                // An empty series or zero reads would lead to divisions by zero below.
                if (!idle.empty() && !busy.empty() && reads > 0) {
                    double service = double(micros) / reads;
                    std::printf("key echo, bus idle (baseline): median %.0f us over %d keys\n", Median(idle), keys);
                    std::printf("key echo, Atari streaming reads: median %.0f us over %d keys (%.2f x baseline)\n",
                                Median(busy), keys, Median(busy) / Median(idle));
                    std::printf("sector reads served meanwhile: %u in %.0f ms, %.0f us per read "
                                "(command to last byte), %u bad\n",
                                reads, elapsed / 1000, service, peer.fBadReads.load());
                    std::printf("echo delay added by the bus: %.0f us = %.2f frame service times\n",
                                Median(busy) - Median(idle), (Median(busy) - Median(idle)) / service);
                    status = 0;
                }
            }
        }
        if (pid > 0) {
            // The child is ended and reaped before its terminal is closed, and before the peer it
            // talks to goes out of scope.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) {
            close(master);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return status;
}
