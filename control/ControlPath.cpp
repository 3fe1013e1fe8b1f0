#include "control/ControlPath.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A runtime directory is used only when it is an absolute path to a directory
// of this user's; anything else (unset, inherited through sudo) falls back to /tmp.
bool UsableRuntimeDirectory(const char* directory)
{
    struct stat info;
    return directory && directory[0] == '/' && stat(directory, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == getuid();
}

// The per-user directory under /tmp, which anyone could have created first:
// it must be a directory (not a link) owned by this user and closed to others.
bool PrepareTmpDirectory(const std::string& directory, bool forServer, std::string& error)
{
    if (forServer && mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create \"" + directory + "\": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (lstat(directory.c_str(), &info) != 0) {
        if (!forServer && errno == ENOENT) {
            return true; // nothing listens there; connecting says so
        }
        error = "cannot use \"" + directory + "\": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        error = "\"" + directory + "\" is not a directory of this user's";
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        if (!forServer || chmod(directory.c_str(), 0700) != 0) {
            error = "\"" + directory + "\" is open to other users";
            return false;
        }
    }
    return true;
}

} // namespace

bool ControlPath::Resolve(const char* requested, bool forServer, std::string& path, std::string& error)
{
    if (requested) {
        path = requested;
    } else {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (UsableRuntimeDirectory(runtime)) {
            path = std::string(runtime) + "/" + cSocketName;
        } else {
            const std::string directory = "/tmp/drivehost-" + std::to_string(getuid());
            if (!PrepareTmpDirectory(directory, forServer, error)) {
                return false;
            }
            path = directory + "/" + cSocketName;
        }
    }
    if (path.empty()) {
        error = "empty control socket path";
        return false;
    }
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "control socket path too long: \"" + path + "\"";
        return false;
    }
    return true;
}
