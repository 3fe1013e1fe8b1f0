#include "web/LibraryPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// realpath into a string; false when the path does not resolve.
bool Resolve(const std::string& path, std::string& resolved)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) {
        return false;
    }
    resolved = buffer;
    return true;
}

} // namespace

bool LibraryPath::SetRoot(const char* root, std::string& error)
{
    std::string resolved;
    struct stat info;
    if (!root || !*root || !Resolve(root, resolved) || stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = std::string("library \"") + (root ? root : "") + "\" is not a directory";
        return false;
    }
    fRoot = resolved;
    return true;
}

bool LibraryPath::IsPlainRelative(const std::string& text)
{
    if (text.size() > cMaxLength) {
        return false;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string part = text.substr(start, end - start);
        // Hidden names are left out too: the savers' temporary files are among them.
        if (part.empty() || part[0] == '.') {
            return false;
        }
        for (const char c : part) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                return false;
            }
        }
        start = end + 1;
        if (end + 1 == text.size()) {
            return false; // a trailing '/'
        }
    }
    return true;
}

bool LibraryPath::IsInside(const std::string& resolved) const
{
    if (fRoot.empty()) {
        return false;
    }
    if (resolved == fRoot) {
        return true;
    }
    const std::string prefix = fRoot == "/" ? fRoot : fRoot + "/";
    return resolved.compare(0, prefix.size(), prefix) == 0;
}

LibraryPath::EResult LibraryPath::ResolveExisting(const std::string& relative, std::string& absolute) const
{
    if (fRoot.empty() || !IsPlainRelative(relative)) {
        return eInvalid;
    }
    std::string resolved;
    if (!Resolve(relative.empty() ? fRoot : fRoot + "/" + relative, resolved)) {
        return eNotFound;
    }
    if (!IsInside(resolved)) {
        return eOutside;
    }
    absolute = resolved;
    return eOK;
}

LibraryPath::EResult LibraryPath::ResolveNew(const std::string& relative, std::string& absolute) const
{
    if (relative.empty()) {
        return eInvalid;
    }
    const size_t slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    std::string folderPath;
    const EResult result = ResolveExisting(folder, folderPath);
    if (result != eOK) {
        return result;
    }
    absolute = (folderPath == "/" ? folderPath : folderPath + "/") + name;
    struct stat info;
    if (lstat(absolute.c_str(), &info) != 0) {
        return errno == ENOENT ? eOK : eNotFound;
    }
    if (S_ISLNK(info.st_mode)) {
        // The savers write through a link to the file it names: that must stay inside.
        std::string target;
        if (!Resolve(absolute, target)) {
            return eOutside; // a dangling link: where it would create a file is not checked
        }
        if (!IsInside(target)) {
            return eOutside;
        }
    }
    return eOK;
}

bool LibraryPath::MakeRelative(const char* hostPath, std::string& relative) const
{
    std::string resolved;
    if (!hostPath || !Resolve(hostPath, resolved) || !IsInside(resolved)) {
        return false;
    }
    relative = resolved == fRoot ? std::string() : resolved.substr(fRoot == "/" ? 1 : fRoot.size() + 1);
    return true;
}
