// Garbage HTTP requests for the web interface, after the HTTP library's own
// parsing: the input is "METHOD PATH[?QUERY]", header lines, an empty line and
// the body. They go through the routing, the admission checks, the JSON
// decoding, the path resolution inside a scratch library (with a link out of
// it) and the actions; an "@" as the whole value of X-CSRF-Token or Cookie
// stands for the session's real one, so the actions are reached too.
#include "FuzzSession.h"
#include "ScratchTree.h"
#include "support/CairoStatics.h"

#include "web/LibraryPath.h"
#include "commands/CommandTable.h"
#include "web/TableCommands.h"
#include "web/WebAccess.h"
#include "web/WebApi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Setup {
    std::string fRoot;
    std::string fLibraryDir;
    RCPtr<DeviceManager> fManager;
    RCPtr<CommandTable> fTable;
    std::unique_ptr<TableCommands> fCommands;
    LibraryPath fLibrary;
    WebAccess fAccess;
    WebApi::Parts fParts;
    std::unique_ptr<WebApi> fApi;

    Setup()
    {
        fRoot = ScratchTree::Root("web");
        fLibraryDir = fRoot + "/library";
        // The drive table needs a bus; nobody listens on this loopback port.
        fManager = new DeviceManager("netsio:127.0.0.1:9");
        fTable = new CommandTable(fManager.GetRawPointer(), nullptr);
        fCommands.reset(new TableCommands(fTable.GetRawPointer()));
    }

    // A fresh library for every input: an image, a folder, a link out.
    void Reset()
    {
        fManager->UnloadDiskImage(0);
        ScratchTree::Empty(fRoot);
        mkdir(fLibraryDir.c_str(), 0755);
        mkdir((fLibraryDir + "/sub").c_str(), 0755);
        mkdir((fRoot + "/outside").c_str(), 0755);
        mkdir((fRoot + "/staging").c_str(), 0700);
        std::string image(16 + 720 * 128, '\0');
        const char header[6] = {char(0x96), 0x02, char(0x80), 0x16, char(0x80), 0x00};
        image.replace(0, 6, header, 6);
        ScratchTree::WriteBytes(fLibraryDir + "/a.atr", image.data(), image.size());
        ScratchTree::WriteBytes(fRoot + "/outside/b.atr", image.data(), image.size());
        symlink("../outside", (fLibraryDir + "/out").c_str());
        std::string error;
        fLibrary.SetRoot(fLibraryDir.c_str(), error);
        fParts.fManager = fManager.GetRawPointer();
        fParts.fCommands = fCommands.get();
        fParts.fLibrary = &fLibrary;
        fParts.fAccess = &fAccess;
        fParts.fStagingDir = fRoot + "/staging";
        fApi.reset(new WebApi(fParts));
    }
};

std::string NextLine(const std::string& text, size_t& at)
{
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSession::InstallSilentTracer();
    static Setup* setup = new Setup;
    setup->Reset();
    if (size > 256 * 1024) {
        size = 256 * 1024;
    }
    const std::string input(reinterpret_cast<const char*>(data), size);

    WebAccess::Session& session = setup->fAccess.CreateSession(1);
    WebRequest request;
    request.fPort = 8080;
    request.fNow = 1;
    request.fHeaders["host"] = "127.0.0.1:8080";
    size_t at = 0;
    const std::string first = NextLine(input, at);
    const size_t blank = first.find(' ');
    request.fMethod = first.substr(0, blank);
    std::string target = blank == std::string::npos ? std::string() : first.substr(blank + 1);
    const size_t question = target.find('?');
    if (question != std::string::npos) {
        const std::string query = target.substr(question + 1);
        target.resize(question);
        const size_t equals = query.find('=');
        request.fQuery[query.substr(0, equals)] = equals == std::string::npos ? "" : query.substr(equals + 1);
    }
    request.fPath = target;
    for (std::string line = NextLine(input, at); !line.empty() && at <= input.size(); line = NextLine(input, at)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            break;
        }
        std::string name = line.substr(0, colon);
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') {
            value.erase(0, 1);
        }
        if (value == "@" && name == "x-csrf-token") {
            value = session.fToken;
        } else if (value == "@" && name == "cookie") {
            value = WebAccess::CookieFor(session).substr(0, WebAccess::CookieFor(session).find(';'));
        }
        request.fHeaders[name] = value;
        if (at >= input.size()) {
            break;
        }
    }
    const std::string body = at < input.size() ? input.substr(at) : std::string();

    WebResponse response;
    if (request.fMethod == "PUT") {
        WebApi::Upload upload;
        if (setup->fApi->BeginUpload(request, upload, response) &&
            setup->fApi->AddUploadData(upload, body.data(), body.size(), response)) {
            setup->fApi->FinishUpload(upload, response);
            response.RunWorkInline();
        }
        setup->fApi->AbandonUpload(upload);
    } else {
        request.fBody = body.size() > WebApi::cMaxBodyLength ? body.substr(0, WebApi::cMaxBodyLength) : body;
        setup->fApi->Handle(request, response);
        response.RunWorkInline();
    }
    if (response.fFile >= 0) {
        close(response.fFile);
    }
    // A printer installed by the input goes with it (a model's document is
    // written then). cairo and fontconfig keep font caches where the leak
    // checker sees no pointer to them, so they are handed back with it.
    if (setup->fManager->DeviceInUse(DeviceManager::ePrinter)) {
        setup->fManager->RemovePrinterHandler();
        cairo_debug_reset_static_data();
        FcFini();
    }
    // Every answer is a status of its kind; an error always says why in JSON.
    if (response.fStatus < 200 || response.fStatus > 599) {
        std::abort();
    }
    return 0;
}
