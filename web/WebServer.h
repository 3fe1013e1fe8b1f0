#pragma once

#include "control/EventHandler.h"
#include "core/RCPtr.h"
#include "web/LibraryPath.h"
#include "web/WebAccess.h"
#include "web/WebApi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class AutoSavePolicy;
class DeviceManager;
class ServerEvents;
class WebCommands;
class WebTraceSink;
struct MHD_Connection;
struct MHD_Daemon;

// The web interface's HTTP server (libmicrohttpd) on a thread of its own at
// ordinary priority, beside drivehost's event loop. The bus comes first: the
// HTTP thread receives, parses and sends everything (uploads too, a chunk at a
// time into their staging files), and the loop is asked only for what needs
// the server's own state.
//
// The one boundary between the two threads is a mutex-guarded exchange here:
// - requests whose answer has a loop part (WebResponse::fOnLoop: the actions
//   through the command table, drive images, the printer) go to the loop in
//   a queue, with an eventfd in the loop's event set; their connections wait
//   suspended and are resumed when the loop hands the answer back (through an
//   eventfd of the HTTP thread);
// - the state object, as text with a version, is published by the loop after
//   each batch of its work and every cStatePollMs while anyone asks for it;
//   GET /api/state and the event streams are answered from it with no loop
//   work at all. A snapshot older than cStaleMs, or one taken before a change
//   the bus indicated (WebTraceSink::GetChanges) or before NoteChange, is not
//   used: the request goes to the loop, so an answer never predates a change
//   its client could have seen;
// - trace messages from the HTTP side go to the loop in the same exchange
//   (the tracer and its sinks are the loop's); trace lines reach the event
//   streams through WebTraceSink's lock-free ring.
// The loop only ever try-locks the mutex (and comes back a millisecond later
// when the HTTP thread holds it), and never waits for the HTTP thread except
// in Stop. Slow work runs apart from both (ChildJob): an upload's check and
// store in our own executable started afresh, a password hash on a worker
// thread, and writing a drive's image in a child forked from the loop (which
// gets the image as it is between two frames; the one fork left, as a
// download of a drive is rare and a fork costs the loop its copy).
//
// Event streams (GET /api/events) get a "state" event whenever the published
// state changes and a "trace" event for each new trace line (looked for every
// cStatePollMs); between them the stream's connection is parked in the library.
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
    // Both are used on the loop's thread only.
    void SetCommands(WebCommands* commands) { fParts.fCommands = commands; }
    void SetAutoSavePolicy(AutoSavePolicy* policy) { fParts.fAutoSave = policy; }

    // Something outside the web may have changed the state (a key on the
    // screen, a command from the control socket): until the state is
    // published anew, GET /api/state is answered on the loop. Lock-free.
    void NoteChange();
    // The trace sink whose lines the event streams carry (owned by the tracer too).
    const RCPtr<WebTraceSink>& GetTraceSink() const { return fTrace; }

    // The HTTP thread has handed something to the loop.
    void HandleEvents(uint32_t events) override;

    // Ends every event stream, stops the HTTP thread and stops listening
    // (the loop's thread).
    void Stop();

private:
    struct Request;
    struct EventStream;
    // The slow work of an answer (WebResponse::fWork) away from both threads
    // at ordinary priority, so that it never holds either up; its result
    // comes back as a byte through a pipe in the event set of the thread that
    // started it, where its answer is completed (fFinish).
    class ChildJob : public EventHandler {
    public:
        enum EHow {
            // A child process forked from the loop: it has the drives as they
            // are between two frames (a drive's image is written from its copy).
            eFork,
            // Our own executable started afresh (WebApi::StoreUploadMain): a
            // hostile upload meets only that process, and the server's memory
            // is not copied (a fork would stall the loop on the copy and its
            // first writes after).
            eSpawn,
            // A worker thread, for work that touches only its own inputs and
            // no tracer (a password hash).
            eThread
        };

        ChildJob(WebServer& server, ServerEvents& events, Request& request, bool onLoop)
            : fServer(server), fEvents(events), fRequest(request), fOnLoop(onLoop)
        {
        }
        ~ChildJob();
        // False when it could not be started.
        bool Start(EHow how);
        void HandleEvents(uint32_t events) override;
        // Ends the child unheard, or waits for the thread (the server stops).
        void Cancel();
        // A child still at work after the limit is killed; its answer follows
        // as for any child that died. (A thread runs to its end.)
        void KillIfOverdue(uint64_t now);
        Request& GetRequest() { return fRequest; }
        bool IsOnLoop() const { return fOnLoop; }

    private:
        // Completes the answer with the child's result.
        void Finish(int result);
        bool Fork(int result);
        bool Spawn(int result);

        WebServer& fServer;
        ServerEvents& fEvents;
        Request& fRequest;
        const bool fOnLoop;
        pid_t fChild = -1;
        std::thread fWorker;
        int fPipe = -1;
        uint64_t fStarted = 0;
    };
    // Jobs at the same time, per thread; beyond them a loop answer's work
    // runs on the loop, an HTTP one is refused as busy.
    static constexpr unsigned cMaxJobs = 4;
    // Longest time a child may take (a large compressed image on a slow disk).
    static constexpr uint64_t cJobTimeoutMs = 60000;
    // A published state older than this is not used (the loop's publishing
    // has stopped or it is busy): the request goes to the loop.
    static constexpr uint64_t cStaleMs = 250;
    // The loop publishes the state every cStatePollMs for this long after it
    // was last asked for (a poll, an open event stream).
    static constexpr uint64_t cInterestMs = 5000;
    // Trace messages from the HTTP side held for the loop at most.
    static constexpr size_t cMaxNotes = 256;
    // An event handler that calls one member.
    class Handler : public EventHandler {
    public:
        Handler(WebServer& server, void (WebServer::*member)()) : fServer(server), fMember(member) {}
        void HandleEvents(uint32_t) override { (fServer.*fMember)(); }

    private:
        WebServer& fServer;
        void (WebServer::*fMember)();
    };

    // The library's callbacks (in the source file).
    struct Glue;
    friend struct Glue;

    // HTTP thread:
    void HttpMain();
    // False: the connection is to be closed.
    bool Receive(MHD_Connection* connection, Request& request, const char* data, size_t length);
    bool Answer(MHD_Connection* connection, Request& request);
    bool Queue(MHD_Connection* connection, WebResponse& response);
    bool StartEvents(MHD_Connection* connection, WebResponse& response);
    void FillRequest(MHD_Connection* connection, const char* url, const char* method, WebRequest& request);
    // Moves what is new (state, trace lines) into the stream's backlog.
    void Refill(EventStream& stream);
    // The loop has answered: the answers' connections go on, streams hear of a new state.
    void TakeFromLoop();
    // A published state for the streams; those parked hear of a new one.
    void TakeState(const std::shared_ptr<const std::string>& state, uint64_t version);
    void HttpTick();
    void RunDaemon();
    void DaemonReady();
    // The published state for GET /api/state (WebApi::Parts::fPublishedState).
    bool PublishedState(std::string& text);
    void AddNote(int kind, const std::string& text);
    void WakeHttp();

    // Loop thread:
    void LoopTick();
    // Takes the requests and notes the HTTP thread left, runs them, and
    // publishes the state with their answers.
    void LoopPump();
    void RunOnLoop(Request& request);
    // Builds the state, and hands it and the finished answers to the HTTP
    // thread; false when the exchange was busy (the loop comes back soon).
    bool Publish();
    void ArmLoopTimer(uint64_t ms);

    // Either thread, for its own jobs: a job has finished and is dropped.
    void EndJob(ChildJob* job);
    // Removes the staging folders in parent that servers now gone left behind.
    static void RemoveStaleStaging(const std::string& parent);
    static constexpr const char* cStagingPrefix = "drivehost-web-";
    static uint64_t Now();

    // Set before the HTTP thread starts, read by both.
    ServerEvents& fEvents;
    WebApi::Parts fParts;
    LibraryPath fLibrary;
    std::unique_ptr<WebApi> fApi;
    RCPtr<WebTraceSink> fTrace;
    std::string fAddress;
    unsigned fPort = 0;
    std::string fStagingDir;
    MHD_Daemon* fDaemon = nullptr;
    int fDaemonEpoll = -1;

    // The HTTP thread's own (and the loop's again once it has ended).
    std::unique_ptr<WebAccess> fAccess;
    std::unique_ptr<ServerEvents> fHttpEvents;
    int fHttpWake = -1;
    Handler fDaemonHandler;
    Handler fHttpWakeHandler;
    std::vector<EventStream*> fStreams;
    std::vector<std::unique_ptr<ChildJob>> fHttpJobs;
    // The state the streams were last given, and its version.
    std::shared_ptr<const std::string> fStreamState;
    uint64_t fStreamStateVersion = 0;
    uint64_t fLastKeepAlive = 0;
    uint64_t fLastHttpTick = 0;
    std::thread fThread;

    // The loop's own.
    int fLoopWake = -1;
    int fLoopTimer = -1;
    Handler fLoopTimerHandler;
    bool fLoopTimerArmed = false;
    bool fRetryPending = false;
    std::vector<std::unique_ptr<ChildJob>> fLoopJobs;
    // Answers finished on the loop and not yet handed over.
    std::vector<Request*> fLoopDone;
    // The text last published, and NoteChange calls so far.
    std::string fLoopState;
    uint64_t fLoopStateVersion = 0;

    // The exchange between the two threads, under fMutex.
    std::mutex fMutex;
    std::vector<Request*> fToLoop;
    std::vector<Request*> fToHttp;
    std::vector<std::pair<int, std::string>> fNotes;
    unsigned fNotesDropped = 0;
    bool fStopping = false;
    std::shared_ptr<const std::string> fPublished;
    uint64_t fPublishedVersion = 0;
    uint64_t fPublishedAt = 0;
    uint64_t fPublishedChanges = 0;
    // Lock-free: set by NoteChange until the state is published anew; when
    // the state was last asked for; the HTTP thread is to end.
    std::atomic<bool> fChanged{false};
    std::atomic<uint64_t> fInterest{0};
    std::atomic<bool> fHttpStop{false};
};
