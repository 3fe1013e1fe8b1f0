#include "web/WebApi.h"

#include "core/SIOTracer.h"
#include "core/TailBuffer.h"
#include "core/Version.h"
#include "devices/DeviceManager.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "image/AtxCodec.h"
#include "image/DCMCodec.h"
#include "image/DiskImage.h"
#include "image/FileReplacer.h"
#include "image/ImageFileName.h"
#include "printer/PrinterModels.h"
#include "sio/AutoSavePolicy.h"
#include "sio/SIOWrapper.h"
#include "web/WebAssets.h"
#include "web/WebCommands.h"
#include "web/WebTraceSink.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

using nlohmann::json;

namespace {

// Depth and folders visited by one search: a huge tree costs a bounded time.
constexpr unsigned cMaxSearchDepth = 8;
constexpr unsigned cMaxSearchFolders = 500;

bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t length = std::strlen(suffix);
    if (text.size() < length) {
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - length + i])) != suffix[i]) {
            return false;
        }
    }
    return true;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name fit for Content-Disposition: printable, no quote or backslash.
std::string SafeFileName(const std::string& name)
{
    std::string safe;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        safe += u < 0x20 || u >= 0x7f || c == '"' || c == '\\' || c == '/' ? '_' : c;
    }
    return safe.empty() ? std::string("image") : safe;
}

// The content type of a printer model's page document (by its extension, as
// the models pick their format); null for text.
const char* DocumentType(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return nullptr;
    }
    const std::string extension = path.substr(dot + 1);
    if (strcasecmp(extension.c_str(), "pdf") == 0) {
        return "application/pdf";
    }
    if (strcasecmp(extension.c_str(), "svg") == 0) {
        return "image/svg+xml";
    }
    return nullptr;
}

// The drive's density as the screen names it.
std::string DensityName(unsigned sectors, unsigned sectorLength)
{
    if (sectorLength == 128 && sectors == 720) return "SD";
    if (sectorLength == 128 && sectors == 1040) return "ED";
    if (sectorLength == 256 && sectors == 720) return "DD";
    return std::to_string(sectors) + (sectorLength == 256 ? "D" : "S");
}

// A density argument of cr and lv: s, e, d, S, D, or a number and s or d.
bool IsDensity(const std::string& text, bool allowCount)
{
    if (text.size() == 1) {
        return std::strchr("sedSD", text[0]) != nullptr;
    }
    if (!allowCount || text.size() < 2 || text.size() > 6) {
        return false;
    }
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    const char last = text.back();
    return last == 's' || last == 'd' || last == 'S' || last == 'D';
}

std::string Quote(const std::string& path) { return "\"" + path + "\""; }

// The status for a failed command: a refusal to replace a file is a conflict.
unsigned FailureStatus(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (line.compare(0, 11, "file exists") == 0) {
            return 409;
        }
        if (line.find("host access is switched off") != std::string::npos) {
            return 403;
        }
    }
    return 400;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text.empty() ? std::string("command failed") : text;
}

json PathOrNull(const LibraryPath& library, const char* host)
{
    std::string relative;
    if (host && library.MakeRelative(host, relative)) {
        return relative;
    }
    return nullptr;
}

} // namespace

const char* WebRequest::Header(const char* name) const
{
    const auto found = fHeaders.find(name);
    return found == fHeaders.end() ? nullptr : found->second.c_str();
}

const char* WebRequest::Query(const char* name) const
{
    const auto found = fQuery.find(name);
    return found == fQuery.end() ? nullptr : found->second.c_str();
}

void WebResponse::RunWorkInline()
{
    if (fOnLoop) {
        const auto work = std::move(fOnLoop);
        fOnLoop = nullptr;
        work(*this);
    }
    if (fWork) {
        const int result = fWork();
        fWork = nullptr;
        const auto finish = std::move(fFinish);
        fFinish = nullptr;
        finish(result, *this);
    }
}

void WebResponse::SetError(unsigned status, const std::string& message)
{
    SetJson(json{{"error", message}}, status);
}

void WebResponse::SetJson(const json& value, unsigned status)
{
    fStatus = status;
    fType = "application/json";
    // Host names may hold bytes that are not UTF-8: replaced, never an exception.
    fBody = value.dump(-1, ' ', false, json::error_handler_t::replace);
}

WebApi::WebApi(const Parts& parts) : fParts(parts) {}

WebApi::~WebApi() = default;

void WebApi::OnLoop(WebResponse& response, std::function<void(WebResponse&)> work)
{
    response.fOnLoop = [work](WebResponse& answer) {
        try {
            work(answer);
        } catch (const json::exception&) {
            answer.SetError(400, "a field of the request has the wrong type");
        }
    };
}

void WebApi::Note(int kind, const std::string& text) const
{
    if (fParts.fNote) {
        fParts.fNote(kind, text);
    } else {
        SIOTracer::GetInstance()->TraceMessage(kind, "%s", text.c_str());
    }
}

int WebApi::CurrentTraceLevel()
{
    const unsigned mask = SIOTracer::GetInstance()->GetCombinedMask();
    if (mask & SIOTracer::eTraceDataBlocks) return 3;
    if (mask & SIOTracer::eTraceCommands) return 2;
    if (mask & SIOTracer::eTraceSummary) return 1;
    return 0;
}

uint64_t WebApi::UploadLimit(const std::string& name)
{
    if (!IsWritableImageFileName(name.c_str())) {
        return 0;
    }
    std::string bare = name;
    if (EndsWithNoCase(bare, ".gz")) {
        bare.resize(bare.size() - 3);
    }
    // A compressed file of random data is a little larger than the data.
    const uint64_t slack = EndsWithNoCase(name, ".gz") ? 64 * 1024 : 0;
    if (EndsWithNoCase(bare, ".dcm")) return DCMCodec::cMaxFileLength + slack;
    if (EndsWithNoCase(bare, ".atx")) return AtxCodec::cMaxFileLength + slack;
    if (EndsWithNoCase(bare, ".atp")) return AtpImage::cMaxFileLength + slack;
    return AtrMemoryImage::cMaxFileLength + slack;
}

json WebApi::State() const
{
    DeviceManager* manager = fParts.fManager;
    const LibraryPath& library = *fParts.fLibrary;
    json drives = json::array();
    for (int drive = DeviceManager::eMinDriveNumber; drive <= DeviceManager::eMaxDriveNumber; drive++) {
        json entry{{"drive", drive}};
        RCPtr<const DiskImage> image =
            manager->DeviceInUse(drive) ? manager->GetConstDiskImage(drive) : RCPtr<const DiskImage>();
        if (image.IsNull()) {
            entry["loaded"] = false;
            drives.push_back(entry);
            continue;
        }
        const char* file = image->GetFileName();
        const bool isVirtual = image->IsVirtualImage();
        entry["loaded"] = true;
        entry["kind"] = isVirtual ? "virtual" : image->IsAtpImage() ? "timed" : "sector";
        entry["file"] = file ? json(file) : json(nullptr);
        entry["path"] = isVirtual ? json(nullptr) : PathOrNull(library, file);
        entry["directory"] = isVirtual ? PathOrNull(library, file) : json(nullptr);
        entry["sectors"] = image->GetNumberOfSectors();
        entry["sectorLength"] = image->GetDefaultSectorLength();
        entry["density"] = DensityName(image->GetNumberOfSectors(), image->GetDefaultSectorLength());
        entry["protected"] = image->IsWriteProtected();
        entry["changed"] = !isVirtual && image->IsChanged();
        drives.push_back(entry);
    }

    json printer{{"installed", manager->DeviceInUse(DeviceManager::ePrinter)}};
    if (printer["installed"].get<bool>()) {
        static const char* const cConversion[] = {"raw", "LF", "CR", "CR+LF"};
        static const char* const cStatus[] = {"idle", "printing", "error"};
        const int conversion = manager->GetPrinterEOLConversion();
        const int status = manager->GetPrinterRunningStatus();
        const char* target = manager->GetPrinterFilename();
        const char* model = manager->GetPrinterModelName();
        const char* document = model ? manager->GetPrinterDocumentName() : nullptr;
        const char* type = document ? DocumentType(document) : nullptr;
        printer["eol"] = conversion >= 0 && conversion <= 3 ? cConversion[conversion] : "?";
        printer["status"] = status >= 0 && status <= 2 ? cStatus[status] : "?";
        printer["target"] = target ? json(target) : json(nullptr);
        printer["model"] = model ? json(model) : json(nullptr);
        printer["document"] = document ? json(document) : json(nullptr);
        printer["documentType"] = type ? json(type) : json(nullptr);
    }

    SIOBusState bus;
    manager->GetSIOWrapper()->DescribeBus(bus);
    static const char* const cKind[] = {"kernel", "netsio", "serial"};
    json busEntry{{"kind", bus.fKind >= 0 && bus.fKind <= 2 ? cKind[bus.fKind] : "?"},
                  {"device", std::string(bus.fName, strnlen(bus.fName, sizeof(bus.fName)))},
                  {"lastRate", bus.fLastFrameBaudrate},
                  {"secondServer", bus.fSecondServer}};
    busEntry["connected"] = bus.fLink == SIOBusState::eLinkUnknown ? json(nullptr) : json(bus.fLink == SIOBusState::eLinkUp);

    static const char* const cSpeed[] = {"low", "high", "high/pause"};
    const int speed = manager->GetHighSpeedMode();
    json settings{{"speed", speed},
                  {"speedName", speed >= 0 && speed <= 2 ? cSpeed[speed] : "?"},
                  {"xf551", manager->GetXF551Mode()},
                  {"traceLevel", CurrentTraceLevel()}};
    settings["autosave"] = fParts.fAutoSave ? json(fParts.fAutoSave->IsAutoSaveOn()) : json(nullptr);

    return json{{"version", MORVANIX_VERSION}, {"drives", drives}, {"printer", printer},
                {"bus", busEntry}, {"settings", settings}};
}

std::string WebApi::StateText() const
{
    return State().dump(-1, ' ', false, json::error_handler_t::replace);
}

bool WebApi::Admit(const WebRequest& request, const WebRoute& route, WebResponse& response,
                   WebAccess::Session*& session)
{
    WebAccess& access = *fParts.fAccess;
    if (!access.HostAllowed(request.Header("host"), request.fLocalAddress, request.fPort, request.fLoopback)) {
        response.SetError(403, "this server does not answer to that host name");
        return false;
    }
    if (!access.OriginAllowed(request.Header("origin"), request.fLocalAddress, request.fPort, request.fLoopback)) {
        response.SetError(403, "requests from other sites are refused");
        return false;
    }
    session = access.FindSession(request.Header("cookie"), request.fNow);
    if (route.fKind == WebRoute::ePage || route.fKind == WebRoute::eSession) {
        return true;
    }
    if (route.IsStateChanging()) {
        if (!session) {
            response.SetError(403, "no session: GET /api/session first");
            return false;
        }
        if (!WebAccess::TokenMatches(*session, request.Header("x-csrf-token"))) {
            response.SetError(403, "missing or wrong X-CSRF-Token");
            return false;
        }
    }
    if (route.fKind == WebRoute::eLogin || route.fKind == WebRoute::eLogout) {
        return true;
    }
    if (access.NeedsPassword() && !access.MayUse(session)) {
        response.SetError(401, "login required");
        return false;
    }
    return true;
}

void WebApi::Handle(const WebRequest& request, WebResponse& response)
{
    const WebRoute route = WebRoute::Parse(request.fMethod.c_str(), request.fPath.c_str());
    if (route.fKind == WebRoute::eNotFound) {
        response.SetError(404, "no such endpoint");
        return;
    }
    if (route.fKind == WebRoute::eMethodNotAllowed) {
        response.SetError(405, "method not allowed here");
        return;
    }
    WebAccess::Session* session = nullptr;
    if (!Admit(request, route, response, session)) {
        return;
    }
    json body = json::object();
    if (!request.fBody.empty() && route.fKind != WebRoute::eLibraryPut) {
        body = json::parse(request.fBody, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            response.SetError(400, "the request body is not a JSON object");
            return;
        }
    }
    try {
        switch (route.fKind) {
        case WebRoute::ePage:
            Page(route.fPath, response);
            break;
        case WebRoute::eState:
            response.fType = "application/json";
            if (!fParts.fPublishedState || !fParts.fPublishedState(response.fBody)) {
                OnLoop(response, [this](WebResponse& answer) { answer.fBody = StateText(); });
            }
            break;
        case WebRoute::eEvents:
            response.fStartEvents = true;
            break;
        case WebRoute::eSession:
            Session(request, session, response);
            break;
        case WebRoute::eLogin:
            if (!body.contains("password") || !body["password"].is_string()) {
                response.SetError(400, "login needs {\"password\": ...}");
                break;
            }
            Login(request, *session, response);
            break;
        case WebRoute::eLogout:
            fParts.fAccess->EndSession(*session);
            response.SetJson(json{{"ok", true}});
            break;
        case WebRoute::eDriveAction:
            OnLoop(response, [this, route, body](WebResponse& answer) { DriveAction(route, body, answer); });
            break;
        case WebRoute::eExchange:
            OnLoop(response, [this, route](WebResponse& answer) {
                RunCommand("xc " + std::to_string(route.fDrive) + " " + std::to_string(route.fDrive2), answer);
            });
            break;
        case WebRoute::eSaveChanged:
            OnLoop(response, [this](WebResponse& answer) { RunCommand("wc", answer); });
            break;
        case WebRoute::eSettings:
            OnLoop(response, [this, body](WebResponse& answer) { Settings(body, answer); });
            break;
        case WebRoute::eDriveImage:
            OnLoop(response, [this, route](WebResponse& answer) { DriveImage(route.fDrive, answer); });
            break;
        case WebRoute::eLibraryGet:
            LibraryGet(request, route.fPath, response);
            break;
        case WebRoute::eLibraryDelete:
            LibraryDelete(route.fPath, response);
            break;
        case WebRoute::eLibraryPut:
            // The transport hands uploads to BeginUpload; a body here came another way.
            response.SetError(400, "upload through PUT with the file as the body");
            break;
        case WebRoute::ePrinterOutput: {
            const bool all = request.Query("all") != nullptr;
            OnLoop(response, [this, all](WebResponse& answer) { PrinterOutput(all, answer); });
            break;
        }
        case WebRoute::ePrinterClear:
            OnLoop(response, [this](WebResponse& answer) { PrinterClear(answer); });
            break;
        case WebRoute::ePrinterInstall:
            OnLoop(response, [this, body](WebResponse& answer) { PrinterInstall(body, answer); });
            break;
        case WebRoute::ePrinterRemove:
            OnLoop(response, [this](WebResponse& answer) { PrinterRemove(answer); });
            break;
        default:
            response.SetError(404, "no such endpoint");
            break;
        }
    } catch (const json::exception&) {
        // A field of the wrong type (get<> on a string where a bool belongs).
        response.SetError(400, "a field of the request has the wrong type");
    }
}

void WebApi::Page(const std::string& name, WebResponse& response)
{
    const WebAsset* asset = FindWebAsset(name.c_str());
    if (!asset) {
        response.SetError(404, "no such file");
        return;
    }
    response.fType = asset->fType;
    response.fBody.assign(reinterpret_cast<const char*>(asset->fData), asset->fSize);
}

bool WebApi::PrinterFile(std::string& path, const TailBuffer*& sent, WebResponse& response)
{
    DeviceManager* manager = fParts.fManager;
    const char* target = manager->DeviceInUse(DeviceManager::ePrinter) ? manager->GetPrinterFilename() : nullptr;
    if (!target) {
        response.SetError(404, "no printer installed");
        return false;
    }
    sent = manager->GetPrinterCommandOutput();
    if (sent) {
        // Kept as it went out; a flush here would end the command's job early.
        path = target;
    } else {
        // Buffered lines go out first, as "pr f" does it.
        std::vector<std::string> lines;
        fParts.fCommands->Run("pr", "f", lines);
        // A model writes each job to a document of its own: only the current one is shown.
        const char* document = manager->GetPrinterModelName() ? manager->GetPrinterDocumentName() : nullptr;
        path = document ? document : target;
    }
    if (path != fPrinterFile) {
        fPrinterFile = path;
        fPrinterCleared = 0;
    }
    return true;
}

void WebApi::PrinterOutput(bool all, WebResponse& response)
{
    std::string path;
    const TailBuffer* sent = nullptr;
    if (!PrinterFile(path, sent, response)) {
        return;
    }
    if (sent) {
        if (all) {
            response.fType = "application/octet-stream";
            response.fBody = sent->CopyFrom(0);
            response.fHeaders.emplace_back("Content-Disposition", "attachment; filename=\"printer-output.txt\"");
            return;
        }
        // A printer installed anew with the same command counts from zero again.
        response.fType = "text/plain; charset=utf-8";
        response.fBody = sent->CopyFrom(fPrinterCleared <= sent->GetTotal() ? fPrinterCleared : 0);
        return;
    }
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (file >= 0) {
            close(file);
        }
        response.SetError(404, "cannot read the printer's file");
        return;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // A page document is only whole as it is: it is always served entire.
    const char* type = DocumentType(path);
    if (type) {
        response.fFile = file;
        response.fFileSize = size;
        response.fType = type;
        response.fFramable = true;
        response.fHeaders.emplace_back("Content-Disposition", std::string(all ? "attachment" : "inline") +
                                                                  "; filename=\"" + SafeFileName(BaseName(path)) + "\"");
        return;
    }
    if (all) {
        response.fFile = file;
        response.fFileSize = size;
        response.fType = "application/octet-stream";
        response.fHeaders.emplace_back("Content-Disposition", "attachment; filename=\"" + SafeFileName(BaseName(path)) + "\"");
        return;
    }
    // A file that shrank was started anew: everything in it is new.
    uint64_t start = fPrinterCleared <= size ? fPrinterCleared : 0;
    if (size - start > cMaxPrinterView) {
        start = size - cMaxPrinterView;
    }
    std::string text(static_cast<size_t>(size - start), '\0');
    const ssize_t count = pread(file, &text[0], text.size(), static_cast<off_t>(start));
    close(file);
    text.resize(count > 0 ? static_cast<size_t>(count) : 0);
    response.fType = "text/plain; charset=utf-8";
    response.fBody = text;
}

void WebApi::PrinterClear(WebResponse& response)
{
    std::string path;
    const TailBuffer* sent = nullptr;
    if (!PrinterFile(path, sent, response)) {
        return;
    }
    // The file stays as it is (the printer writes on into it); the view starts here.
    struct stat info;
    if (sent) {
        fPrinterCleared = sent->GetTotal();
    } else {
        fPrinterCleared = stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }
    response.SetJson(json{{"ok", true}});
}

namespace {

// The document extensions a printer model writes, without their dots.
std::vector<std::string> ModelFormats(PrinterModels::EModel model)
{
    std::vector<std::string> formats;
    for (const char* extension : {".pdf", ".svg", ".txt"}) {
        if (PrinterModels::Writes(model, extension)) {
            formats.emplace_back(extension + 1);
        }
    }
    return formats;
}

// The printer models for the page to choose from.
json PrinterModelList()
{
    json models = json::array();
    for (int i = 0; i < PrinterModels::eModelCount; i++) {
        const auto model = static_cast<PrinterModels::EModel>(i);
        models.push_back(json{{"name", PrinterModels::GetModelName(model)}, {"formats", ModelFormats(model)}});
    }
    return models;
}

} // namespace

void WebApi::PrinterInstall(const json& body, WebResponse& response)
{
    static const char* const cUsage =
        "install needs {\"path\": P} with {\"model\": M} or {\"eol\": \"raw\"|\"LF\"|\"CR\"|\"CR+LF\"}";
    if (!body.contains("path") || !body["path"].is_string()) {
        response.SetError(400, cUsage);
        return;
    }
    const std::string path = body["path"].get<std::string>();
    // "|command" would have this host run a command for the web: only a file is named from here.
    const size_t first = path.find_first_not_of(' ');
    if (first != std::string::npos && path[first] == '|') {
        response.SetError(400, "the web installs no print command (\"|...\"): name an output file in the library");
        return;
    }
    const bool hasModel = body.contains("model");
    if (hasModel == body.contains("eol")) {
        response.SetError(400, cUsage);
        return;
    }
    // The printer as "pr 1" names it: a model, or an end-of-line conversion letter.
    std::string kind;
    if (hasModel) {
        const std::string name = body["model"].get<std::string>();
        PrinterModels::EModel model;
        if (!PrinterModels::ParseModel(name.c_str(), model)) {
            response.SetError(400, "unknown printer model " + Quote(name) + ": " + PrinterModels::GetModelChoices());
            return;
        }
        if (!PrinterModels::Writes(model, PrinterModels::DocumentExtension(path))) {
            std::string wanted;
            for (const std::string& format : ModelFormats(model)) {
                wanted += (wanted.empty() ? "." : " or .") + format;
            }
            response.SetError(400, std::string("printer model ") + PrinterModels::GetModelName(model) + " writes " +
                                       wanted + " documents, not " + Quote(path));
            return;
        }
        kind = PrinterModels::GetModelName(model);
    } else {
        const std::string eol = body["eol"].get<std::string>();
        static const char* const cConversions[][2] = {{"raw", "r"}, {"LF", "l"}, {"CR", "c"}, {"CR+LF", "b"}};
        for (const auto& conversion : cConversions) {
            if (strcasecmp(eol.c_str(), conversion[0]) == 0) {
                kind = conversion[1];
            }
        }
        if (kind.empty()) {
            response.SetError(400, "unknown end of line " + Quote(eol) + ": raw, LF, CR or CR+LF");
            return;
        }
    }
    if (fParts.fManager->DeviceInUse(DeviceManager::ePrinter)) {
        response.SetError(409, "a printer is installed: remove it first");
        return;
    }
    std::string absolute;
    if (!ResolveNew(path, absolute, response)) {
        return;
    }
    // The printer starts its file anew: an existing one goes only when asked.
    struct stat info;
    if (lstat(absolute.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            response.SetError(409, "a folder of that name exists: " + Quote(path));
            return;
        }
        if (!body.value("overwrite", false)) {
            response.SetError(409, "file exists - install with \"overwrite\": true to replace it");
            return;
        }
    }
    fPrinterFile.clear();
    RunCommand("pr 1 " + kind + " " + absolute, response);
}

void WebApi::PrinterRemove(WebResponse& response)
{
    fPrinterFile.clear();
    RunCommand("pr 0", response);
}

void WebApi::Session(const WebRequest& request, WebAccess::Session* session, WebResponse& response)
{
    if (!session) {
        session = &fParts.fAccess->CreateSession(request.fNow);
        response.fHeaders.emplace_back("Set-Cookie", WebAccess::CookieFor(*session));
    }
    response.SetJson(json{{"csrf", session->fToken},
                          {"passwordRequired", fParts.fAccess->NeedsPassword()},
                          {"authenticated", fParts.fAccess->MayUse(session)},
                          {"library", fParts.fLibrary->GetRoot()},
                          {"printerModels", PrinterModelList()},
                          {"version", MORVANIX_VERSION}});
}

namespace {

void LoginAnswer(WebAccess& access, WebAccess::ELogin result, WebAccess::Session* session, uint64_t now,
                 WebResponse& response, const std::function<void(int, const std::string&)>& note)
{
    switch (result) {
    case WebAccess::eLoginOK:
        response.SetJson(json{{"ok", true}, {"csrf", session ? session->fToken : std::string()}});
        break;
    case WebAccess::eLoginWrong:
        note(SIOTracer::eWarning, "web: failed login");
        response.SetError(401, "wrong password");
        break;
    case WebAccess::eLoginTooSoon: {
        const uint64_t wait = access.LoginDelay(now);
        response.SetError(429, "too many failed logins: try again later");
        response.fHeaders.emplace_back("Retry-After", std::to_string(wait > 0 ? (wait + 999) / 1000 : 1));
        break;
    }
    }
}

} // namespace

void WebApi::Login(const WebRequest& request, WebAccess::Session& session, WebResponse& response)
{
    WebAccess& access = *fParts.fAccess;
    const std::string password = json::parse(request.fBody)["password"].get<std::string>();
    const uint64_t now = request.fNow;
    const std::function<void(int, const std::string&)> note = [this](int kind, const std::string& text) {
        Note(kind, text);
    };
    if (!access.IsSlowToCheck()) {
        LoginAnswer(access, access.Login(session, password, now), &session, now, response, note);
        return;
    }
    if (access.StartLogin(now) == WebAccess::eLoginTooSoon) {
        LoginAnswer(access, WebAccess::eLoginTooSoon, &session, now, response, note);
        return;
    }
    // The hash is checked by the answer's work; the session is looked up
    // again afterwards, as it may have given way meanwhile.
    const std::string id = session.fId;
    WebAccess* accessPointer = &access;
    response.fWork = [accessPointer, password] { return accessPointer->CheckPassword(password) ? 1 : 0; };
    response.fFinish = [accessPointer, id, now, note](int result, WebResponse& answer) {
        WebAccess::Session* found = accessPointer->FindSessionById(id);
        LoginAnswer(*accessPointer, accessPointer->EndLogin(found, result == 1, now), found, now, answer, note);
    };
}

namespace {

// The answer for a path that did not resolve; true when it did.
bool Resolved(LibraryPath::EResult result, const char* missing, const std::string& relative, WebResponse& response)
{
    switch (result) {
    case LibraryPath::eOK:
        return true;
    case LibraryPath::eInvalid:
        response.SetError(400, "not a path inside the library: " + Quote(relative));
        return false;
    case LibraryPath::eNotFound:
        response.SetError(404, std::string(missing) + Quote(relative));
        return false;
    case LibraryPath::eOutside:
        response.SetError(403, "the path leads out of the library: " + Quote(relative));
        return false;
    }
    return false;
}

} // namespace

bool WebApi::ResolveExisting(const std::string& relative, std::string& absolute, WebResponse& response) const
{
    return Resolved(fParts.fLibrary->ResolveExisting(relative, absolute), "no such file in the library: ", relative,
                    response);
}

bool WebApi::ResolveNew(const std::string& relative, std::string& absolute, WebResponse& response) const
{
    return Resolved(fParts.fLibrary->ResolveNew(relative, absolute), "no such folder in the library: ", relative,
                    response);
}

void WebApi::RunCommand(const std::string& line, WebResponse& response)
{
    std::vector<std::string> lines;
    const size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    const bool ok = fParts.fCommands->Run(name.c_str(), blank == std::string::npos ? std::string() : line.substr(blank + 1), lines);
    SIOTracer::GetInstance()->TraceString(SIOTracer::eTraceSummary | SIOTracer::eTraceCommands,
                                          "web command \"%s\": %s", line.c_str(), ok ? "OK" : "ERROR");
    if (!ok) {
        response.SetError(FailureStatus(lines), JoinLines(lines));
        return;
    }
    response.SetJson(json{{"ok", true}, {"result", lines}, {"state", State()}});
}

void WebApi::DriveAction(const WebRoute& route, const json& body, WebResponse& response)
{
    const std::string drive = std::to_string(route.fDrive);
    std::string absolute;
    switch (route.fAction) {
    case WebRoute::eLoad: {
        if (!body.contains("path") || !body["path"].is_string()) {
            response.SetError(400, "load needs {\"path\": ...}");
            return;
        }
        const std::string path = body["path"].get<std::string>();
        if (!ResolveExisting(path, absolute, response)) {
            return;
        }
        struct stat info;
        if (stat(absolute.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !IsWritableImageFileName(absolute.c_str())) {
            response.SetError(400, "not a disk image: " + Quote(path));
            return;
        }
        RunCommand("lo " + drive + " " + absolute, response);
        return;
    }
    case WebRoute::eUnload:
        RunCommand("un " + drive, response);
        return;
    case WebRoute::eProtect:
        if (!body.contains("on") || !body["on"].is_boolean()) {
            response.SetError(400, "protect needs {\"on\": true|false}");
            return;
        }
        RunCommand("wp " + drive + (body["on"].get<bool>() ? " 1" : " 0"), response);
        return;
    case WebRoute::eSave: {
        if (!body.contains("path") || body["path"].is_null()) {
            RunCommand("wr " + drive, response);
            return;
        }
        if (!body["path"].is_string()) {
            response.SetError(400, "save: \"path\" must be a string");
            return;
        }
        const std::string path = body["path"].get<std::string>();
        if (!ResolveNew(path, absolute, response)) {
            return;
        }
        if (!IsWritableImageFileName(absolute.c_str())) {
            response.SetError(400, "save: the name needs an image extension (atr, xfd, dcm, di, atp, atx, .gz)");
            return;
        }
        const bool overwrite = body.value("overwrite", false);
        RunCommand("wr " + drive + (overwrite ? " -o " : " ") + absolute, response);
        return;
    }
    case WebRoute::eCreate: {
        const std::string density = body.value("density", std::string());
        if (!IsDensity(density, true)) {
            response.SetError(400, "create needs {\"density\": s|e|d|S|D|<number>s|<number>d}");
            return;
        }
        RunCommand("cr " + drive + " " + density, response);
        return;
    }
    case WebRoute::eVirtual: {
        const std::string density = body.value("density", std::string());
        // A 'v' after the density: the drive carries Vestrix DOS (as lv and -V take it).
        const bool withDos = density.size() >= 2 && density.back() == 'v';
        if (!IsDensity(withDos ? density.substr(0, density.size() - 1) : density, true)) {
            response.SetError(400, "virtual needs {\"density\": s|e|d|S|D|<number>s|<number>d, "
                                   "a 'v' after it for Vestrix DOS, \"dir\": ...}");
            return;
        }
        const std::string dir = body.value("dir", std::string());
        if (!ResolveExisting(dir, absolute, response)) {
            return;
        }
        struct stat info;
        if (stat(absolute.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            response.SetError(400, "not a folder: " + Quote(dir));
            return;
        }
        RunCommand("lv " + drive + " " + density + " " + absolute, response);
        return;
    }
    case WebRoute::eNoAction:
        break;
    }
    response.SetError(404, "no such drive action");
}

void WebApi::Settings(const json& body, WebResponse& response)
{
    // Everything is checked before anything changes.
    const bool hasSpeed = body.contains("speed");
    const bool hasXf = body.contains("xf551");
    const bool hasTrace = body.contains("traceLevel");
    const bool hasAutosave = body.contains("autosave");
    if ((hasSpeed && (!body["speed"].is_number_integer() || body["speed"].get<int>() < 0 || body["speed"].get<int>() > 2)) ||
        (hasXf && !body["xf551"].is_boolean()) ||
        (hasTrace && (!body["traceLevel"].is_number_integer() || body["traceLevel"].get<int>() < 0 ||
                      body["traceLevel"].get<int>() > 3)) ||
        (hasAutosave && !body["autosave"].is_boolean())) {
        response.SetError(400, "settings: speed 0..2, xf551 true|false, traceLevel 0..3, autosave true|false");
        return;
    }
    std::vector<std::string> lines;
    auto run = [&](const std::string& line) {
        std::vector<std::string> result;
        const size_t blank = line.find(' ');
        const bool ok = fParts.fCommands->Run(line.substr(0, blank).c_str(), line.substr(blank + 1), result);
        lines.insert(lines.end(), result.begin(), result.end());
        return ok;
    };
    bool ok = true;
    if (hasSpeed) ok = run("sp " + std::to_string(body["speed"].get<int>())) && ok;
    if (hasXf) ok = run(std::string("xf ") + (body["xf551"].get<bool>() ? "1" : "0")) && ok;
    if (hasAutosave) ok = run(std::string("as ") + (body["autosave"].get<bool>() ? "1" : "0")) && ok;
    if (hasTrace) {
        SIOTracer::GetInstance()->SetServerTraceLevel(body["traceLevel"].get<int>());
    }
    if (!ok) {
        response.SetError(400, JoinLines(lines));
        return;
    }
    response.SetJson(json{{"ok", true}, {"result", lines}, {"state", State()}});
}

void WebApi::DriveImage(int drive, WebResponse& response)
{
    DeviceManager* manager = fParts.fManager;
    RCPtr<const DiskImage> image =
        manager->DeviceInUse(drive) ? manager->GetConstDiskImage(drive) : RCPtr<const DiskImage>();
    if (image.IsNull()) {
        response.SetError(404, "drive is empty");
        return;
    }
    if (fParts.fStagingDir.empty()) {
        response.SetError(503, "no staging folder for downloads");
        return;
    }
    // The image's own name and format; a virtual drive or a nameless image as ATR.
    std::string name = image->GetFileName() && !image->IsVirtualImage() ? BaseName(image->GetFileName()) : "";
    if (name.empty() || !IsWritableImageFileName(name.c_str())) {
        name = "D" + std::to_string(drive) + (image->IsAtpImage() ? ".atp" : ".atr");
    }
    const std::string staging = fParts.fStagingDir + "/download-" + std::to_string(++fStagingCount) + "-" + name;
    // The image as it is now; a child process writes its own copy of it.
    response.fWork = [image, staging] { return image->WriteImageToFile(staging.c_str()) ? 1 : 0; };
    response.fFinish = [staging, name](int result, WebResponse& answer) {
        const int file = result == 1 ? open(staging.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        unlink(staging.c_str());
        struct stat info;
        if (file < 0 || fstat(file, &info) != 0) {
            if (file >= 0) {
                close(file);
            }
            answer.SetError(500, "cannot write the drive's image");
            return;
        }
        answer.fFile = file;
        answer.fFileSize = static_cast<uint64_t>(info.st_size);
        answer.fType = "application/octet-stream";
        answer.fHeaders.emplace_back("Content-Disposition", "attachment; filename=\"" + SafeFileName(name) + "\"");
    };
}

namespace {

json EntryFor(const std::string& relative, const std::string& name, const struct stat& info)
{
    json entry{{"name", name}, {"path", relative.empty() ? name : relative + "/" + name}};
    if (S_ISDIR(info.st_mode)) {
        entry["type"] = "dir";
    } else {
        entry["type"] = "image";
        entry["size"] = static_cast<uint64_t>(info.st_size);
    }
    entry["mtime"] = static_cast<int64_t>(info.st_mtime);
    return entry;
}

// Folders and the images the server loads, hidden names left out.
bool Listed(const std::string& name, const struct stat& info)
{
    return name[0] != '.' && (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && IsWritableImageFileName(name.c_str())));
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

struct Search {
    const LibraryPath* fLibrary;
    std::string fNeedle;
    json fResults = json::array();
    unsigned fFolders = 0;
    bool fTruncated = false;

    void Walk(const std::string& absolute, const std::string& relative, unsigned depth)
    {
        if (depth > cMaxSearchDepth || ++fFolders > cMaxSearchFolders) {
            fTruncated = true;
            return;
        }
        DIR* dir = opendir(absolute.c_str());
        if (!dir) {
            return;
        }
        std::vector<std::pair<std::string, bool>> folders;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info;
            if (name[0] == '.' || fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 || !Listed(name, info)) {
                continue;
            }
            if (Lower(name).find(fNeedle) != std::string::npos) {
                if (fResults.size() >= WebApi::cMaxSearchResults) {
                    fTruncated = true;
                    break;
                }
                fResults.push_back(EntryFor(relative, name, info));
            }
            if (S_ISDIR(info.st_mode)) {
                folders.emplace_back(name, true);
            }
        }
        closedir(dir);
        for (const auto& folder : folders) {
            // A link to a folder is followed only while it stays inside.
            const std::string childRelative = relative.empty() ? folder.first : relative + "/" + folder.first;
            std::string childAbsolute;
            if (fLibrary->ResolveExisting(childRelative, childAbsolute) == LibraryPath::eOK) {
                Walk(childAbsolute, childRelative, depth + 1);
            }
        }
    }
};

} // namespace

void WebApi::LibraryGet(const WebRequest& request, const std::string& rawPath, WebResponse& response)
{
    std::string path = rawPath;
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    std::string absolute;
    if (!ResolveExisting(path, absolute, response)) {
        return;
    }
    struct stat info;
    if (stat(absolute.c_str(), &info) != 0) {
        response.SetError(404, "no such file in the library: " + Quote(path));
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        const char* needle = request.Query("search");
        if (needle && *needle) {
            Search search{fParts.fLibrary, Lower(needle)};
            search.Walk(absolute, path, 0);
            response.SetJson(json{{"path", path}, {"search", needle}, {"entries", search.fResults},
                                  {"truncated", search.fTruncated}});
            return;
        }
        DIR* dir = opendir(absolute.c_str());
        if (!dir) {
            response.SetError(403, "cannot read the folder " + Quote(path));
            return;
        }
        json entries = json::array();
        bool truncated = false;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat child;
            if (name[0] == '.' || fstatat(dirfd(dir), entry->d_name, &child, 0) != 0 || !Listed(name, child)) {
                continue;
            }
            if (entries.size() >= cMaxListing) {
                truncated = true;
                break;
            }
            entries.push_back(EntryFor(path, name, child));
        }
        closedir(dir);
        std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
            if (a["type"] != b["type"]) {
                return a["type"] == "dir";
            }
            return Lower(a["name"].get<std::string>()) < Lower(b["name"].get<std::string>());
        });
        response.SetJson(json{{"path", path}, {"entries", entries}, {"truncated", truncated}});
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        response.SetError(403, "not a regular file: " + Quote(path));
        return;
    }
    const int file = open(absolute.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened;
    if (file < 0 || fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        if (file >= 0) {
            close(file);
        }
        response.SetError(403, "cannot read " + Quote(path));
        return;
    }
    response.fFile = file;
    response.fFileSize = static_cast<uint64_t>(opened.st_size);
    response.fType = "application/octet-stream";
    response.fHeaders.emplace_back("Content-Disposition", "attachment; filename=\"" + SafeFileName(BaseName(path)) + "\"");
}

void WebApi::LibraryDelete(const std::string& path, WebResponse& response)
{
    std::string absolute;
    if (!ResolveNew(path, absolute, response)) {
        return;
    }
    struct stat info;
    if (lstat(absolute.c_str(), &info) != 0) {
        response.SetError(404, "no such file in the library: " + Quote(path));
        return;
    }
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        response.SetError(403, "only files are deleted: " + Quote(path));
        return;
    }
    if (unlink(absolute.c_str()) != 0) {
        response.SetError(403, "cannot delete " + Quote(path) + ": " + std::strerror(errno));
        return;
    }
    Note(SIOTracer::eInfo, "web: deleted \"" + absolute + "\"");
    response.SetJson(json{{"ok", true}});
}

bool WebApi::BeginUpload(const WebRequest& request, Upload& upload, WebResponse& response)
{
    const WebRoute route = WebRoute::Parse(request.fMethod.c_str(), request.fPath.c_str());
    WebAccess::Session* session = nullptr;
    if (route.fKind != WebRoute::eLibraryPut) {
        response.SetError(405, "uploads are PUT to /api/library/FILE");
        return false;
    }
    if (!Admit(request, route, response, session)) {
        return false;
    }
    const uint64_t limit = UploadLimit(BaseName(route.fPath));
    if (limit == 0) {
        response.SetError(415, "not an image format the server loads (atr, xfd, dcm, di, atp, atx, also .gz)");
        return false;
    }
    std::string absolute;
    if (!ResolveNew(route.fPath, absolute, response)) {
        return false;
    }
    const char* overwrite = request.Query("overwrite");
    upload.fOverwrite = overwrite && std::strcmp(overwrite, "1") == 0;
    struct stat info;
    if (lstat(absolute.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            response.SetError(409, "a folder of that name exists: " + Quote(route.fPath));
            return false;
        }
        if (!upload.fOverwrite) {
            response.SetError(409, "file exists - upload with ?overwrite=1 to replace it");
            return false;
        }
    }
    const char* length = request.Header("content-length");
    if (length && std::strtoull(length, nullptr, 10) > limit) {
        response.SetError(413, "larger than the largest image of its format");
        return false;
    }
    if (fUploads >= cMaxUploads) {
        response.SetError(429, "too many uploads at once");
        response.fHeaders.emplace_back("Retry-After", "2");
        return false;
    }
    if (fParts.fStagingDir.empty()) {
        response.SetError(503, "no staging folder for uploads");
        return false;
    }
    upload.fTarget = absolute;
    upload.fLimit = limit;
    upload.fStaging = fParts.fStagingDir + "/upload-" + std::to_string(++fStagingCount) + "-" + BaseName(absolute);
    upload.fFile = open(upload.fStaging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (upload.fFile < 0) {
        response.SetError(500, "cannot stage the upload");
        return false;
    }
    upload.fActive = true;
    fUploads++;
    return true;
}

bool WebApi::AddUploadData(Upload& upload, const char* data, size_t length, WebResponse& response)
{
    if (upload.fFailed) {
        return false;
    }
    if (upload.fReceived + length > upload.fLimit) {
        upload.fFailed = true;
        AbandonUpload(upload);
        response.SetError(413, "larger than the largest image of its format");
        return false;
    }
    while (length > 0) {
        const ssize_t written = write(upload.fFile, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            upload.fFailed = true;
            AbandonUpload(upload);
            response.SetError(507, "cannot store the upload");
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
        upload.fReceived += static_cast<uint64_t>(written);
    }
    return true;
}

void WebApi::AbandonUpload(Upload& upload)
{
    if (upload.fFile >= 0) {
        close(upload.fFile);
        upload.fFile = -1;
    }
    if (upload.fActive) {
        upload.fActive = false;
        unlink(upload.fStaging.c_str());
        fUploads--;
    }
}

void WebApi::FinishUpload(Upload& upload, WebResponse& response)
{
    if (!upload.fActive || upload.fFile < 0) {
        response.SetError(400, "upload failed");
        return;
    }
    // Complete: the work reads it by its name.
    close(upload.fFile);
    upload.fFile = -1;
    Upload* pending = &upload;
    response.fWork = [pending] { return static_cast<int>(StoreUploadFile(*pending)); };
    response.fFinish = [this, pending](int result, WebResponse& answer) {
        UploadStored(*pending, result < 0 ? eNotStored : static_cast<EStoreResult>(result), answer);
    };
}

WebApi::EStoreResult WebApi::StoreUploadFile(const Upload& upload)
{
    // Loading it is the format check: what the server cannot load is not stored.
    RCPtr<DiskImage> image = DeviceManager::LoadImage(upload.fStaging.c_str(), true);
    if (image.IsNull()) {
        return eNotAnImage;
    }
    image = nullptr;
    struct stat info;
    if (!upload.fOverwrite && lstat(upload.fTarget.c_str(), &info) == 0) {
        return eExists;
    }
    // Stored the way every save is: complete or not at all.
    FileReplacer replacer(upload.fTarget.c_str());
    bool ok = replacer.Begin();
    const int out = ok ? open(replacer.GetTempName(), O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
    const int in = open(upload.fStaging.c_str(), O_RDONLY | O_CLOEXEC);
    ok = out >= 0 && in >= 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t count = read(in, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ok = false;
        }
        if (count <= 0) {
            break;
        }
        ssize_t done = 0;
        while (ok && done < count) {
            const ssize_t written = write(out, buffer + done, static_cast<size_t>(count - done));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            ok = written > 0;
            done += written > 0 ? written : 0;
        }
    }
    if (in >= 0) {
        close(in);
    }
    if (out >= 0 && close(out) != 0) {
        ok = false;
    }
    return ok && replacer.Commit() ? eStored : eNotStored;
}

int WebApi::StoreUploadMain(int argc, char** argv)
{
    // Only the rights of the user who started the server (a set-user-ID
    // program gets them back on exec), and behind everything else.
    if (setgid(getgid()) != 0 || setuid(getuid()) != 0) {
        return 1;
    }
    setpriority(PRIO_PROCESS, 0, 10);
    if (argc != 5) {
        return 1;
    }
    Upload upload;
    upload.fStaging = argv[2];
    upload.fTarget = argv[3];
    upload.fOverwrite = std::strcmp(argv[4], "1") == 0;
    const unsigned char result = static_cast<unsigned char>(StoreUploadFile(upload));
    unlink(upload.fStaging.c_str());
    return write(cResultDescriptor, &result, 1) == 1 ? 0 : 1;
}

void WebApi::UploadStored(Upload& upload, EStoreResult result, WebResponse& response)
{
    const uint64_t size = upload.fReceived;
    AbandonUpload(upload);
    switch (result) {
    case eStored:
        break;
    case eNotAnImage:
        response.SetError(415, "not a valid image of its format");
        return;
    case eExists:
        response.SetError(409, "file exists - upload with ?overwrite=1 to replace it");
        return;
    case eNotStored:
    default:
        response.SetError(507, "cannot store the upload");
        return;
    }
    Note(SIOTracer::eInfo, "web: stored upload \"" + upload.fTarget + "\"");
    std::string relative;
    fParts.fLibrary->MakeRelative(upload.fTarget.c_str(), relative);
    response.SetJson(json{{"ok", true}, {"path", relative}, {"size", size}}, 201);
}
