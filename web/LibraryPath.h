#pragma once

#include <string>

// The image library the web interface may reach: one host directory and what
// lies below it. A request names a path relative to it with '/' between the
// parts; this turns that into a host path only when every part is a plain name
// (no "..", ".", empty part, control byte or hidden name) and the place it
// resolves to, symbolic links followed, is still inside the library. Nothing
// outside the library is ever named to the rest of the server.
class LibraryPath {
public:
    enum EResult {
        eOK,
        eInvalid,  // not a plain relative path
        eNotFound, // the path (or, for a new file, its folder) does not exist
        eOutside   // it resolves outside the library (a symbolic link out)
    };

    // Longest relative path accepted.
    static constexpr size_t cMaxLength = 1024;

    // root must be an existing directory; false (reason in error) otherwise.
    bool SetRoot(const char* root, std::string& error);
    const std::string& GetRoot() const { return fRoot; }

    // An existing file or folder ("" is the library itself): its resolved host
    // path in absolute.
    EResult ResolveExisting(const std::string& relative, std::string& absolute) const;
    // A file to be written: its folder must exist inside the library; a file of
    // that name may exist (a regular file, or a link that stays inside).
    // absolute is the folder's resolved path and the file's name.
    EResult ResolveNew(const std::string& relative, std::string& absolute) const;
    // The path of a host file relative to the library, when it lies inside
    // (resolved); false otherwise.
    bool MakeRelative(const char* hostPath, std::string& relative) const;

    // Whether text is a plain relative path as described above ("" is one).
    static bool IsPlainRelative(const std::string& text);

private:
    bool IsInside(const std::string& resolved) const;

    std::string fRoot;
};
