#include "control/DrivectlMain.h"

#include "control/ControlPath.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int cExitFailed = 1;
constexpr int cExitNoAnswer = 2;
// A command runs between the Atari's frames; a shell command may take seconds.
constexpr int cAnswerTimeoutMs = 60000;

const char* const cHelpText[] = {
    "usage: drivectl [-k socket] command [arguments...]",
    "Sends one command to a running drivehost and prints its answer.",
    "-h, --help           display help",
    "-k, --socket socket  the control socket of drivehost's -k option (default:",
    "                     $XDG_RUNTIME_DIR/drivehost.sock, else",
    "                     /tmp/drivehost-<uid>/drivehost.sock)",
    "commands (those of the Atari's remote console):",
    "  st                       print status",
    "  lo <drive> <file>        load an image      un <drive>|a   unload",
    "  lv <drive> <dens> <dir>  virtual drive      rv <drive>|a   reload virtual",
    "  wr <drive> [<file>]      write an image     wc             write changed",
    "  cr <drive> <dens>        create an image    wp <drive> 0|1 write protect",
    "  xc <drive> <drive>       exchange drives    sp 0|1|2       speed",
    "  xf 0|1                   XF551 commands     cd <dir>, ls [<dir>]",
    "  pr 0|1 (r|l|c|b) <file>|f  printer          sh <command>   shell command",
    "  pr 1 <model> <document>  printer model: 820 822 825 1025 1027 1029 1020",
    "                           fx80 (.pdf; 1020 also .svg), text (.txt)",
    "  as [0|1]                 show or switch autosave",
    "  ck 0|1                   clock device off or on",
    "  ?                        the remote console's help",
    "exit status: 0 done, 1 the command failed, 2 drivehost not reached",
};

void PrintUsage(FILE* stream)
{
    std::fprintf(stream, "%s\n", cHelpText[0]);
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "drivectl: %s\n", message.c_str());
    return cExitNoAnswer;
}

std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

bool SendAll(int descriptor, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t count = send(descriptor, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    return true;
}

// Reads until the server closes the connection; false on a timeout or error.
bool ReceiveAll(int descriptor, std::string& answer)
{
    char buffer[4096];
    for (;;) {
        pollfd wait{descriptor, POLLIN, 0};
        const int ready = poll(&wait, 1, cAnswerTimeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t count = recv(descriptor, buffer, sizeof(buffer), 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (count == 0) {
            return true;
        }
        answer.append(buffer, static_cast<size_t>(count));
    }
}

} // namespace

void print_drivectl_help()
{
    for (const char* line : cHelpText) {
        std::printf("%s\n", line);
    }
}

int drivectl_main(int argc, char** argv)
{
    const char* socketPath = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--")) {
            i++;
            break;
        }
        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            print_drivectl_help();
            return 0;
        }
        if (!std::strcmp(arg, "-k") || !std::strcmp(arg, "--socket")) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "drivectl: %s needs the socket path\n", arg);
                PrintUsage(stderr);
                return cExitNoAnswer;
            }
            socketPath = argv[++i];
        } else if (!std::strncmp(arg, "--socket=", 9)) {
            socketPath = arg + 9;
        } else {
            std::fprintf(stderr, "drivectl: unknown option \"%s\"\n", arg);
            PrintUsage(stderr);
            return cExitNoAnswer;
        }
    }
    if (i >= argc) {
        PrintUsage(stderr);
        return cExitNoAnswer;
    }
    // The words after the options make one command line, as typed on the Atari.
    std::string command;
    for (; i < argc; i++) {
        if (!command.empty()) {
            command += ' ';
        }
        command += argv[i];
    }
    if (command.find('\n') != std::string::npos || command.find('\r') != std::string::npos) {
        std::fprintf(stderr, "drivectl: a command is one line\n");
        return cExitNoAnswer;
    }

    std::string path;
    std::string error;
    if (!ControlPath::Resolve(socketPath, false, path, error)) {
        return Fail(error);
    }
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return Fail(std::string("cannot create a socket: ") + std::strerror(errno));
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int err = errno;
        close(descriptor);
        if (err == ENOENT || err == ECONNREFUSED) {
            return Fail("no drivehost is listening on " + Quoted(path));
        }
        return Fail("cannot connect to " + Quoted(path) + ": " + std::strerror(err));
    }
    // Talk only to a server of this user's: another user's socket could collect commands.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        close(descriptor);
        return Fail(Quoted(path) + " belongs to another user's server");
    }

    std::string answer;
    const bool sent = SendAll(descriptor, command + "\n");
    shutdown(descriptor, SHUT_WR);
    // Even after a failed send, a refusal may be waiting to be read.
    const bool received = ReceiveAll(descriptor, answer);
    close(descriptor);
    if (!received && answer.empty()) {
        return Fail((sent ? "no answer from drivehost on " : "cannot send to ") + Quoted(path));
    }
    const size_t lineEnd = answer.find('\n');
    const std::string status = answer.substr(0, lineEnd);
    const std::string lines = lineEnd == std::string::npos ? std::string() : answer.substr(lineEnd + 1);
    if (status == "ok") {
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        return received ? 0 : Fail("the answer from " + Quoted(path) + " was cut short");
    }
    if (status == "error") {
        std::fwrite(lines.data(), 1, lines.size(), stderr);
        return cExitFailed;
    }
    return Fail("unexpected answer from " + Quoted(path));
}
