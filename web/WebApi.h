#pragma once

#include "web/LibraryPath.h"
#include "web/WebAccess.h"
#include "web/WebRoute.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class AutoSavePolicy;
class DeviceManager;
class TailBuffer;
class WebCommands;
class WebTraceSink;

// One HTTP request as the web interface sees it, whatever carried it.
struct WebRequest {
    std::string fMethod;
    std::string fPath; // percent-decoded, without the query
    std::map<std::string, std::string> fQuery;
    // Header names in lower case.
    std::map<std::string, std::string> fHeaders;
    std::string fBody;
    // The address the connection came in on, the listening port, and whether
    // the connection is on loopback.
    std::string fLocalAddress = "127.0.0.1";
    unsigned fPort = 0;
    bool fLoopback = true;
    // Milliseconds of a monotonic clock.
    uint64_t fNow = 0;

    const char* Header(const char* name) const;
    const char* Query(const char* name) const;
};

// The answer: a status, a body in memory or an open file, extra headers.
struct WebResponse {
    unsigned fStatus = 200;
    std::string fType = "application/json";
    std::string fBody;
    // An open file sent as the body (fBody is unused then); the sender closes it.
    int fFile = -1;
    uint64_t fFileSize = 0;
    std::vector<std::pair<std::string, std::string>> fHeaders;
    // The page may show this answer in a frame of its own (a printed document).
    bool fFramable = false;
    // The request asked for the event stream and may have it.
    bool fStartEvents = false;
    // The part of the answer that needs the server's own state (the drives,
    // the command table, the printer): the transport runs it on the server
    // loop's thread, and goes on with the answer from there (it may leave
    // fWork to do). Everything else of a request is answered without it.
    std::function<void(WebResponse& response)> fOnLoop;
    // Slow work still to do before the answer is complete (checking and storing
    // an upload, writing a drive's image, checking a password hash). It touches
    // only files and its own copies, so the server runs it in a child process;
    // fFinish then completes the answer on the loop with its result (-1: the
    // work did not run to its end).
    std::function<int()> fWork;
    std::function<void(int result, WebResponse& response)> fFinish;

    // Does the loop's part and the slow work here and now (where there is no
    // other thread or process).
    void RunWorkInline();

    void SetError(unsigned status, const std::string& message);
    void SetJson(const nlohmann::json& value, unsigned status = 200);
};

// The web interface's endpoints, apart from the transport: admission (Host,
// Origin, session, token, password), the state object, the drive actions
// (each a command line of the remote control, with paths confined to the
// library), the library's listing, downloads and uploads. Nothing here waits
// for a client.
//
// Threads: Handle and the upload calls run on the transport's thread and
// touch only the access rules, the library's files and what the request
// carries; whatever needs the server's state goes into the answer's fOnLoop,
// which the transport runs on the server loop's thread (State, the actions,
// the drive images, the printer). Messages for the trace go through fNote.
class WebApi {
public:
    // Largest JSON request body.
    static constexpr size_t cMaxBodyLength = 64 * 1024;
    // Uploads received at the same time.
    static constexpr unsigned cMaxUploads = 2;
    // Entries of one listing or search.
    static constexpr unsigned cMaxListing = 2000;
    static constexpr unsigned cMaxSearchResults = 200;
    // The most of the printer's output shown at once (the end of it).
    static constexpr uint64_t cMaxPrinterView = 256 * 1024;

    struct Parts {
        DeviceManager* fManager = nullptr;
        AutoSavePolicy* fAutoSave = nullptr; // may be null
        WebCommands* fCommands = nullptr;
        WebTraceSink* fTrace = nullptr; // may be null
        const LibraryPath* fLibrary = nullptr;
        WebAccess* fAccess = nullptr;
        // A private directory for uploads in progress (empty: uploads refused).
        std::string fStagingDir;
        // The state text as the loop last published it, for GET /api/state
        // answered off the loop: false when it may be out of date (the answer
        // is then built on the loop). Unset: always built there.
        std::function<bool(std::string& text)> fPublishedState;
        // Takes a message for the trace from off the loop's thread (kind as
        // SIOTracer::TraceMessage). Unset: traced at once.
        std::function<void(int kind, const std::string& text)> fNote;
    };

    // An upload in progress: the body goes to a staging file first.
    struct Upload {
        std::string fTarget;  // resolved host path in the library
        std::string fStaging; // staging file
        int fFile = -1;
        uint64_t fLimit = 0;
        uint64_t fReceived = 0;
        bool fOverwrite = false;
        bool fFailed = false;
        // Counted among the uploads, its staging file still to be removed.
        bool fActive = false;
    };

    // parts is kept by reference: its owner may fill in the commands later.
    explicit WebApi(const Parts& parts);
    ~WebApi();

    WebApi(const WebApi&) = delete;
    WebApi& operator=(const WebApi&) = delete;

    // Answers every request except an upload's body.
    void Handle(const WebRequest& request, WebResponse& response);

    // An upload starts (headers only): false with the refusal in response.
    bool BeginUpload(const WebRequest& request, Upload& upload, WebResponse& response);
    // A piece of its body: false with the refusal (too large, cannot write).
    bool AddUploadData(Upload& upload, const char* data, size_t length, WebResponse& response);
    // The body is complete: the staging file is closed, and the answer's work
    // checks the format by loading it and stores it (StoreUploadFile, then
    // UploadStored). upload must stay until the answer is finished.
    void FinishUpload(Upload& upload, WebResponse& response);

    // What storing an upload came to.
    enum EStoreResult { eStored = 0, eNotAnImage = 1, eExists = 2, eNotStored = 3 };
    // The slow half of an upload, touching nothing but the two files (so it
    // may run in another process): loads the staged file as the format check
    // and writes it over the target through the atomic replacer.
    static EStoreResult StoreUploadFile(const Upload& upload);
    // The same as a process of its own, away from the server's threads and
    // memory (a hostile image meets only it): drivehost started with
    // cStoreUploadOption, then the staged file, the target and "1" to replace
    // it. The result goes as one byte to descriptor cResultDescriptor; the
    // staged file is removed here too (freeing a large file takes a while).
    static constexpr const char* cStoreUploadOption = "--web-store-upload";
    static constexpr int cResultDescriptor = 3;
    static int StoreUploadMain(int argc, char** argv);
    // The answer to a stored (or refused) upload; the staged file goes.
    void UploadStored(Upload& upload, EStoreResult result, WebResponse& response);
    // Drops an upload that did not finish.
    void AbandonUpload(Upload& upload);

    // The state object (drives, printer, bus, settings), as sent by GET /api/state.
    nlohmann::json State() const;
    std::string StateText() const;

    // The server trace level 0..3 as the trace bits show it.
    static int CurrentTraceLevel();
    // Largest upload for a file name's format (0: not an image format).
    static uint64_t UploadLimit(const std::string& name);

private:
    // Host, Origin, session and token checks; false with the refusal set.
    bool Admit(const WebRequest& request, const WebRoute& route, WebResponse& response,
               WebAccess::Session*& session);
    void Session(const WebRequest& request, WebAccess::Session* session, WebResponse& response);
    void Login(const WebRequest& request, WebAccess::Session& session, WebResponse& response);
    void DriveAction(const WebRoute& route, const nlohmann::json& body, WebResponse& response);
    void Settings(const nlohmann::json& body, WebResponse& response);
    void RunCommand(const std::string& line, WebResponse& response);
    void DriveImage(int drive, WebResponse& response);
    void LibraryGet(const WebRequest& request, const std::string& path, WebResponse& response);
    void LibraryDelete(const std::string& path, WebResponse& response);
    void Page(const std::string& name, WebResponse& response);
    // What the printer printed to its file since the last clear, or for a
    // print command what the printer kept of what it sent; all: the whole
    // file (all that was kept), as a download. A model's PDF or SVG document
    // is served whole, with its own type.
    void PrinterOutput(bool all, WebResponse& response);
    void PrinterClear(WebResponse& response);
    // The printer's output: its file, flushed, or (sent set) the copy kept of
    // what went to its print command; false (the refusal set) without a printer.
    bool PrinterFile(std::string& path, const TailBuffer*& sent, WebResponse& response);
    // A printer writing into a library file ("pr 1"), or none ("pr 0"). A
    // print command is never installed from here: it would run on this host.
    void PrinterInstall(const nlohmann::json& body, WebResponse& response);
    void PrinterRemove(WebResponse& response);
    // A library path in a request body: resolved, or the refusal set.
    bool ResolveExisting(const std::string& relative, std::string& absolute, WebResponse& response) const;
    bool ResolveNew(const std::string& relative, std::string& absolute, WebResponse& response) const;
    // Leaves work to the loop's part of the answer (a field of the wrong type
    // there is answered as in Handle).
    void OnLoop(WebResponse& response, std::function<void(WebResponse&)> work);
    void Note(int kind, const std::string& text) const;

    const Parts& fParts;
    unsigned fUploads = 0;
    // Both threads name staging files.
    std::atomic<unsigned> fStagingCount{0};
    // The printer file (or command) and its length (bytes sent) at the last
    // clear: the page shows what came after.
    std::string fPrinterFile;
    uint64_t fPrinterCleared = 0;
};
