#include "image/FileReplacer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t cMaxPathLength = 4094;
const size_t cRandomLength = 6; // the XXXXXX of mkstemp

// Start of the running process in seconds since the epoch, or 0 when unknown
// (then nothing counts as older than the process).
time_t ProcessStartTime()
{
    long long bootTime = -1;
    if (FILE* f = std::fopen("/proc/stat", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), f)) {
            if (std::strncmp(line, "btime ", 6) == 0) {
                bootTime = std::atoll(line + 6);
                break;
            }
        }
        std::fclose(f);
    }
    unsigned long long startTicks = 0;
    bool haveStart = false;
    if (FILE* f = std::fopen("/proc/self/stat", "r")) {
        char buffer[1024];
        const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, f);
        std::fclose(f);
        buffer[got] = 0;
        // The command name may hold spaces and parentheses: fields are counted
        // from the last ')', after which the state is field 3.
        const char* p = std::strrchr(buffer, ')');
        int field = 2;
        while (p && *p && field < 22) {
            p = std::strchr(p + 1, ' ');
            if (p) {
                field++;
            }
        }
        if (p && field == 22) {
            startTicks = std::strtoull(p + 1, nullptr, 10);
            haveStart = true;
        }
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    if (bootTime < 0 || !haveStart || ticks <= 0) {
        return 0;
    }
    return static_cast<time_t>(bootTime + static_cast<long long>(startTicks / static_cast<unsigned long long>(ticks)));
}

bool IsTemporaryOf(const char* name, const std::string& base)
{
    const size_t length = std::strlen(name);
    if (length != base.size() + 2 + cRandomLength || name[0] != '.' ||
        std::strncmp(name + 1, base.c_str(), base.size()) != 0 || name[base.size() + 1] != '.') {
        return false;
    }
    for (size_t i = base.size() + 2; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

void SyncDirectory(const std::string& dir)
{
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Some file systems cannot sync a directory; the rename itself is done.
        fsync(fd);
        close(fd);
    }
}

bool SyncFile(const std::string& name)
{
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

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
    if (fTarget.empty() || fCreated || fInPlace) {
        return false;
    }
    struct stat st;
    if (stat(fTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // Renaming would turn a device or a FIFO (or /dev/stdout) into a
            // plain file; it is written as an open for writing would write it.
            fInPlace = true;
        }
    } else if (lstat(fTarget.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link that cannot be resolved stays a link: opening it creates what it names.
        fInPlace = true;
    }
    if (fInPlace) {
        fTempName = fTarget;
        return true;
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
    } else {
        RemoveStaleTemporaries(dir, base);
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

void FileReplacer::RemoveStaleTemporaries(const std::string& dir, const std::string& base) const
{
    const time_t start = ProcessStartTime();
    if (start == 0) {
        return;
    }
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) {
        return;
    }
    while (struct dirent* entry = readdir(d)) {
        if (!IsTemporaryOf(entry->d_name, base)) {
            continue;
        }
        const std::string path = dir + entry->d_name;
        struct stat st;
        // A temporary that is still being written has a fresh time; only what
        // was left before this process started is removed.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < start) {
            unlink(path.c_str());
        }
    }
    closedir(d);
}

bool FileReplacer::Commit()
{
    if (fInPlace) {
        return true;
    }
    if (!fCreated) {
        return false;
    }
    // Owner and permissions are settled only now: a read-only mode would have
    // kept the writer out of its own temporary file.
    mode_t mode;
    struct stat st;
    if (stat(fTarget.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        struct stat temp;
        if (stat(fTempName.c_str(), &temp) == 0 && (temp.st_uid != st.st_uid || temp.st_gid != st.st_gid)) {
            // Works with root rights (a user's image stays the user's) and for a
            // group the saver belongs to; otherwise the saver owns the new file.
            if (chown(fTempName.c_str(), st.st_uid, st.st_gid) != 0) {
                if (chown(fTempName.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0) {
                    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
                }
            }
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    chmod(fTempName.c_str(), mode);
    // The data must be on the disk before the name points at it, or a power
    // cut could leave an empty file under the image's name.
    if (!SyncFile(fTempName)) {
        return false;
    }
    if (std::rename(fTempName.c_str(), fTarget.c_str()) != 0) {
        return false;
    }
    fCreated = false;
    const size_t slash = fTarget.rfind('/');
    SyncDirectory(slash == std::string::npos ? std::string() : fTarget.substr(0, slash + 1));
    return true;
}
