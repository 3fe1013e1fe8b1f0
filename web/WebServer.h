#pragma once

#include "control/EventHandler.h"
#include "core/RCPtr.h"
#include "web/LibraryPath.h"
#include "web/WebAccess.h"
#include "web/WebApi.h"

#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

class AutoSavePolicy;
class DeviceManager;
class ServerEvents;
class WebCommands;
class WebTraceSink;
struct MHD_Connection;
struct MHD_Daemon;

// The web interface's HTTP server (libmicrohttpd) inside drivehost's own event
// loop: the library's epoll descriptor is one more descriptor of the server's
// event set, and a timer in that set runs the library's time-outs and feeds
// the event streams. Requests are answered between two command frames, each
// without waiting for the client (the library writes what the socket takes and
// comes back for the rest), so no browser can hold up the bus.
//
// Event streams (GET /api/events) get a "state" event whenever the state
// object differs from the last one sent, checked every cStatePollMs, and a
// "trace" event for each new trace line; between them the stream's connection
// is parked in the library.
class WebServer final : public EventHandler {
public:
    static constexpr unsigned cMaxConnections = 64;
    static constexpr unsigned cMaxConnectionsPerAddress = 32;
    static constexpr unsigned cMaxEventStreams = 8;
    static constexpr unsigned cIdleTimeoutSeconds = 60;
    static constexpr uint64_t cStatePollMs = 100;
    static constexpr uint64_t cKeepAliveMs = 15000;
    // Most bytes an event stream holds back for a slow reader; trace lines
    // beyond it are dropped (and the drop is said).
    static constexpr size_t cMaxStreamBacklog = 256 * 1024;

    struct Options {
        std::string fAddress = "127.0.0.1";
        unsigned fPort = 0;
        std::string fLibrary = ".";
        std::string fPasswordFile; // empty: none
    };

    // Throws ErrorObject when the timer cannot be created.
    WebServer(ServerEvents& events, DeviceManager* manager);
    ~WebServer();

    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Reads "[ADDR:]PORT" (ADDR an IPv4 or a bracketed IPv6 address).
    static bool ParseListenAddress(const char* text, std::string& address, unsigned& port, std::string& error);
    static bool IsLoopbackAddress(const std::string& address);

    // Listens. Refuses (false, the reason in error): a non-loopback address
    // without a password file, or while running as root; a password file that
    // is not private; a library that is not a folder; an address in use.
    bool Start(const Options& options, std::string& error);
    // The port listened on (the chosen one when 0 was asked for).
    unsigned GetPort() const { return fPort; }
    const std::string& GetAddress() const { return fAddress; }

    // What actions run through, and the autosave policy shown in the
    // settings (both not owned; until commands are set actions are refused).
    void SetCommands(WebCommands* commands) { fParts.fCommands = commands; }
    void SetAutoSavePolicy(AutoSavePolicy* policy) { fParts.fAutoSave = policy; }
    // The trace sink whose lines the event streams carry (owned by the tracer too).
    const RCPtr<WebTraceSink>& GetTraceSink() const { return fTrace; }

    // The library's descriptor is ready.
    void HandleEvents(uint32_t events) override;

    // Ends every event stream and stops listening.
    void Stop();

private:
    struct Request;
    struct EventStream;
    // The slow work of an answer (WebResponse::fWork) in a child process at
    // ordinary priority, so that it never holds up the loop; its result comes
    // back through a pipe in the event set, and the parked connection gets
    // its answer then.
    class ChildJob : public EventHandler {
    public:
        ChildJob(WebServer& server, MHD_Connection* connection, Request& request)
            : fServer(server), fConnection(connection), fRequest(request)
        {
        }
        // False when no child could be started.
        bool Start();
        void HandleEvents(uint32_t events) override;
        // Ends the child unheard (the server stops).
        void Cancel();
        // A child still at work after the limit is killed; its answer follows
        // as for any child that died.
        void KillIfOverdue(uint64_t now);

    private:
        // Completes the answer with the child's result and lets the connection go on.
        void Finish(int result);

        WebServer& fServer;
        MHD_Connection* fConnection;
        Request& fRequest;
        pid_t fChild = -1;
        int fPipe = -1;
        uint64_t fStarted = 0;
    };
    // Children at the same time; beyond them an answer's work runs on the loop.
    static constexpr unsigned cMaxJobs = 4;
    // Longest time a child may take (a large compressed image on a slow disk).
    static constexpr uint64_t cJobTimeoutMs = 60000;
    class Timer : public EventHandler {
    public:
        explicit Timer(WebServer& server) : fServer(server) {}
        void HandleEvents(uint32_t events) override;

    private:
        WebServer& fServer;
    };

    // The library's callbacks (in the source file).
    struct Glue;
    friend struct Glue;

    // False: the connection is to be closed.
    bool Receive(MHD_Connection* connection, Request& request, const char* data, size_t length);
    bool Answer(MHD_Connection* connection, Request& request);
    bool Queue(MHD_Connection* connection, WebResponse& response);
    bool StartEvents(MHD_Connection* connection, WebResponse& response);
    void FillRequest(MHD_Connection* connection, const char* url, const char* method, WebRequest& request);
    // Moves what is new (state, trace lines) into the stream's backlog.
    void Refill(EventStream& stream);
    void Tick();
    void Run();
    // A job has finished: it is dropped and its connection served.
    void EndJob(ChildJob* job);
    void ArmTimer(uint64_t ms);
    // Removes the staging folders in parent that servers now gone left behind.
    static void RemoveStaleStaging(const std::string& parent);
    static constexpr const char* cStagingPrefix = "drivehost-web-";
    uint64_t Now() const;

    ServerEvents& fEvents;
    WebApi::Parts fParts;
    LibraryPath fLibrary;
    std::unique_ptr<WebAccess> fAccess;
    std::unique_ptr<WebApi> fApi;
    RCPtr<WebTraceSink> fTrace;
    MHD_Daemon* fDaemon = nullptr;
    int fDaemonEpoll = -1;
    int fTimer = -1;
    Timer fTimerHandler;
    std::string fAddress;
    unsigned fPort = 0;
    std::string fStagingDir;
    std::vector<EventStream*> fStreams;
    std::vector<std::unique_ptr<ChildJob>> fJobs;
    std::string fLastState;
    uint64_t fStateVersion = 0;
    uint64_t fLastKeepAlive = 0;
};
