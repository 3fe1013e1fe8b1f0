#include "web/WebRoute.h"

#include <cstring>

namespace {

const char* const cPageFiles[] = {"index.html", "app.js", "style.css"};

struct ActionName {
    const char* fName;
    WebRoute::EAction fAction;
};

const ActionName cActions[] = {
    {"load", WebRoute::eLoad},       {"unload", WebRoute::eUnload}, {"protect", WebRoute::eProtect},
    {"save", WebRoute::eSave},       {"create", WebRoute::eCreate}, {"virtual", WebRoute::eVirtual},
};

// "1" to "8" and nothing else.
int DriveNumber(const std::string& text)
{
    return text.size() == 1 && text[0] >= '1' && text[0] <= '8' ? text[0] - '0' : 0;
}

WebRoute Only(const char* method, const char* wanted, WebRoute::EKind kind)
{
    WebRoute route;
    route.fKind = std::strcmp(method, wanted) == 0 ? kind : WebRoute::eMethodNotAllowed;
    return route;
}

WebRoute Drives(const char* method, const std::string& rest)
{
    WebRoute route;
    if (rest == "save-changed") {
        return route; // not below a drive number
    }
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        return route;
    }
    const int drive = DriveNumber(rest.substr(0, slash));
    if (drive == 0) {
        return route;
    }
    const std::string action = rest.substr(slash + 1);
    if (action == "image") {
        route = Only(method, "GET", WebRoute::eDriveImage);
        route.fDrive = drive;
        return route;
    }
    if (action.compare(0, 9, "exchange/") == 0) {
        const int other = DriveNumber(action.substr(9));
        if (other == 0) {
            return route;
        }
        route = Only(method, "POST", WebRoute::eExchange);
        route.fDrive = drive;
        route.fDrive2 = other;
        return route;
    }
    for (const ActionName& entry : cActions) {
        if (action == entry.fName) {
            route = Only(method, "POST", WebRoute::eDriveAction);
            route.fDrive = drive;
            route.fAction = entry.fAction;
            return route;
        }
    }
    return route;
}

WebRoute Library(const char* method, const std::string& path)
{
    WebRoute route;
    if (!std::strcmp(method, "GET") || !std::strcmp(method, "HEAD")) {
        route.fKind = WebRoute::eLibraryGet;
    } else if (!std::strcmp(method, "PUT")) {
        route.fKind = WebRoute::eLibraryPut;
    } else if (!std::strcmp(method, "DELETE")) {
        route.fKind = WebRoute::eLibraryDelete;
    } else {
        route.fKind = WebRoute::eMethodNotAllowed;
    }
    route.fPath = path;
    return route;
}

} // namespace

WebRoute WebRoute::Parse(const char* method, const char* rawPath)
{
    WebRoute route;
    if (!method || !rawPath) {
        return route;
    }
    const std::string path(rawPath);
    if (path == "/" || path == "/index.html") {
        route = Only(method, "GET", ePage);
        route.fPath = "index.html";
        return route;
    }
    for (const char* file : cPageFiles) {
        if (path.size() > 1 && path.compare(1, std::string::npos, file) == 0) {
            route = Only(method, "GET", ePage);
            route.fPath = file;
            return route;
        }
    }
    if (path == "/api/state") return Only(method, "GET", eState);
    if (path == "/api/events") return Only(method, "GET", eEvents);
    if (path == "/api/session") return Only(method, "GET", eSession);
    if (path == "/api/login") return Only(method, "POST", eLogin);
    if (path == "/api/logout") return Only(method, "POST", eLogout);
    if (path == "/api/settings") return Only(method, "POST", eSettings);
    if (path == "/api/save-changed") return Only(method, "POST", eSaveChanged);
    if (path == "/api/printer/output") return Only(method, "GET", ePrinterOutput);
    if (path == "/api/printer/clear") return Only(method, "POST", ePrinterClear);
    if (path == "/api/printer/install") return Only(method, "POST", ePrinterInstall);
    if (path == "/api/printer/remove") return Only(method, "POST", ePrinterRemove);
    if (path == "/api/library") {
        return Library(method, std::string());
    }
    if (path.compare(0, 13, "/api/library/") == 0) {
        std::string rest = path.substr(13);
        return Library(method, rest);
    }
    if (path.compare(0, 12, "/api/drives/") == 0) {
        return Drives(method, path.substr(12));
    }
    return route;
}

bool WebRoute::IsStateChanging() const
{
    switch (fKind) {
    case eLogin:
    case eLogout:
    case eDriveAction:
    case eExchange:
    case eSaveChanged:
    case eSettings:
    case eLibraryPut:
    case eLibraryDelete:
    case ePrinterClear:
    case ePrinterInstall:
    case ePrinterRemove:
        return true;
    default:
        return false;
    }
}
