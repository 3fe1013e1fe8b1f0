#include "image/FileReplacer.h"

#include <climits>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t cMaxPathLength = 4094;

} // namespace

FileReplacer::FileReplacer(const char* target) : fTarget(target ? target : "")
{
    struct stat st;
    if (lstat(fTarget.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(fTarget.c_str(), resolved)) {
            fTarget = resolved;
        }
    }
}

FileReplacer::~FileReplacer()
{
    if (fCreated) {
        unlink(fTempName.c_str());
    }
}

bool FileReplacer::Begin()
{
    if (fTarget.empty() || fCreated) {
        return false;
    }
    // Renaming would get past a write-protected target; opening it would not.
    if (faccessat(AT_FDCWD, fTarget.c_str(), F_OK, 0) == 0 &&
        faccessat(AT_FDCWD, fTarget.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    const size_t slash = fTarget.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : fTarget.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? fTarget : fTarget.substr(slash + 1);
    // A hidden name, so that directory listings and virtual drives pass over it.
    std::string temp = dir + "." + base + ".XXXXXX";
    if (temp.size() > cMaxPathLength) {
        temp = dir + ".mvxXXXXXX";
    }
    if (temp.size() > cMaxPathLength) {
        return false;
    }
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        return false;
    }
    close(fd);
    fTempName = temp;
    fCreated = true;
    return true;
}

bool FileReplacer::Commit()
{
    if (!fCreated) {
        return false;
    }
    // The permissions are settled only now: a read-only mode would have kept
    // the writer out of its own temporary file.
    mode_t mode;
    struct stat st;
    if (stat(fTarget.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    chmod(fTempName.c_str(), mode);
    if (std::rename(fTempName.c_str(), fTarget.c_str()) != 0) {
        return false;
    }
    fCreated = false;
    return true;
}
