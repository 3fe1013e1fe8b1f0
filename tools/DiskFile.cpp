#include "tools/DiskFile.h"

#include "core/PrintableText.h"
#include "core/SIOTracer.h"
#include "core/Version.h"
#include "dos/AtariFileSystem.h"
#include "dos/AtariName.h"
#include "dos/Dos2xUtils.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "image/FileReplacer.h"
#include "image/ImageFileName.h"
#include "tools/ToolTracerScope.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int cFailed = 1;
constexpr int cUsageError = 2;
// No file of these file systems is longer (SpartaDOS keeps 24-bit lengths).
constexpr uint64_t cMaxFileLength = 0xFFFFFF;

struct Options {
    bool fForce = false;
    bool fText = false;
    bool fRecursive = false;
    bool fKindGiven = false;
    AtariFileSystem::EKind fKind = AtariFileSystem::eDos2;
    std::string fHostDir = ".";
    std::string fDiskDir;
};

void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

void Error(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    SIOTracer::GetInstance()->TraceMessage(SIOTracer::eError, "%s", buffer);
}

int Usage(const char* problem)
{
    std::fflush(stdout);
    std::fprintf(stderr, "diskfile: %s\n", problem);
    std::fprintf(stderr, "Try 'diskfile --help' for more information.\n");
    return cUsageError;
}

std::string Shown(const std::string& text)
{
    return PrintableText::Escape(text.c_str());
}

// The image file and the file system on it for one run.
class Session {
public:
    Session(const char* path, const Options& options) : fPath(path), fOptions(options) {}

    bool Load(bool forWriting)
    {
        // Only names of the formats written here: a change is saved in the same format.
        if (!IsWritableImageFileName(fPath)) {
            Error("'%s': unknown image type (.atr .xfd .dcm .di .atp .atx, each also .gz)", Shown(fPath).c_str());
            return false;
        }
        fTimed = IsTimedImageFileName(fPath);
        if (fTimed && forWriting) {
            Error("'%s': ATP and ATX images are read here, not written", Shown(fPath).c_str());
            return false;
        }
        if (fTimed) {
            fImage = new AtpImage(0);
        } else {
            fImage = new AtrMemoryImage;
        }
        if (!fImage->ReadImageFromFile(fPath, false)) {
            Error("'%s': the image cannot be read", Shown(fPath).c_str());
            return false;
        }
        fFs = fOptions.fKindGiven ? AtariFileSystem::Open(fImage.GetRawPointer(), fOptions.fKind)
                                  : AtariFileSystem::Detect(fImage.GetRawPointer());
        if (!fFs) {
            Error("'%s': no DOS 2.x, MyDOS or SpartaDOS file system found", Shown(fPath).c_str());
            return false;
        }
        if (forWriting) {
            std::vector<std::string> findings;
            if (!fFs->Check(findings)) {
                for (const std::string& f : findings) {
                    Error("'%s': %s", Shown(fPath).c_str(), f.c_str());
                }
                if (!fOptions.fForce) {
                    Error("'%s': the image fails the check - not changed (--force changes it anyway)",
                          Shown(fPath).c_str());
                    return false;
                }
            }
        }
        return true;
    }

    bool Save()
    {
        if (!fImage->WriteImageToFile(fPath)) {
            Error("'%s': writing the image failed", Shown(fPath).c_str());
            return false;
        }
        return true;
    }

    // The directory the components name; every one must be a directory.
    bool ResolveDirectory(const std::vector<std::string>& parts, size_t count, unsigned& dir, const std::string& arg)
    {
        dir = fFs->GetRootDirectory();
        for (size_t i = 0; i < count; i++) {
            char name[12];
            std::string reason;
            if (!ParseAtariName(parts[i], false, name, reason)) {
                Error("'%s': %s: %s", Shown(fPath).c_str(), Shown(arg).c_str(), reason.c_str());
                return false;
            }
            AtariFileEntry entry;
            if (!FindEntry(dir, name, entry) || !entry.fDirectory) {
                Error("'%s': %s: no such directory", Shown(fPath).c_str(), Shown(arg).c_str());
                return false;
            }
            dir = fFs->DirectoryOf(entry);
        }
        return true;
    }

    // The live entry of exactly this name.
    bool FindEntry(unsigned dir, const char* name, AtariFileEntry& found)
    {
        std::vector<AtariFileEntry> entries;
        if (!fFs->List(dir, entries)) {
            return false;
        }
        for (const AtariFileEntry& e : entries) {
            if (!e.fDeleted && std::memcmp(e.fName, name, 11) == 0) {
                found = e;
                return true;
            }
        }
        return false;
    }

    // The live entries an argument names (wildcards in its last part); false
    // with a message when there are none.
    bool Match(const std::string& arg, unsigned& dir, std::vector<AtariFileEntry>& matches)
    {
        matches.clear();
        const std::vector<std::string> parts = SplitAtariPath(arg);
        if (parts.empty()) {
            Error("'%s': %s: no file name", Shown(fPath).c_str(), Shown(arg).c_str());
            return false;
        }
        if (!ResolveDirectory(parts, parts.size() - 1, dir, arg)) {
            return false;
        }
        char pattern[12];
        std::string reason;
        if (!ParseAtariName(parts.back(), true, pattern, reason)) {
            Error("'%s': %s: %s", Shown(fPath).c_str(), Shown(arg).c_str(), reason.c_str());
            return false;
        }
        std::vector<AtariFileEntry> entries;
        if (!fFs->List(dir, entries)) {
            Error("'%s': %s: the directory cannot be read", Shown(fPath).c_str(), Shown(arg).c_str());
            return false;
        }
        for (const AtariFileEntry& e : entries) {
            if (!e.fDeleted && MatchAtariName(pattern, e.fName)) {
                matches.push_back(e);
            }
        }
        if (matches.empty()) {
            Error("'%s': %s: no such file", Shown(fPath).c_str(), Shown(arg).c_str());
            return false;
        }
        return true;
    }

    // The directory and new 11-character name an argument names for a new entry.
    bool NewName(const std::string& arg, unsigned& dir, char* name)
    {
        const std::vector<std::string> parts = SplitAtariPath(arg);
        std::string reason;
        if (parts.empty()) {
            Error("'%s': %s: no file name", Shown(fPath).c_str(), Shown(arg).c_str());
            return false;
        }
        if (!ResolveDirectory(parts, parts.size() - 1, dir, arg)) {
            return false;
        }
        if (!ParseAtariName(parts.back(), false, name, reason)) {
            Error("'%s': %s: %s", Shown(fPath).c_str(), Shown(arg).c_str(), reason.c_str());
            return false;
        }
        AtariFileEntry existing;
        if (FindEntry(dir, name, existing)) {
            Error("'%s': %s: already exists", Shown(fPath).c_str(), Shown(arg).c_str());
            return false;
        }
        return true;
    }

    const char* fPath;
    const Options& fOptions;
    bool fTimed = false;
    RCPtr<DiskImage> fImage;
    RCPtr<AtariFileSystem> fFs;
};

// Checks the argument count and loads the image; 0 when the command may go on,
// else the exit status.
int Prepare(Session& s, const std::vector<std::string>& args, size_t count, const char* usage, bool forWriting)
{
    if (args.size() != count) {
        return Usage(usage);
    }
    return s.Load(forWriting) ? 0 : cFailed;
}

// ---------------------------------------------------------------------------
// ls

void PrintEntry(const AtariFileEntry& e)
{
    std::string name = AtariDisplayName(e.fName);
    if (e.fDirectory) {
        name += "/";
    }
    std::printf("%c%c %-13s %6u %9llu %6u", e.fLocked ? '*' : ' ', e.fDeleted ? 'D' : ' ', name.c_str(), e.fSectors,
                static_cast<unsigned long long>(e.fBytes), e.fStart);
    if (e.fHasDate) {
        std::printf("  %04d-%02d-%02d %02d:%02d:%02d", e.fDate.tm_year + 1900, e.fDate.tm_mon + 1, e.fDate.tm_mday,
                    e.fDate.tm_hour, e.fDate.tm_min, e.fDate.tm_sec);
    }
    std::printf("\n");
}

bool ListDirectory(Session& s, unsigned dir, const std::string& path, unsigned depth)
{
    std::vector<AtariFileEntry> entries;
    std::printf("directory %s\n", path.empty() ? "/" : path.c_str());
    if (!s.fFs->List(dir, entries)) {
        Error("'%s': %s: the directory cannot be read", Shown(s.fPath).c_str(), path.c_str());
        return false;
    }
    for (const AtariFileEntry& e : entries) {
        PrintEntry(e);
    }
    bool ok = true;
    // The depth bound keeps a damaged disk whose directories point back from looping.
    if (s.fOptions.fRecursive && depth < 32) {
        for (const AtariFileEntry& e : entries) {
            if (e.fDirectory && !e.fDeleted) {
                std::printf("\n");
                ok = ListDirectory(s, s.fFs->DirectoryOf(e), path + "/" + AtariDisplayName(e.fName), depth + 1) && ok;
            }
        }
    }
    return ok;
}

int CommandList(Session& s, const std::vector<std::string>& args)
{
    if (args.size() > 1) {
        return Usage("ls takes one directory at most");
    }
    if (!s.Load(false)) {
        return cFailed;
    }
    unsigned dir = s.fFs->GetRootDirectory();
    std::string path;
    if (!args.empty()) {
        const std::vector<std::string> parts = SplitAtariPath(args[0]);
        if (!s.ResolveDirectory(parts, parts.size(), dir, args[0])) {
            return cFailed;
        }
        for (const std::string& p : parts) {
            char name[12];
            std::string reason;
            ParseAtariName(p, false, name, reason);
            path += "/" + AtariDisplayName(name);
        }
    }
    std::printf("image '%s': %s, %u sectors of %u bytes\n", Shown(s.fPath).c_str(), s.fFs->GetDescription().c_str(),
                s.fImage->GetNumberOfSectors(), s.fImage->GetDefaultSectorLength());
    const bool ok = ListDirectory(s, dir, path, 0);
    std::printf("%u free sectors\n", s.fFs->GetFreeSectors());
    std::fflush(stdout);
    return ok ? 0 : cFailed;
}

// ---------------------------------------------------------------------------
// get

bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& data)
{
    FileReplacer replacer(path.c_str());
    if (!replacer.Begin() || replacer.IsInPlace()) {
        return false;
    }
    FILE* f = std::fopen(replacer.GetTempName(), "wb");
    if (!f) {
        return false;
    }
    const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && written && replacer.Commit();
}

bool Extract(Session& s, const AtariFileEntry& e, const std::string& hostDir, const std::string& diskPath,
             unsigned depth)
{
    const std::string shownName = diskPath + AtariDisplayName(e.fName);
    if (!Dos2xUtils::IsHostableName(e.fName)) {
        Error("'%s': %s: the name cannot be a host file name - skipped", Shown(s.fPath).c_str(), shownName.c_str());
        return false;
    }
    const std::string target = hostDir + "/" + Dos2xUtils::MakeHostName(e.fName);
    struct stat st;
    // A link could lead out of the target folder: never written through.
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && !(e.fDirectory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
        Error("'%s': %s: \"%s\" exists and is not a %s - skipped", Shown(s.fPath).c_str(), shownName.c_str(),
              Shown(target).c_str(), e.fDirectory ? "directory" : "regular file");
        return false;
    }
    if (e.fDirectory) {
        if (depth >= 32) {
            Error("'%s': %s: directories nested too deep - skipped", Shown(s.fPath).c_str(), shownName.c_str());
            return false;
        }
        if (!exists && mkdir(target.c_str(), 0777) != 0) {
            Error("'%s': %s: cannot create \"%s\": %s", Shown(s.fPath).c_str(), shownName.c_str(),
                  Shown(target).c_str(), std::strerror(errno));
            return false;
        }
        std::vector<AtariFileEntry> entries;
        if (!s.fFs->List(s.fFs->DirectoryOf(e), entries)) {
            Error("'%s': %s: the directory cannot be read", Shown(s.fPath).c_str(), shownName.c_str());
            return false;
        }
        bool ok = true;
        for (const AtariFileEntry& sub : entries) {
            if (!sub.fDeleted) {
                ok = Extract(s, sub, target, shownName + "/", depth + 1) && ok;
            }
        }
        return ok;
    }
    std::vector<uint8_t> data;
    if (!s.fFs->ReadFile(e, data)) {
        Error("'%s': %s: not extracted", Shown(s.fPath).c_str(), shownName.c_str());
        return false;
    }
    if (s.fOptions.fText) {
        for (uint8_t& b : data) {
            if (b == 0x9B) {
                b = '\n';
            }
        }
    }
    if (!WriteHostFile(target, data)) {
        Error("'%s': %s: cannot write \"%s\"", Shown(s.fPath).c_str(), shownName.c_str(), Shown(target).c_str());
        return false;
    }
    if (e.fHasDate) {
        // The file system's date becomes the host file's modification time.
        struct tm when = e.fDate;
        when.tm_isdst = -1;
        const time_t t = mktime(&when);
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        if (t != static_cast<time_t>(-1)) {
            utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    return true;
}

int CommandGet(Session& s, const std::vector<std::string>& args)
{
    if (!s.Load(false)) {
        return cFailed;
    }
    struct stat st;
    if (stat(s.fOptions.fHostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Error("'%s': no such host directory", Shown(s.fOptions.fHostDir).c_str());
        return cFailed;
    }
    bool ok = true;
    if (args.empty()) {
        std::vector<AtariFileEntry> entries;
        if (!s.fFs->List(s.fFs->GetRootDirectory(), entries)) {
            Error("'%s': the main directory cannot be read", Shown(s.fPath).c_str());
            return cFailed;
        }
        for (const AtariFileEntry& e : entries) {
            if (!e.fDeleted) {
                ok = Extract(s, e, s.fOptions.fHostDir, "", 0) && ok;
            }
        }
    }
    for (const std::string& arg : args) {
        unsigned dir = 0;
        std::vector<AtariFileEntry> matches;
        if (!s.Match(arg, dir, matches)) {
            ok = false;
            continue;
        }
        const std::vector<std::string> parts = SplitAtariPath(arg);
        std::string prefix;
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            prefix += parts[i] + "/";
        }
        for (const AtariFileEntry& e : matches) {
            ok = Extract(s, e, s.fOptions.fHostDir, prefix, 0) && ok;
        }
    }
    return ok ? 0 : cFailed;
}

// ---------------------------------------------------------------------------
// put

// Reads a regular host file of at most cMaxFileLength bytes.
bool ReadHostFile(const char* image, const std::string& path, std::vector<uint8_t>& data, time_t& modified)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        Error("'%s': \"%s\": %s", Shown(image).c_str(), Shown(path).c_str(), std::strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        Error("'%s': \"%s\": not a regular file", Shown(image).c_str(), Shown(path).c_str());
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > cMaxFileLength) {
        close(fd);
        Error("'%s': \"%s\": larger than any Atari file (%llu bytes)", Shown(image).c_str(), Shown(path).c_str(),
              static_cast<unsigned long long>(cMaxFileLength));
        return false;
    }
    modified = st.st_mtime;
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = read(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (done != data.size()) {
        Error("'%s': \"%s\": reading failed", Shown(image).c_str(), Shown(path).c_str());
        return false;
    }
    return true;
}

int CommandPut(Session& s, const std::vector<std::string>& args)
{
    if (args.empty()) {
        return Usage("put needs at least one host file");
    }
    if (!s.Load(true)) {
        return cFailed;
    }
    unsigned dir = s.fFs->GetRootDirectory();
    if (!s.fOptions.fDiskDir.empty()) {
        const std::vector<std::string> parts = SplitAtariPath(s.fOptions.fDiskDir);
        if (!s.ResolveDirectory(parts, parts.size(), dir, s.fOptions.fDiskDir)) {
            return cFailed;
        }
    }
    bool ok = true;
    bool changed = false;
    for (const std::string& hostPath : args) {
        std::vector<uint8_t> data;
        time_t modified = 0;
        if (!ReadHostFile(s.fPath, hostPath, data, modified)) {
            ok = false;
            continue;
        }
        if (s.fOptions.fText) {
            for (uint8_t& b : data) {
                if (b == '\n') {
                    b = 0x9B;
                }
            }
        }
        const size_t slash = hostPath.rfind('/');
        const std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
        char name[12];
        Dos2xUtils::MakeAtariName(base.c_str(), name);
        const std::string shown = AtariDisplayName(name);
        if (name[0] == ' ') {
            Error("'%s': \"%s\": no Atari name can be made from it", Shown(s.fPath).c_str(), Shown(hostPath).c_str());
            ok = false;
            continue;
        }
        AtariFileEntry old;
        const bool replacing = s.FindEntry(dir, name, old);
        if (replacing && (old.fLocked || old.fDirectory)) {
            Error("'%s': %s: %s - not replaced", Shown(s.fPath).c_str(), shown.c_str(),
                  old.fLocked ? "locked" : "is a directory");
            ok = false;
            continue;
        }
        if (!s.fFs->Fits(dir, data.size(), replacing ? old.fSectors : 0)) {
            Error("'%s': %s: does not fit (%llu bytes, %u sectors free) - not added", Shown(s.fPath).c_str(),
                  shown.c_str(), static_cast<unsigned long long>(data.size()), s.fFs->GetFreeSectors());
            ok = false;
            continue;
        }
        if (replacing && !s.fFs->Remove(dir, old)) {
            Error("'%s': %s: the old file cannot be removed", Shown(s.fPath).c_str(), shown.c_str());
            return cFailed;
        }
        if (!s.fFs->WriteFile(dir, name, data, modified)) {
            Error("'%s': %s: not added - image left unchanged", Shown(s.fPath).c_str(), shown.c_str());
            return cFailed;
        }
        changed = true;
    }
    if (changed && !s.Save()) {
        return cFailed;
    }
    return ok ? 0 : cFailed;
}

// ---------------------------------------------------------------------------
// rm, lock, unlock, mv, mkdir, rmdir

enum EEntryAction { eRemove, eLock, eUnlock };

int CommandEntries(Session& s, const std::vector<std::string>& args, EEntryAction action)
{
    if (args.empty()) {
        return Usage("a file name is needed");
    }
    if (!s.Load(true)) {
        return cFailed;
    }
    bool ok = true;
    bool changed = false;
    for (const std::string& arg : args) {
        unsigned dir = 0;
        std::vector<AtariFileEntry> matches;
        if (!s.Match(arg, dir, matches)) {
            ok = false;
            continue;
        }
        for (const AtariFileEntry& e : matches) {
            const std::string shown = AtariDisplayName(e.fName);
            if (action == eRemove && (e.fDirectory || e.fLocked)) {
                Error("'%s': %s: %s - not removed", Shown(s.fPath).c_str(), shown.c_str(),
                      e.fLocked ? "locked" : "a directory (rmdir removes it)");
                ok = false;
                continue;
            }
            const bool done = action == eRemove ? s.fFs->Remove(dir, e) : s.fFs->SetLocked(dir, e, action == eLock);
            if (!done) {
                Error("'%s': %s: not changed", Shown(s.fPath).c_str(), shown.c_str());
                ok = false;
                continue;
            }
            changed = true;
        }
    }
    if (changed && !s.Save()) {
        return cFailed;
    }
    return ok ? 0 : cFailed;
}

int CommandMove(Session& s, const std::vector<std::string>& args)
{
    if (const int status = Prepare(s, args, 2, "mv needs the old and the new name", true)) {
        return status;
    }
    unsigned dir = 0;
    std::vector<AtariFileEntry> matches;
    if (!s.Match(args[0], dir, matches)) {
        return cFailed;
    }
    if (matches.size() != 1) {
        Error("'%s': %s: names %u files, mv renames one", Shown(s.fPath).c_str(), Shown(args[0]).c_str(),
              static_cast<unsigned>(matches.size()));
        return cFailed;
    }
    const AtariFileEntry& e = matches[0];
    if (e.fLocked) {
        Error("'%s': %s: locked - not renamed", Shown(s.fPath).c_str(), Shown(args[0]).c_str());
        return cFailed;
    }
    std::vector<std::string> target = SplitAtariPath(args[1]);
    // A bare new name stays in the old file's directory; a path moves the file.
    std::string newPath = args[1];
    if (target.size() == 1 && args[1][0] != '/' && args[1][0] != '>') {
        std::vector<std::string> old = SplitAtariPath(args[0]);
        old.back() = target[0];
        newPath.clear();
        for (const std::string& p : old) {
            newPath += (newPath.empty() ? "" : "/") + p;
        }
    }
    unsigned newDir = 0;
    char name[12];
    if (!s.NewName(newPath, newDir, name)) {
        return cFailed;
    }
    if (newDir == dir) {
        return s.fFs->Rename(dir, e, name) && s.Save() ? 0 : cFailed;
    }
    if (e.fDirectory) {
        // Every directory on the way to the new place must differ from the moved one.
        const std::vector<std::string> parts = SplitAtariPath(newPath);
        for (size_t n = 0; n < parts.size(); n++) {
            unsigned on = 0;
            if (s.ResolveDirectory(parts, n, on, newPath) && on == s.fFs->DirectoryOf(e)) {
                Error("'%s': %s: a directory cannot move into itself", Shown(s.fPath).c_str(),
                      Shown(args[0]).c_str());
                return cFailed;
            }
        }
    }
    return s.fFs->Move(dir, e, newDir, name) && s.Save() ? 0 : cFailed;
}

int CommandMakeDirectory(Session& s, const std::vector<std::string>& args)
{
    if (const int status = Prepare(s, args, 1, "mkdir needs one directory name", true)) {
        return status;
    }
    unsigned dir = 0;
    char name[12];
    if (!s.NewName(args[0], dir, name)) {
        return cFailed;
    }
    if (!s.fFs->MakeDirectory(dir, name)) {
        Error("'%s': %s: directory not created", Shown(s.fPath).c_str(), Shown(args[0]).c_str());
        return cFailed;
    }
    return s.Save() ? 0 : cFailed;
}

int CommandRemoveDirectory(Session& s, const std::vector<std::string>& args)
{
    if (const int status = Prepare(s, args, 1, "rmdir needs one directory name", true)) {
        return status;
    }
    const std::vector<std::string> parts = SplitAtariPath(args[0]);
    unsigned parent = 0;
    if (parts.empty() || !s.ResolveDirectory(parts, parts.size() - 1, parent, args[0])) {
        if (parts.empty()) {
            Error("'%s': %s: no directory name", Shown(s.fPath).c_str(), Shown(args[0]).c_str());
        }
        return cFailed;
    }
    char name[12];
    std::string reason;
    AtariFileEntry e;
    if (!ParseAtariName(parts.back(), false, name, reason) || !s.FindEntry(parent, name, e) || !e.fDirectory) {
        Error("'%s': %s: no such directory", Shown(s.fPath).c_str(), Shown(args[0]).c_str());
        return cFailed;
    }
    std::vector<AtariFileEntry> entries;
    if (!s.fFs->List(s.fFs->DirectoryOf(e), entries)) {
        Error("'%s': %s: the directory cannot be read", Shown(s.fPath).c_str(), Shown(args[0]).c_str());
        return cFailed;
    }
    for (const AtariFileEntry& sub : entries) {
        if (!sub.fDeleted) {
            Error("'%s': %s: not empty", Shown(s.fPath).c_str(), Shown(args[0]).c_str());
            return cFailed;
        }
    }
    if (e.fLocked) {
        Error("'%s': %s: locked - not removed", Shown(s.fPath).c_str(), Shown(args[0]).c_str());
        return cFailed;
    }
    if (!s.fFs->Remove(parent, e)) {
        return cFailed;
    }
    return s.Save() ? 0 : cFailed;
}

// ---------------------------------------------------------------------------
// check

int CommandCheck(Session& s, const std::vector<std::string>& args)
{
    if (const int status = Prepare(s, args, 0, "check takes the image only", false)) {
        return status;
    }
    std::vector<std::string> findings;
    const bool clean = s.fFs->Check(findings);
    for (const std::string& f : findings) {
        std::printf("'%s': %s\n", Shown(s.fPath).c_str(), f.c_str());
    }
    if (clean) {
        std::printf("'%s': %s, no problems found\n", Shown(s.fPath).c_str(), s.fFs->GetDescription().c_str());
    } else {
        std::printf("'%s': %u problems found\n", Shown(s.fPath).c_str(), static_cast<unsigned>(findings.size()));
    }
    std::fflush(stdout);
    return clean ? 0 : cFailed;
}

struct Command {
    const char* fName;
    int (*fRun)(Session&, const std::vector<std::string>&);
};

int RunRemove(Session& s, const std::vector<std::string>& a)
{
    return CommandEntries(s, a, eRemove);
}
int RunLock(Session& s, const std::vector<std::string>& a)
{
    return CommandEntries(s, a, eLock);
}
int RunUnlock(Session& s, const std::vector<std::string>& a)
{
    return CommandEntries(s, a, eUnlock);
}

const Command cCommands[] = {
    {"ls", CommandList},         {"get", CommandGet},     {"put", CommandPut},
    {"rm", RunRemove},           {"mv", CommandMove},     {"mkdir", CommandMakeDirectory},
    {"rmdir", CommandRemoveDirectory}, {"lock", RunLock}, {"unlock", RunUnlock},
    {"check", CommandCheck},
};

} // namespace

void print_diskfile_help()
{
    std::printf("diskfile %s\n", cMorvanixVersion);
    std::printf("usage: diskfile COMMAND IMAGE [ARGS] [options]\n");
    std::printf("  ls IMAGE [DIR]              list a directory (-r: with its sub-directories)\n");
    std::printf("  get IMAGE [NAME...]         extract files (all without a name) to -C HOSTDIR\n");
    std::printf("  put IMAGE HOSTFILE...       add host files (into -d DIR)\n");
    std::printf("  rm IMAGE NAME...            delete files\n");
    std::printf("  mv IMAGE OLD NEW            rename or move a file or directory\n");
    std::printf("  mkdir IMAGE DIR             create a directory\n");
    std::printf("  rmdir IMAGE DIR             remove an empty directory\n");
    std::printf("  lock IMAGE NAME...          lock files\n");
    std::printf("  unlock IMAGE NAME...        unlock files\n");
    std::printf("  check IMAGE                 check the file system's consistency\n");
    std::printf("options:\n");
    std::printf("  -F dos2|mydos|sparta        take the image as this file system\n");
    std::printf("  -t                          text: 0x9B to LF on get, LF to 0x9B on put\n");
    std::printf("  -C HOSTDIR                  where get writes (default: .)\n");
    std::printf("  -d DIR                      the image's directory put writes to\n");
    std::printf("  -r                          ls lists sub-directories too\n");
    std::printf("  --force                     change an image that fails the check\n");
    std::printf("names: GAMES/PACMAN.COM, also GAMES>PACMAN.COM or GAMES:PACMAN.COM;\n");
    std::printf("       wildcards * and ? in the last part\n");
}

int diskfile_main(int argc, char** argv)
{
    ToolTracerScope tracer(ToolTracerScope::eRemoveOwnSink);
    Options options;
    static const struct option cLongOptions[] = {
        {"force", no_argument, nullptr, 'f'},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0; // a fresh scan, also when called more than once in a process
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "F:trC:d:", cLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'f':
            options.fForce = true;
            break;
        case 't':
            options.fText = true;
            break;
        case 'r':
            options.fRecursive = true;
            break;
        case 'C':
            options.fHostDir = optarg;
            break;
        case 'd':
            options.fDiskDir = optarg;
            break;
        case 'F':
            options.fKindGiven = true;
            if (std::strcmp(optarg, "dos2") == 0) {
                options.fKind = AtariFileSystem::eDos2;
            } else if (std::strcmp(optarg, "mydos") == 0) {
                options.fKind = AtariFileSystem::eMyDos;
            } else if (std::strcmp(optarg, "sparta") == 0) {
                options.fKind = AtariFileSystem::eSparta;
            } else {
                return Usage("-F takes dos2, mydos or sparta");
            }
            break;
        default:
            return Usage(optopt ? "unknown option or missing argument" : "unknown option");
        }
    }
    if (argc - optind < 2) {
        return Usage("a command and an image are needed");
    }
    const char* commandName = argv[optind];
    const char* imagePath = argv[optind + 1];
    std::vector<std::string> args(argv + optind + 2, argv + argc);
    for (const Command& command : cCommands) {
        if (std::strcmp(command.fName, commandName) == 0) {
            Session session(imagePath, options);
            const int status = command.fRun(session, args);
            std::fflush(stdout);
            return status;
        }
    }
    return Usage("unknown command");
}
