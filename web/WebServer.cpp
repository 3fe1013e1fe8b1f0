#include "web/WebServer.h"

#include "control/ServerEvents.h"
#include "core/ErrorObject.h"
#include "core/MiscUtils.h"
#include "core/SIOTracer.h"
#include "web/WebTraceSink.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace {

// A connection's memory in the library, which bounds the piece of an upload
// read in one pass.
constexpr size_t cConnectionMemory = 64 * 1024;
// The loop comes back this soon when the HTTP thread held the exchange.
constexpr uint64_t cRetryMs = 1;

const char* const cSecurityHeaders[][2] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; frame-ancestors 'none'"},
    {"Cache-Control", "no-store"},
};
// The same for an answer the page shows in a frame: only the page's own origin may.
const char* const cFramableSecurityHeaders[][2] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; frame-ancestors 'self'"},
    {"Cache-Control", "no-store"},
};

std::string AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof(text));
        } else {
            inet_ntop(AF_INET6, &v6, text, sizeof(text));
        }
    }
    return text;
}

void Signal(int eventDescriptor)
{
    const uint64_t one = 1;
    ssize_t written = write(eventDescriptor, &one, sizeof(one));
    (void)written; // a full counter wakes the reader all the same
}

void Drain(int eventDescriptor)
{
    uint64_t count = 0;
    ssize_t got = read(eventDescriptor, &count, sizeof(count));
    (void)got;
}

std::string Lower(const char* text)
{
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

} // namespace

// One request in progress: its headers and body, or its upload. While the
// loop or a child has it, its connection is suspended and only they touch it.
struct WebServer::Request {
    MHD_Connection* fConnection = nullptr;
    WebRequest fRequest;
    bool fUpload = false;
    bool fRefused = false;
    // The answer is ready (the loop or a job finished it) and only needs queueing.
    bool fDone = false;
    WebResponse fResponse;
    WebApi::Upload fUploadState;
};

// One event stream: what is waiting to be sent, and how far it has got.
struct WebServer::EventStream {
    WebServer* fServer = nullptr;
    MHD_Connection* fConnection = nullptr;
    std::string fBacklog;
    size_t fSent = 0;
    bool fSuspended = false;
    uint64_t fStateVersion = 0;
    uint64_t fNextTrace = 0;
    bool fKeepAlive = false;
};

struct WebServer::Glue {
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* data, size_t* dataSize, void** state)
    {
        WebServer& server = *static_cast<WebServer*>(cls);
        Request* request = static_cast<Request*>(*state);
        if (!request) {
            request = new Request;
            *state = request;
            request->fConnection = connection;
            server.FillRequest(connection, url, method, request->fRequest);
            request->fUpload = request->fRequest.fMethod == "PUT";
            if (request->fUpload) {
                if (!server.fApi->BeginUpload(request->fRequest, request->fUploadState, request->fResponse)) {
                    request->fRefused = true;
                    return server.Queue(connection, request->fResponse) ? MHD_YES : MHD_NO;
                }
            } else {
                const char* length = request->fRequest.Header("content-length");
                if (length && std::strtoull(length, nullptr, 10) > WebApi::cMaxBodyLength) {
                    request->fRefused = true;
                    request->fResponse.SetError(413, "request body too large");
                    return server.Queue(connection, request->fResponse) ? MHD_YES : MHD_NO;
                }
            }
            return MHD_YES;
        }
        if (*dataSize > 0) {
            const size_t length = *dataSize;
            *dataSize = 0;
            if (request->fRefused) {
                return MHD_YES; // the answer is queued; the rest is discarded
            }
            return server.Receive(connection, *request, data, length) ? MHD_YES : MHD_NO;
        }
        if (request->fRefused) {
            return MHD_YES;
        }
        if (request->fDone) {
            return server.Queue(connection, request->fResponse) ? MHD_YES : MHD_NO;
        }
        return server.Answer(connection, *request) ? MHD_YES : MHD_NO;
    }

    static void Completed(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode)
    {
        WebServer& server = *static_cast<WebServer*>(cls);
        Request* request = static_cast<Request*>(*state);
        if (request) {
            server.fApi->AbandonUpload(request->fUploadState);
            delete request;
            *state = nullptr;
        }
    }

    static ssize_t ReadEvents(void* cls, uint64_t, char* buffer, size_t max)
    {
        EventStream& stream = *static_cast<EventStream*>(cls);
        if (!stream.fServer) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        if (stream.fSent >= stream.fBacklog.size()) {
            stream.fBacklog.clear();
            stream.fSent = 0;
            stream.fServer->Refill(stream);
        }
        if (stream.fBacklog.empty()) {
            // Parked until there is something to send.
            MHD_suspend_connection(stream.fConnection);
            stream.fSuspended = true;
            return 0;
        }
        const size_t count = std::min(max, stream.fBacklog.size() - stream.fSent);
        std::memcpy(buffer, stream.fBacklog.data() + stream.fSent, count);
        stream.fSent += count;
        return static_cast<ssize_t>(count);
    }

    static void FreeEvents(void* cls)
    {
        EventStream* stream = static_cast<EventStream*>(cls);
        if (stream->fServer) {
            std::vector<EventStream*>& streams = stream->fServer->fStreams;
            streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
        }
        delete stream;
    }

    // The library's messages (on whichever thread drives it) go to the loop's trace.
    static void Log(void* cls, const char* format, va_list args)
    {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        const size_t length = std::strlen(text);
        if (length > 0 && text[length - 1] == '\n') {
            text[length - 1] = 0;
        }
        static_cast<WebServer*>(cls)->AddNote(-1, std::string("web: ") + text);
    }
};

WebServer::WebServer(ServerEvents& events, DeviceManager* manager)
    : fEvents(events), fTrace(new WebTraceSink), fDaemonHandler(*this, &WebServer::DaemonReady),
      fHttpWakeHandler(*this, &WebServer::TakeFromLoop), fLoopTimerHandler(*this, &WebServer::LoopTick)
{
    fParts.fManager = manager;
    fParts.fTrace = fTrace.GetRawPointer();
    fParts.fPublishedState = [this](std::string& text) { return PublishedState(text); };
    fParts.fNote = [this](int kind, const std::string& text) { AddNote(kind, text); };
    fLoopTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    fLoopWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    fHttpWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fLoopTimer < 0 || fLoopWake < 0 || fHttpWake < 0) {
        for (const int descriptor : {fLoopTimer, fLoopWake, fHttpWake}) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
        throw ErrorObject("cannot create the web interface's timer");
    }
}

WebServer::~WebServer()
{
    Stop();
    close(fLoopTimer);
    close(fLoopWake);
    close(fHttpWake);
}

bool WebServer::IsLoopbackAddress(const std::string& address)
{
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            return v6.s6_addr[12] == 127;
        }
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

bool WebServer::ParseListenAddress(const char* text, std::string& address, unsigned& port, std::string& error)
{
    const std::string value(text ? text : "");
    std::string portText = value;
    address = "127.0.0.1";
    if (!value.empty() && value[0] == '[') {
        const size_t close = value.find("]:");
        if (close == std::string::npos) {
            error = "--web needs [ADDR:]PORT, an IPv6 address in brackets: \"" + value + "\"";
            return false;
        }
        address = value.substr(1, close - 1);
        portText = value.substr(close + 2);
    } else if (value.find(':') != std::string::npos) {
        const size_t colon = value.rfind(':');
        address = value.substr(0, colon);
        portText = value.substr(colon + 1);
    }
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, address.c_str(), &v4) != 1 && inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
        error = "--web: not an IP address: \"" + address + "\"";
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(portText.c_str(), &end, 10);
    if (portText.empty() || *end != 0 || errno != 0 || number > 65535 || !std::isdigit(static_cast<unsigned char>(portText[0]))) {
        error = "--web: not a port number: \"" + portText + "\"";
        return false;
    }
    port = static_cast<unsigned>(number);
    return true;
}

bool WebServer::Start(const Options& options, std::string& error)
{
    Stop();
    const bool loopback = IsLoopbackAddress(options.fAddress);
    if (!loopback && options.fPasswordFile.empty()) {
        error = "--web on " + options.fAddress + " needs a password: --web-password-file FILE";
        return false;
    }
    if (!loopback && getuid() == 0) {
        error = "refusing --web on " + options.fAddress + " while running as root: run drivehost as an ordinary user";
        return false;
    }
    std::string secret;
    if (!options.fPasswordFile.empty() &&
        !WebAccess::ReadPasswordFile(options.fPasswordFile.c_str(), secret, error)) {
        return false;
    }
    if (!fLibrary.SetRoot(options.fLibrary.c_str(), error)) {
        return false;
    }
    fAccess.reset(new WebAccess(secret));
    fParts.fLibrary = &fLibrary;
    fParts.fAccess = fAccess.get();

    // Uploads in progress and drive downloads are staged in a private folder,
    // named after this process so that a later server can remove the folder
    // of one that was killed.
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = tmp && *tmp ? tmp : "/tmp";
    RemoveStaleStaging(parent);
    std::string pattern = parent + "/" + cStagingPrefix + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) {
        error = std::string("cannot create a staging folder for the web interface: ") + std::strerror(errno);
        return false;
    }
    fStagingDir = buffer.data();
    fParts.fStagingDir = fStagingDir;
    fApi.reset(new WebApi(fParts));

    sockaddr_storage address{};
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    in6_addr v6;
    if (inet_pton(AF_INET6, options.fAddress.c_str(), &v6) == 1) {
        sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = v6;
        in6.sin6_port = htons(static_cast<uint16_t>(options.fPort));
        flags |= MHD_USE_IPv6;
    } else {
        sockaddr_in& in4 = reinterpret_cast<sockaddr_in&>(address);
        in4.sin_family = AF_INET;
        inet_pton(AF_INET, options.fAddress.c_str(), &in4.sin_addr);
        in4.sin_port = htons(static_cast<uint16_t>(options.fPort));
    }
    // The logger first: the library writes nothing to the terminal itself.
    fDaemon = MHD_start_daemon(
        flags, static_cast<uint16_t>(options.fPort), nullptr, nullptr, &Glue::Access, this,
        MHD_OPTION_EXTERNAL_LOGGER, &Glue::Log, this, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_NOTIFY_COMPLETED,
        &Glue::Completed, this, MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(cMaxConnections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(cMaxConnectionsPerAddress),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(cIdleTimeoutSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, cConnectionMemory, MHD_OPTION_END);
    if (!fDaemon) {
        error = "cannot listen on " + options.fAddress + ":" + std::to_string(options.fPort) + " for --web";
        Stop();
        return false;
    }
    const MHD_DaemonInfo* epoll = MHD_get_daemon_info(fDaemon, MHD_DAEMON_INFO_EPOLL_FD);
    const MHD_DaemonInfo* port = MHD_get_daemon_info(fDaemon, MHD_DAEMON_INFO_BIND_PORT);
    fDaemonEpoll = epoll ? epoll->epoll_fd : -1;
    fPort = port ? port->port : options.fPort;
    fAddress = options.fAddress;
    try {
        fHttpEvents.reset(new ServerEvents);
    } catch (const ErrorObject&) {
    }
    if (fDaemonEpoll < 0 || !fHttpEvents || !fHttpEvents->Add(fDaemonEpoll, EPOLLIN, &fDaemonHandler) ||
        !fHttpEvents->Add(fHttpWake, EPOLLIN, &fHttpWakeHandler) || !fEvents.Add(fLoopWake, EPOLLIN, this) ||
        !fEvents.Add(fLoopTimer, EPOLLIN, &fLoopTimerHandler)) {
        error = "cannot watch the web interface's descriptors";
        Stop();
        return false;
    }
    SIOTracer* tracer = SIOTracer::GetInstance();
    tracer->AddTracer(fTrace);
    tracer->SetTraceLevel(SIOTracer::eTraceMessages, true, fTrace);
    tracer->SetTraceLevel(SIOTracer::eTraceIndications, true, fTrace);

    // Signals stay with the loop's thread, which waits for them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    fHttpStop = false;
    fStopping = false;
    try {
        fThread = std::thread([this] { HttpMain(); });
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!fThread.joinable()) {
        error = "cannot start the web interface's thread";
        Stop();
        return false;
    }
    return true;
}

WebServer::ChildJob::~ChildJob()
{
    if (fWorker.joinable()) {
        fWorker.join();
    }
}

bool WebServer::ChildJob::Start(EHow how)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    bool started = false;
    if (how == eThread) {
        const int end = ends[1];
        try {
            fWorker = std::thread([this, end] {
                const int result = fRequest.fResponse.fWork();
                const unsigned char byte = static_cast<unsigned char>(result < 0 ? 255 : result);
                ssize_t written = write(end, &byte, 1);
                (void)written;
                close(end);
            });
            started = true;
        } catch (const std::system_error&) {
        }
        if (!started) {
            close(end);
        }
    } else {
        started = how == eFork ? Fork(ends[1]) : Spawn(ends[1]);
        close(ends[1]);
    }
    if (!started) {
        close(ends[0]);
        return false;
    }
    fStarted = Now();
    if (!fEvents.Add(ends[0], EPOLLIN, this)) {
        // Undone without an answer: the caller answers.
        if (fChild > 0) {
            kill(fChild, SIGKILL);
            while (waitpid(fChild, nullptr, 0) < 0 && errno == EINTR) {
            }
            fChild = -1;
        }
        if (fWorker.joinable()) {
            fWorker.join();
        }
        close(ends[0]);
        return false;
    }
    fPipe = ends[0];
    return true;
}

bool WebServer::ChildJob::Fork(int result)
{
    // Only the loop forks, and the child runs only the answer's work on its
    // copy (an image written to a file). It takes none of the locks the HTTP
    // thread may have held at the fork but the C library's own (allocation,
    // stdio), which the C library makes usable again in the child.
    fChild = fork();
    if (fChild < 0) {
        return false;
    }
    if (fChild == 0) {
        // Below the bus: ordinary scheduling, behind everything else, and
        // off the bus's processor.
        MiscUtils::leave_bus_cpu();
        sched_param ordinary{};
        sched_setscheduler(0, SCHED_OTHER, &ordinary);
        setpriority(PRIO_PROCESS, 0, 10);
        const int value = fRequest.fResponse.fWork();
        const unsigned char byte = static_cast<unsigned char>(value < 0 ? 255 : value);
        ssize_t written = write(result, &byte, 1);
        (void)written;
        _exit(0);
    }
    return true;
}

bool WebServer::ChildJob::Spawn(int result)
{
    const WebApi::Upload& upload = fRequest.fUploadState;
    // The child finds the pipe at its agreed number (a descriptor already
    // there would lose its close-on-exec mark in place, so it moves first).
    int end = result;
    if (end == WebApi::cResultDescriptor) {
        end = fcntl(result, F_DUPFD_CLOEXEC, WebApi::cResultDescriptor + 1);
        if (end < 0) {
            return false;
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, end, WebApi::cResultDescriptor);
    posix_spawnattr_init(&attributes);
    // No signal blocked (this thread blocks them all), the ordinary policy.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sched_param ordinary{};
    posix_spawnattr_setschedpolicy(&attributes, SCHED_OTHER);
    posix_spawnattr_setschedparam(&attributes, &ordinary);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSCHEDULER);
    std::string program = "drivehost";
    std::string option = WebApi::cStoreUploadOption;
    std::string staging = upload.fStaging;
    std::string target = upload.fTarget;
    std::string overwrite = upload.fOverwrite ? "1" : "0";
    char* arguments[] = {&program[0], &option[0], &staging[0], &target[0], &overwrite[0], nullptr};
    const int failed = posix_spawn(&fChild, "/proc/self/exe", &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (end != result) {
        close(end);
    }
    if (failed != 0) {
        fChild = -1;
        return false;
    }
    return true;
}

void WebServer::ChildJob::HandleEvents(uint32_t)
{
    if (fPipe < 0) {
        return;
    }
    unsigned char byte = 255;
    ssize_t count;
    do {
        count = read(fPipe, &byte, 1);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && errno == EAGAIN) {
        return;
    }
    Finish(count == 1 && byte != 255 ? byte : -1);
    fServer.EndJob(this); // the job is gone after this
}

void WebServer::ChildJob::Finish(int result)
{
    if (fPipe >= 0) {
        fEvents.Remove(fPipe);
        close(fPipe);
        fPipe = -1;
    }
    if (fChild > 0) {
        while (waitpid(fChild, nullptr, 0) < 0 && errno == EINTR) {
        }
        fChild = -1;
    }
    if (fWorker.joinable()) {
        fWorker.join();
    }
    WebResponse& response = fRequest.fResponse;
    const auto finish = std::move(response.fFinish);
    response.fWork = nullptr;
    response.fFinish = nullptr;
    if (finish) {
        finish(result, response);
    }
}

void WebServer::ChildJob::KillIfOverdue(uint64_t now)
{
    if (fChild > 0 && now - fStarted > cJobTimeoutMs) {
        kill(fChild, SIGKILL);
    }
}

void WebServer::ChildJob::Cancel()
{
    if (fChild > 0) {
        kill(fChild, SIGKILL);
    }
    Finish(-1);
}

void WebServer::EndJob(ChildJob* job)
{
    std::vector<std::unique_ptr<ChildJob>>& jobs = job->IsOnLoop() ? fLoopJobs : fHttpJobs;
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
        if (it->get() != job) {
            continue;
        }
        std::unique_ptr<ChildJob> ended = std::move(*it);
        jobs.erase(it);
        Request& request = ended->GetRequest();
        if (ended->IsOnLoop()) {
            fLoopDone.push_back(&request);
            if (!Publish()) {
                ArmLoopTimer(cRetryMs);
            }
        } else {
            // The resumed connection is answered at the next pass.
            request.fDone = true;
            MHD_resume_connection(request.fConnection);
        }
        return;
    }
}

namespace {

// Removes the files of a staging folder and the folder itself.
void RemoveStagingDir(const std::string& path)
{
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                unlinkat(dirfd(dir), entry->d_name, 0);
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

} // namespace

void WebServer::RemoveStaleStaging(const std::string& parent)
{
    DIR* dir = opendir(parent.c_str());
    if (!dir) {
        return;
    }
    const size_t prefixLength = std::strlen(cStagingPrefix);
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, cStagingPrefix, prefixLength) != 0) {
            continue;
        }
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name + prefixLength, &end, 10);
        struct stat info;
        // Ours, a folder, and its process gone.
        if (pid > 0 && end && *end == '-' && fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode) && info.st_uid == getuid() && kill(static_cast<pid_t>(pid), 0) != 0 &&
            errno == ESRCH) {
            stale.push_back(parent + "/" + entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& path : stale) {
        RemoveStagingDir(path);
    }
}

void WebServer::Stop()
{
    if (fThread.joinable()) {
        // The loop's children end; what it still holds or was still to do is
        // handed back answered, and the HTTP thread ends its connections.
        for (std::unique_ptr<ChildJob>& job : fLoopJobs) {
            job->Cancel();
            fLoopDone.push_back(&job->GetRequest());
        }
        fLoopJobs.clear();
        std::vector<Request*> undone;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fStopping = true;
            undone.swap(fToLoop);
            fToHttp.insert(fToHttp.end(), fLoopDone.begin(), fLoopDone.end());
        }
        fLoopDone.clear();
        for (Request* request : undone) {
            request->fResponse.fOnLoop = nullptr;
            request->fResponse.SetError(503, "drivehost is stopping");
        }
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fToHttp.insert(fToHttp.end(), undone.begin(), undone.end());
        }
        fHttpStop = true;
        Signal(fHttpWake);
        fThread.join();
    }
    // From here on this thread alone drives the library.
    if (fDaemon) {
        fEvents.Remove(fLoopWake);
        fEvents.Remove(fLoopTimer);
        MHD_stop_daemon(fDaemon);
        fDaemon = nullptr;
        fDaemonEpoll = -1;
        SIOTracer::GetInstance()->RemoveTracer(fTrace);
    }
    fHttpEvents.reset();
    fStreams.clear();
    fApi.reset();
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fToHttp.clear();
        fPublished.reset();
    }
    // Messages the HTTP side left.
    std::vector<std::pair<int, std::string>> notes;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        notes.swap(fNotes);
    }
    for (const auto& note : notes) {
        if (note.first < 0) {
            SIOTracer::GetInstance()->TraceDebug("%s", note.second.c_str());
        } else {
            SIOTracer::GetInstance()->TraceMessage(note.first, "%s", note.second.c_str());
        }
    }
    if (!fStagingDir.empty()) {
        RemoveStagingDir(fStagingDir);
        fStagingDir.clear();
    }
    fLoopTimerArmed = false;
    fRetryPending = false;
    fLoopState.clear();
}

uint64_t WebServer::Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// ---- The HTTP thread ----

void WebServer::HttpMain()
{
    // Ordinary priority whatever the loop runs at (a thread's own policy on
    // Linux), and off the bus's processor; the worker threads and upload
    // stores it starts inherit both.
    MiscUtils::leave_bus_cpu();
    sched_param ordinary{};
    sched_setscheduler(0, SCHED_OTHER, &ordinary);
    while (!fHttpStop) {
        MHD_UNSIGNED_LONG_LONG timeout = 1000;
        if (MHD_get_timeout(fDaemon, &timeout) != MHD_YES || timeout > 1000) {
            timeout = 1000;
        }
        if ((!fStreams.empty() || !fHttpJobs.empty()) && timeout > cStatePollMs) {
            timeout = cStatePollMs;
        }
        pollfd ready{fHttpEvents->GetWaitDescriptor(), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(timeout));
        fHttpEvents->ProcessEvents();
        if (Now() - fLastHttpTick >= cStatePollMs) {
            HttpTick();
        }
        RunDaemon();
    }
    // Ending: the loop has handed everything back; parked connections go on
    // so that the library can let them go.
    TakeFromLoop();
    for (std::unique_ptr<ChildJob>& job : fHttpJobs) {
        job->Cancel();
        job->GetRequest().fDone = true;
        MHD_resume_connection(job->GetRequest().fConnection);
    }
    fHttpJobs.clear();
    for (EventStream* stream : fStreams) {
        stream->fServer = nullptr;
        if (stream->fSuspended) {
            stream->fSuspended = false;
            MHD_resume_connection(stream->fConnection);
        }
    }
    fStreams.clear();
    RunDaemon();
}

void WebServer::DaemonReady()
{
    // The pass at the end of the wake serves it.
}

void WebServer::RunDaemon()
{
    MHD_run(fDaemon);
}

void WebServer::WakeHttp()
{
    Signal(fHttpWake);
}

void WebServer::TakeFromLoop()
{
    Drain(fHttpWake);
    std::vector<Request*> answered;
    std::shared_ptr<const std::string> state;
    uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        answered.swap(fToHttp);
        state = fPublished;
        version = fPublishedVersion;
    }
    for (Request* request : answered) {
        request->fDone = true;
        MHD_resume_connection(request->fConnection);
    }
    TakeState(state, version);
}

void WebServer::TakeState(const std::shared_ptr<const std::string>& state, uint64_t version)
{
    if (state && (version != fStreamStateVersion || !fStreamState)) {
        fStreamState = state;
        fStreamStateVersion = version;
        for (EventStream* stream : fStreams) {
            if (stream->fSuspended && stream->fStateVersion != fStreamStateVersion) {
                stream->fSuspended = false;
                MHD_resume_connection(stream->fConnection);
            }
        }
    }
}

void WebServer::HttpTick()
{
    const uint64_t now = Now();
    fLastHttpTick = now;
    for (std::unique_ptr<ChildJob>& job : fHttpJobs) {
        job->KillIfOverdue(now);
    }
    if (fStreams.empty()) {
        return;
    }
    // Open streams keep the loop publishing, and take what it published.
    fInterest = now;
    std::shared_ptr<const std::string> state;
    uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        state = fPublished;
        version = fPublishedVersion;
    }
    TakeState(state, version);
    const bool keepAlive = now - fLastKeepAlive >= cKeepAliveMs;
    if (keepAlive) {
        fLastKeepAlive = now;
    }
    const uint64_t nextLine = fTrace->GetNextLine();
    for (EventStream* stream : fStreams) {
        if (keepAlive) {
            stream->fKeepAlive = true;
        }
        const bool news = (fStreamState && stream->fStateVersion != fStreamStateVersion) ||
                          stream->fNextTrace < nextLine || stream->fKeepAlive;
        if (stream->fSuspended && news) {
            stream->fSuspended = false;
            MHD_resume_connection(stream->fConnection);
        }
    }
}

bool WebServer::PublishedState(std::string& text)
{
    const uint64_t now = Now();
    fInterest = now;
    std::shared_ptr<const std::string> state;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fPublished && !fChanged && fTrace->GetChanges() == fPublishedChanges && now - fPublishedAt <= cStaleMs) {
            state = fPublished;
        }
    }
    if (!state) {
        return false;
    }
    text = *state;
    return true;
}

void WebServer::AddNote(int kind, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fNotes.size() >= cMaxNotes) {
            fNotesDropped++;
            return;
        }
        fNotes.emplace_back(kind, text);
    }
    Signal(fLoopWake);
}

void WebServer::FillRequest(MHD_Connection* connection, const char* url, const char* method, WebRequest& request)
{
    request.fMethod = method ? method : "";
    request.fPath = url ? url : "";
    request.fNow = Now();
    request.fPort = fPort;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
            if (key && value) {
                static_cast<WebRequest*>(cls)->fHeaders[Lower(key)] = value;
            }
            return MHD_YES;
        },
        &request);
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
            if (key) {
                static_cast<WebRequest*>(cls)->fQuery[key] = value ? value : "";
            }
            return MHD_YES;
        },
        &request);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (info && getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        request.fLocalAddress = AddressText(reinterpret_cast<sockaddr*>(&local));
    } else {
        request.fLocalAddress = fAddress;
    }
    request.fLoopback = IsLoopbackAddress(request.fLocalAddress);
}

bool WebServer::Receive(MHD_Connection* connection, Request& request, const char* data, size_t length)
{
    if (request.fUpload) {
        if (!fApi->AddUploadData(request.fUploadState, data, length, request.fResponse)) {
            // Too large or not storable: the answer goes out and the connection ends.
            request.fRefused = true;
            return Queue(connection, request.fResponse);
        }
        return true;
    }
    if (request.fRequest.fBody.size() + length > WebApi::cMaxBodyLength) {
        request.fRefused = true;
        request.fResponse.SetError(413, "request body too large");
        return Queue(connection, request.fResponse);
    }
    request.fRequest.fBody.append(data, length);
    return true;
}

bool WebServer::Answer(MHD_Connection* connection, Request& request)
{
    WebResponse& response = request.fResponse;
    if (request.fUpload) {
        fApi->FinishUpload(request.fUploadState, response);
    } else {
        fApi->Handle(request.fRequest, response);
    }
    if (response.fOnLoop) {
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            stopping = fStopping;
            if (!stopping) {
                // Parked until the loop hands the answer back.
                MHD_suspend_connection(connection);
                fToLoop.push_back(&request);
            }
        }
        if (!stopping) {
            Signal(fLoopWake);
            return true;
        }
        response.fOnLoop = nullptr;
        response.SetError(503, "drivehost is stopping");
    }
    if (response.fWork) {
        std::unique_ptr<ChildJob> job(new ChildJob(*this, *fHttpEvents, request, false));
        if (fHttpJobs.size() < cMaxJobs) {
            // Parked until the job reports; the answer is queued then.
            MHD_suspend_connection(connection);
            if (job->Start(request.fUpload ? ChildJob::eSpawn : ChildJob::eThread)) {
                fHttpJobs.push_back(std::move(job));
                return true;
            }
            MHD_resume_connection(connection);
        }
        // Never here on this thread: the work may load an image.
        response.fWork = nullptr;
        const auto finish = std::move(response.fFinish);
        response.fFinish = nullptr;
        if (finish) {
            finish(-1, response);
        }
        response.SetError(503, "the server is busy: try again");
        response.fHeaders.emplace_back("Retry-After", "2");
    }
    if (response.fStartEvents) {
        return StartEvents(connection, response);
    }
    return Queue(connection, response);
}
bool WebServer::Queue(MHD_Connection* connection, WebResponse& response)
{
    MHD_Response* answer;
    if (response.fFile >= 0) {
        // The library sends the file and closes it.
        answer = MHD_create_response_from_fd64(response.fFileSize, response.fFile);
        if (!answer) {
            close(response.fFile);
        }
        response.fFile = -1;
    } else {
        answer = MHD_create_response_from_buffer(response.fBody.size(), const_cast<char*>(response.fBody.data()),
                                                 MHD_RESPMEM_MUST_COPY);
    }
    if (!answer) {
        return false;
    }
    MHD_add_response_header(answer, "Content-Type", response.fType.c_str());
    for (const auto& header : response.fFramable ? cFramableSecurityHeaders : cSecurityHeaders) {
        MHD_add_response_header(answer, header[0], header[1]);
    }
    for (const auto& header : response.fHeaders) {
        MHD_add_response_header(answer, header.first.c_str(), header.second.c_str());
    }
    const MHD_Result queued = MHD_queue_response(connection, response.fStatus, answer);
    MHD_destroy_response(answer);
    return queued == MHD_YES;
}

bool WebServer::StartEvents(MHD_Connection* connection, WebResponse& response)
{
    if (fStreams.size() >= cMaxEventStreams) {
        response.fStartEvents = false;
        response.SetError(503, "too many event streams");
        return Queue(connection, response);
    }
    EventStream* stream = new EventStream;
    stream->fServer = this;
    stream->fConnection = connection;
    // The stream starts with the whole state and the trace lines still kept;
    // the loop is asked for the state if it has none to hand.
    stream->fStateVersion = 0;
    stream->fNextTrace = fTrace->GetFirstKept();
    const uint64_t now = Now();
    fInterest = now;
    {
        // A state from before a pause in the publishing is not sent: the
        // stream waits for the one the loop publishes now.
        std::lock_guard<std::mutex> lock(fMutex);
        if (!fPublished || now - fPublishedAt > cStaleMs) {
            fStreamState.reset();
            fStreamStateVersion = 0;
        }
    }
    Signal(fLoopWake);
    MHD_Response* answer =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &Glue::ReadEvents, stream, &Glue::FreeEvents);
    if (!answer) {
        delete stream;
        return false;
    }
    fStreams.push_back(stream);
    MHD_add_response_header(answer, "Content-Type", "text/event-stream");
    for (const auto& header : cSecurityHeaders) {
        MHD_add_response_header(answer, header[0], header[1]);
    }
    const MHD_Result queued = MHD_queue_response(connection, 200, answer);
    MHD_destroy_response(answer);
    return queued == MHD_YES;
}

void WebServer::Refill(EventStream& stream)
{
    if (fStreamState && stream.fStateVersion != fStreamStateVersion) {
        stream.fBacklog += "event: state\ndata: " + *fStreamState + "\n\n";
        stream.fStateVersion = fStreamStateVersion;
    }
    const uint64_t next = fTrace->GetNextLine();
    const uint64_t firstKept = fTrace->GetFirstKept();
    if (stream.fNextTrace < firstKept) {
        stream.fBacklog += "event: trace\ndata: [" + std::to_string(firstKept - stream.fNextTrace) +
                           " trace lines dropped]\n\n";
        stream.fNextTrace = firstKept;
    }
    for (; stream.fNextTrace < next && stream.fBacklog.size() < cMaxStreamBacklog; stream.fNextTrace++) {
        stream.fBacklog += "event: trace\ndata: " + fTrace->GetLine(stream.fNextTrace) + "\n\n";
    }
    if (stream.fKeepAlive && stream.fBacklog.empty()) {
        stream.fBacklog = ": keep-alive\n\n";
    }
    stream.fKeepAlive = false;
}

// ---- The loop's thread ----

void WebServer::HandleEvents(uint32_t)
{
    Drain(fLoopWake);
    LoopPump();
}

void WebServer::NoteChange()
{
    fChanged = true;
}

void WebServer::LoopTick()
{
    uint64_t expirations = 0;
    ssize_t count = read(fLoopTimer, &expirations, sizeof(expirations));
    (void)count;
    fLoopTimerArmed = false;
    if (!fDaemon) {
        return;
    }
    const uint64_t now = Now();
    for (std::unique_ptr<ChildJob>& job : fLoopJobs) {
        job->KillIfOverdue(now);
    }
    fRetryPending = false;
    LoopPump();
}

void WebServer::LoopPump()
{
    if (!fDaemon) {
        return;
    }
    std::vector<Request*> incoming;
    std::vector<std::pair<int, std::string>> notes;
    unsigned dropped = 0;
    {
        std::unique_lock<std::mutex> lock(fMutex, std::try_to_lock);
        if (!lock) {
            ArmLoopTimer(cRetryMs);
            return;
        }
        incoming.swap(fToLoop);
        notes.swap(fNotes);
        dropped = fNotesDropped;
        fNotesDropped = 0;
    }
    SIOTracer* tracer = SIOTracer::GetInstance();
    for (const auto& note : notes) {
        if (note.first < 0) {
            tracer->TraceDebug("%s", note.second.c_str());
        } else {
            tracer->TraceMessage(note.first, "%s", note.second.c_str());
        }
    }
    if (dropped > 0) {
        tracer->TraceDebug("web: %u messages dropped", dropped);
    }
    for (Request* request : incoming) {
        RunOnLoop(*request);
    }
    // The state goes out with every batch, and every cStatePollMs while it is asked for.
    const uint64_t now = Now();
    const bool interest = now - fInterest.load() < cInterestMs;
    if (!Publish()) {
        ArmLoopTimer(cRetryMs);
        return;
    }
    if (interest || !fLoopJobs.empty()) {
        ArmLoopTimer(cStatePollMs);
    }
}

void WebServer::RunOnLoop(Request& request)
{
    WebResponse& response = request.fResponse;
    const auto work = std::move(response.fOnLoop);
    response.fOnLoop = nullptr;
    if (!fParts.fCommands && request.fRequest.fMethod == "POST") {
        response.SetError(503, "drivehost is not ready yet");
    } else {
        work(response);
    }
    if (response.fWork) {
        std::unique_ptr<ChildJob> job(new ChildJob(*this, fEvents, request, true));
        if (fLoopJobs.size() < cMaxJobs && job->Start(ChildJob::eFork)) {
            fLoopJobs.push_back(std::move(job));
            return;
        }
        response.RunWorkInline();
    }
    fLoopDone.push_back(&request);
}

bool WebServer::Publish()
{
    // Counted before the state is read: a change indicated from here on makes it out of date.
    const uint64_t changes = fTrace->GetChanges();
    std::string state = fApi->StateText();
    const bool changed = state != fLoopState;
    std::shared_ptr<const std::string> text;
    if (changed) {
        text = std::make_shared<const std::string>(state);
    }
    const bool answers = !fLoopDone.empty();
    {
        std::unique_lock<std::mutex> lock(fMutex, std::try_to_lock);
        if (!lock) {
            return false;
        }
        if (changed) {
            fPublished = text;
            fPublishedVersion = ++fLoopStateVersion;
        }
        fPublishedAt = Now();
        fPublishedChanges = changes;
        fChanged = false;
        fToHttp.insert(fToHttp.end(), fLoopDone.begin(), fLoopDone.end());
    }
    fLoopDone.clear();
    if (changed) {
        fLoopState.swap(state);
    }
    if (changed || answers) {
        WakeHttp();
    }
    return true;
}

void WebServer::ArmLoopTimer(uint64_t ms)
{
    if (ms == cRetryMs) {
        if (fRetryPending) {
            return;
        }
        fRetryPending = true;
    } else if (fLoopTimerArmed) {
        return;
    }
    fLoopTimerArmed = true;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    when.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    timerfd_settime(fLoopTimer, 0, &when, nullptr);
}
