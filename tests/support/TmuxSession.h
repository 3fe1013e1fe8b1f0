#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A program running in a real terminal: a private tmux server with one window
// of a fixed size. Keys go in with send-keys, the screen comes back with
// capture-pane. Waits poll the screen with a bounded timeout, never a fixed
// sleep. The pane stays after the program ends, so its exit status can be read.
class TmuxSession {
public:
    TmuxSession(int width, int height, const std::string& command, const std::string& directory)
    {
        static int counter = 0;
        fSocket = "mvx-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        fConfig = "/tmp/" + fSocket + ".conf";
        if (FILE* f = std::fopen(fConfig.c_str(), "w")) {
            std::fputs("set -g remain-on-exit on\nset -g status off\n"
                       "set -g default-terminal screen\nset -g escape-time 0\n",
                       f);
            std::fclose(f);
        }
        Run("new-session -d -s s -x " + std::to_string(width) + " -y " + std::to_string(height) + " -c " +
            Quote(directory) + " " + Quote(command));
    }

    ~TmuxSession()
    {
        Run("kill-server");
        std::remove(fConfig.c_str());
    }

    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // The screen rows, trailing blanks removed; with escapes, SGR sequences kept.
    std::vector<std::string> Capture(bool escapes = false) const
    {
        std::string out = Run(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t s");
        std::vector<std::string> rows;
        std::string row;
        for (char c : out) {
            if (c == '\n') {
                rows.push_back(row);
                row.clear();
            } else {
                row += c;
            }
        }
        if (!row.empty()) {
            rows.push_back(row);
        }
        return rows;
    }

    std::string Row(unsigned index) const
    {
        std::vector<std::string> rows = Capture();
        return index < rows.size() ? rows[index] : std::string();
    }

    std::string Screen() const
    {
        std::string all;
        for (const std::string& r : Capture()) {
            all += r + "\n";
        }
        return all;
    }

    // Polls until the predicate holds for the screen; false after the timeout.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& predicate, int timeoutMs = 5000) const
    {
        return Poll([&]() { return predicate(Capture()); }, timeoutMs);
    }

    bool WaitForText(const std::string& text, int timeoutMs = 5000) const
    {
        return WaitFor([&](const std::vector<std::string>& rows) {
            for (const std::string& r : rows) {
                if (r.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        }, timeoutMs);
    }

    bool WaitForRow(unsigned index, const std::string& text, int timeoutMs = 5000) const
    {
        return WaitFor([&](const std::vector<std::string>& rows) {
            return index < rows.size() && rows[index].find(text) != std::string::npos;
        }, timeoutMs);
    }

    // The whole row (trailing blanks removed) equals text: for a row whose
    // earlier contents already hold the text, as a shrinking input line does.
    bool WaitForRowIs(unsigned index, const std::string& text, int timeoutMs = 5000) const
    {
        return WaitFor([&](const std::vector<std::string>& rows) {
            return index < rows.size() ? rows[index] == text : text.empty();
        }, timeoutMs);
    }

    // Literal text, each character one key.
    void Type(const std::string& text) const { Run("send-keys -t s -l " + Quote(text)); }
    // tmux key names: Tab, Enter, Escape, Up, Down, C-c, C-l, ...
    void Key(const std::string& name) const { Run("send-keys -t s " + name); }

    void Resize(int width, int height) const
    {
        Run("resize-window -t s -x " + std::to_string(width) + " -y " + std::to_string(height));
    }

    // True once the program has ended; status then holds its exit status.
    bool HasExited(int* status = nullptr) const
    {
        std::string out = Run("display-message -p -t s '#{pane_dead} #{pane_dead_status}'");
        if (out.size() < 1 || out[0] != '1') {
            return false;
        }
        if (status) {
            *status = std::atoi(out.c_str() + 2);
        }
        return true;
    }

    bool WaitForExit(int* status, int timeoutMs = 5000) const
    {
        return Poll([&]() { return HasExited(status); }, timeoutMs);
    }

    int GetPanePid() const { return std::atoi(Run("display-message -p -t s '#{pane_pid}'").c_str()); }

    // Types the text and returns once the program has read every byte of it,
    // so that what the test does next (a resize, say) comes after the keys:
    // the program's count of bytes read has grown by the text's length and
    // nothing waits in its terminal. For a program that reads nothing else
    // meanwhile (an idle server with no peer).
    bool TypeAndWaitTaken(const std::string& text, int timeoutMs = 5000) const
    {
        const int pid = GetPanePid();
        const std::string tty = Run("display-message -p -t s '#{pane_tty}'");
        const int fd = open(tty.substr(0, tty.find('\n')).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (pid <= 0 || fd < 0) {
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        const unsigned long long before = BytesRead(pid);
        Type(text);
        const bool ok = Poll(
            [&]() {
                int pending = -1;
                return ioctl(fd, FIONREAD, &pending) == 0 && pending == 0 && BytesRead(pid) >= before + text.size();
            },
            timeoutMs);
        close(fd);
        return ok;
    }

    static std::string Quote(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text) {
            if (c == '\'') {
                quoted += "'\\''";
            } else {
                quoted += c;
            }
        }
        return quoted + "'";
    }

private:
    // Polls the condition until it holds; false after the timeout.
    static bool Poll(const std::function<bool()>& condition, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The bytes the process has passed to read(2) and its kin (rchar of /proc/PID/io).
    static unsigned long long BytesRead(int pid)
    {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        for (std::string line; std::getline(io, line);) {
            if (line.compare(0, 6, "rchar:") == 0) {
                return std::strtoull(line.c_str() + 6, nullptr, 10);
            }
        }
        return 0;
    }

    std::string Run(const std::string& arguments) const
    {
        std::string command = "tmux -L " + fSocket + " -f " + fConfig + " " + arguments + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                out.append(buffer, n);
            }
            pclose(pipe);
        }
        return out;
    }

    std::string fSocket;
    std::string fConfig;
};
