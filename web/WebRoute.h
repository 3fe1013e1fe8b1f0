#pragma once

#include <string>

// Where an HTTP request goes: its method and (already percent-decoded) path
// read into one of the web interface's endpoints, with the drive numbers and the
// library path it names. Reading is all it does; nothing is checked against the
// server's state here.
struct WebRoute {
    enum EKind {
        eNotFound,         // no such endpoint
        eMethodNotAllowed, // a known path, another method
        ePage,             // GET of one of the page's files: fPath is its name
        eState,            // GET /api/state
        eEvents,           // GET /api/events
        eSession,          // GET /api/session
        eLogin,            // POST /api/login
        eLogout,           // POST /api/logout
        eDriveAction,      // POST /api/drives/N/ACTION: fAction
        eExchange,         // POST /api/drives/N/exchange/M
        eDriveImage,       // GET /api/drives/N/image
        eSaveChanged,      // POST /api/save-changed
        eSettings,         // POST /api/settings
        eLibraryGet,       // GET /api/library/PATH: a listing or a download
        eLibraryPut,       // PUT /api/library/FILE
        eLibraryDelete,    // DELETE /api/library/FILE
        ePrinterOutput,    // GET /api/printer/output
        ePrinterClear,     // POST /api/printer/clear
        ePrinterInstall,   // POST /api/printer/install
        ePrinterRemove     // POST /api/printer/remove
    };

    // The drive actions of eDriveAction.
    enum EAction { eNoAction, eLoad, eUnload, eProtect, eSave, eCreate, eVirtual };

    EKind fKind = eNotFound;
    EAction fAction = eNoAction;
    int fDrive = 0;  // 1..8
    int fDrive2 = 0; // the second drive of an exchange
    std::string fPath;

    // Reads method and path ("/api/drives/1/load"). A trailing '/' after
    // /api/library is the library itself.
    static WebRoute Parse(const char* method, const char* path);
    // Whether the request may change the server's state (and so needs the token).
    bool IsStateChanging() const;
};
