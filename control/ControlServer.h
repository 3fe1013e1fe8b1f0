#pragma once

#include "control/EventHandler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

class CommandRunner;
class ServerEvents;
class ShellJob;

// The server's control socket: a Unix-domain stream socket on which a client
// (drivectl) sends one command line of the remote control's language and gets
// its result back. Only the user who runs the server may connect, checked on
// the peer's credentials. Commands run through the command table between two
// command frames, with the answer as their result sink; connections never
// block the bus.
//
// A shell command (sh) runs while the bus is served: its output is read
// between frames and the answer goes out once it has ended.
//
// The answer is "ok" or "error" on a line of its own, then the result lines.
// A client that does not send its line within a few seconds, or does not take
// its answer, is dropped, so that silent clients cannot hold every slot.
class ControlServer final : public EventHandler {
public:
    // Connections served at the same time; more are answered "server busy".
    static constexpr unsigned cMaxConnections = 8;
    // Longest command line accepted (without its line end).
    static constexpr unsigned cMaxCommandLength = 8191;
    // A connection's line must be there this long after it was accepted; an
    // answer must make progress at least this often.
    static constexpr uint64_t cLineTimeoutMicros = 5000000;
    static constexpr uint64_t cAnswerTimeoutMicros = 10000000;

    explicit ControlServer(ServerEvents& events);
    // Closes every connection and removes the socket file if it is still ours.
    ~ControlServer();

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on path, replacing a socket file left by a server that is gone.
    // Refuses (false, the reason in error) when another server listens there,
    // when the path is something other than a socket, or when it cannot be
    // made. The caller shows the reason: at start-up the screen may not exist yet.
    // lockPath (null: next to the socket) is the file whose lock two servers
    // starting at once meet on; it belongs where no other user can take it.
    bool Open(const char* path, std::string& error, const char* lockPath = nullptr);
    const std::string& GetPath() const { return fPath; }
    // The last Open found a socket file nobody listened on and replaced it.
    bool ReplacedStaleSocket() const { return fReplacedStale; }

    // What runs the commands (not owned); until it is set, commands are refused.
    void SetCommandRunner(CommandRunner* commands) { fCommands = commands; }
    // Other limits than the defaults (tests).
    void SetTimeouts(uint64_t lineMicros, uint64_t answerMicros);

    // The listening socket is ready: accept what is waiting.
    void HandleEvents(uint32_t events) override;

private:
    class Connection : public EventHandler {
    public:
        Connection();
        ~Connection();
        void Start(ControlServer* server, int descriptor);
        // Runs the shell command of this connection's line without waiting
        // for it; false when it cannot be started so.
        bool StartShell(const char* command, int timeoutSeconds);
        bool IsFree() const { return fDescriptor < 0; }
        void HandleEvents(uint32_t events) override;
        void Close();
        // Drops the connection when its time is up; true while it stays open.
        bool CheckDeadline(uint64_t now);

    private:
        // The shell command's output pipe is readable.
        class ShellPipe : public EventHandler {
        public:
            explicit ShellPipe(Connection& connection) : fConnection(connection) {}
            void HandleEvents(uint32_t events) override;

        private:
            Connection& fConnection;
        };

        void ReadShell();
        // Answers once the shell command is done.
        void CheckShell(uint64_t now);
        void StopWatchingShell();
        void ReadCommand();
        // run: text is the command line to run; otherwise the refusal to send.
        void Answer(bool run, const char* text);
        void SendAnswer();

        ControlServer* fServer = nullptr;
        int fDescriptor = -1;
        uint64_t fDeadline = 0;
        bool fAnswered = false;
        unsigned fLength = 0;
        char fInput[cMaxCommandLength + 2];
        std::string fOutput;
        size_t fSent = 0;
        std::unique_ptr<ShellJob> fShell;
        ShellPipe fShellPipe{*this};
        int fShellFd = -1;
        bool fShellOk = false;
        // The result lines before the shell's output.
        std::string fShellPrefix;
    };

    // Looks at the connections' deadlines while any is open.
    class Sweeper : public EventHandler {
    public:
        explicit Sweeper(ControlServer& server) : fServer(server) {}
        void HandleEvents(uint32_t events) override;

    private:
        ControlServer& fServer;
    };

    void Accept(int descriptor);
    void StartSweeping();
    // Runs one command line; result lines end in newlines. A shell command
    // may be left running on the connection (see Connection::StartShell).
    bool RunCommand(const char* text, std::string& lines, Connection* connection);
    void CloseSocket();

    ServerEvents& fEvents;
    CommandRunner* fCommands = nullptr;
    std::string fPath;
    int fListen = -1;
    int fLock = -1;
    bool fReplacedStale = false;
    dev_t fSocketDevice = 0;
    ino_t fSocketInode = 0;
    Connection fConnections[cMaxConnections];
    Sweeper fSweeper{*this};
    int fTimer = -1;
    bool fSweeping = false;
    uint64_t fLineTimeout = cLineTimeoutMicros;
    uint64_t fAnswerTimeout = cAnswerTimeoutMicros;
};
