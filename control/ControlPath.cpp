#include "control/ControlPath.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char* const cChooseAnother = " - remove it, or choose another control socket with -k PATH";

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A runtime directory is used only when it is an absolute path to a directory
// of this user's that nobody else may write to; anything else (unset,
// inherited through sudo, opened up) falls back to the one under /tmp.
bool UsableRuntimeDirectory(const char* directory)
{
    struct stat info;
    return directory && directory[0] == '/' && stat(directory, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == getuid() && (info.st_mode & 022) == 0;
}

// The per-user directory under /tmp, which anyone could have created first:
// it must be a directory (not a link) owned by this user and closed to others.
bool PrepareTmpDirectory(const std::string& directory, bool forServer, std::string& error)
{
    const std::string quoted = "\"" + directory + "\"";
    if (forServer && mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + quoted + ": " + std::strerror(errno) + cChooseAnother;
        return false;
    }
    struct stat info;
    if (lstat(directory.c_str(), &info) != 0) {
        if (!forServer && errno == ENOENT) {
            return true; // nothing listens there; connecting says so
        }
        error = "cannot use " + quoted + ": " + std::strerror(errno) + cChooseAnother;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = quoted + " is not a directory" + cChooseAnother;
        return false;
    }
    if (info.st_uid != getuid()) {
        error = quoted + " belongs to user " + std::to_string(info.st_uid) + ", not to user " +
                std::to_string(getuid()) + cChooseAnother;
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        if (!forServer || chmod(directory.c_str(), 0700) != 0) {
            error = quoted + " is open to other users (mode " + Octal(info.st_mode) + ")" + cChooseAnother;
            return false;
        }
    }
    return true;
}

// The user's private directory, prepared as the caller needs it.
bool PrivateDirectory(bool forServer, const char* tmpRoot, std::string& directory, std::string& error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (UsableRuntimeDirectory(runtime)) {
        directory = runtime;
        return true;
    }
    directory = std::string(tmpRoot) + "/drivehost-" + std::to_string(getuid());
    return PrepareTmpDirectory(directory, forServer, error);
}

} // namespace

bool ControlPath::Resolve(const char* requested, bool forServer, std::string& path, std::string& error,
                          const char* tmpRoot)
{
    if (requested) {
        path = requested;
        if (!path.empty() && path[0] != '/') {
            char cwd[PATH_MAX];
            if (!getcwd(cwd, sizeof(cwd))) {
                error = std::string("cannot resolve \"") + requested + "\": " + std::strerror(errno);
                return false;
            }
            path = std::string(cwd) + (cwd[1] ? "/" : "") + path;
        }
    } else {
        std::string directory;
        if (!PrivateDirectory(forServer, tmpRoot, directory, error)) {
            return false;
        }
        path = directory + "/" + cSocketName;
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

bool ControlPath::LockPath(const std::string& socketPath, std::string& lockPath, std::string& error,
                           const char* tmpRoot)
{
    std::string directory;
    if (!PrivateDirectory(true, tmpRoot, directory, error)) {
        return false;
    }
    const size_t slash = socketPath.rfind('/');
    if (slash != std::string::npos && socketPath.compare(0, slash, directory) == 0 && directory.size() == slash) {
        lockPath = socketPath + ".lock";
        return true;
    }
    // Elsewhere, one flat name per socket path: '/' becomes "%s", a '%' doubles.
    std::string name;
    for (char c : socketPath) {
        name += c == '/' ? "%s" : c == '%' ? "%%" : std::string(1, c);
    }
    lockPath = directory + "/" + name + ".lock";
    return true;
}
