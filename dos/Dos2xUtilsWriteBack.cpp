// Write-back of a virtual drive: the Atari's directory changes become host files
// and directories, strictly inside the drive's host directory tree.
#include "dos/Dos2xUtils.h"

#include "core/Assert.h"
#include "core/LittleEndian.h"
#include "core/SIOTracer.h"
#include "dos/DirectoryWatch.h"
#include "image/DiskImage.h"
#include "image/FileReplacer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr size_t cMaxPathLength = 4094;
constexpr unsigned cMaxSectorLength = 256;
constexpr unsigned cEntrySize = 16;
constexpr unsigned cEntriesPerSector = 8;
constexpr unsigned cNameLength = 11;

// RAII for an output stdio file.
class OutFile {
public:
    explicit OutFile(const char* path) : fFile(std::fopen(path, "wb")) {}
    ~OutFile() { Close(); }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    FILE* Get() const { return fFile; }
    // False when buffered data could not be written.
    bool Close()
    {
        bool ok = true;
        if (fFile) {
            ok = std::fclose(fFile) == 0;
            fFile = nullptr;
        }
        return ok;
    }

private:
    FILE* fFile;
};

// The Atari name as a message may show it (11 characters at most).
std::string Printable(const char* name)
{
    std::string out;
    for (unsigned i = 0; i < cNameLength && name[i]; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        out += (c < 0x20 || c >= 0x7F) ? '.' : static_cast<char>(c);
    }
    return out;
}

// Appends the Atari characters as host characters: bytes that are not printable
// ASCII become "\xHH", as every terminal text of the system shows them.
void AppendHostCharacters(std::string& host, const char* from, unsigned count)
{
    static const char cHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < count; i++) {
        const unsigned char c = static_cast<unsigned char>(from[i]);
        if (c < 0x20 || c >= 0x7F) {
            host += "\\x";
            host += cHex[c >> 4];
            host += cHex[c & 15];
        } else {
            host += static_cast<char>(c);
        }
    }
}

// Name characters without trailing spaces, then '.' and the extension if any.
// A leading dot is escaped too: the Atari never makes hidden host files.
std::string HostNameOf(const char* atariName)
{
    unsigned nameEnd = 8;
    while (nameEnd > 0 && atariName[nameEnd - 1] == ' ') {
        nameEnd--;
    }
    unsigned extEnd = 3;
    while (extEnd > 0 && atariName[8 + extEnd - 1] == ' ') {
        extEnd--;
    }
    std::string host;
    AppendHostCharacters(host, atariName, nameEnd);
    if (extEnd > 0) {
        host += '.';
        AppendHostCharacters(host, atariName + 8, extEnd);
    }
    if (!host.empty() && host[0] == '.') {
        host.replace(0, 1, "\\x2e");
    }
    return host;
}

// Whether an Atari name may become a host name at all: 11 characters, no '/'
// and no zero byte (names travel as C strings), not all blank, and not "." or "..".
bool NameIsAcceptable(const char* atariName)
{
    bool blank = true;
    for (unsigned i = 0; i < cNameLength; i++) {
        const unsigned char c = static_cast<unsigned char>(atariName[i]);
        if (c == '/' || c == 0) {
            return false;
        }
        if (c != ' ') {
            blank = false;
        }
    }
    if (blank) {
        return false;
    }
    // Trimmed as the host name is made, before the leading dot is escaped.
    unsigned nameEnd = 8;
    while (nameEnd > 0 && atariName[nameEnd - 1] == ' ') {
        nameEnd--;
    }
    bool extBlank = true;
    for (unsigned i = 8; i < cNameLength; i++) {
        extBlank = extBlank && atariName[i] == ' ';
    }
    const std::string stem(atariName, nameEnd);
    return !extBlank || (stem != "." && stem != "..");
}

bool IsInside(const char* path, const char* root)
{
    const size_t n = std::strlen(root);
    if (n == 1 && root[0] == '/') {
        return true;
    }
    return std::strncmp(path, root, n) == 0 && (path[n] == 0 || path[n] == '/');
}

} // namespace

void Dos2xUtils::RegisterWithObserver()
{
    if (fObserver) {
        fObserverRegistered = fObserver->SetDirectoryObserver(fDirSector, this);
    }
}

bool Dos2xUtils::HostPathStaysInTree(const char* hostPath) const
{
    const char* top = fDirectory;
    if (fObserver && fObserver->GetDos2xUtils().IsNotNull() && fObserver->GetDos2xUtils()->fDirectory) {
        top = fObserver->GetDos2xUtils()->fDirectory;
    }
    if (!top || !fDirectory) {
        return false;
    }
    char root[PATH_MAX];
    char here[PATH_MAX];
    if (!realpath(top, root) || !realpath(fDirectory, here) || !IsInside(here, root)) {
        return false;
    }
    struct stat st;
    if (lstat(hostPath, &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISLNK(st.st_mode)) {
        return true;
    }
    // A link may stay if what it names exists inside the tree; a dangling link
    // would create its target wherever it points.
    char target[PATH_MAX];
    return realpath(hostPath, target) && IsInside(target, root);
}

char* Dos2xUtils::GetOrigName(unsigned int entry, const char* atariName)
{
    MVX_ASSERT(atariName && std::strlen(atariName) == 11);
    if (entry >= cMaxEntries || !fDirectory || !NameIsAcceptable(atariName)) {
        return nullptr;
    }
    if (!fAtariNames[entry] || std::memcmp(fAtariNames[entry], atariName, cNameLength) != 0) {
        fSubDirs[entry] = RCPtr<Dos2xUtils>();
        char* name = static_cast<char*>(std::malloc(cNameLength + 1));
        char* host = strdup(HostNameOf(atariName).c_str());
        if (!name || !host) {
            std::free(name);
            std::free(host);
            return nullptr;
        }
        std::memcpy(name, atariName, cNameLength);
        name[cNameLength] = 0;
        std::free(fAtariNames[entry]);
        fAtariNames[entry] = name;
        std::free(fOrigNames[entry]);
        fOrigNames[entry] = host;
    }
    if (!fOrigNames[entry]) {
        return nullptr;
    }
    std::string path = fRootDirectory ? std::string("/") : std::string(fDirectory) + "/";
    path += fOrigNames[entry];
    if (path.size() > cMaxPathLength) {
        return nullptr;
    }
    return strdup(path.c_str());
}

void Dos2xUtils::IndicateDirectoryChange(unsigned int sector)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (sector < fDirSector || sector > fDirSector + 7) {
        tracer->TraceDebug("invalid notification for sector %d", sector);
        return;
    }
    if (!fObserver) {
        tracer->TraceDebug("virtual image observer is NULL");
        return;
    }
    const uint8_t* before = fObserver->GetBeforeCopy();
    const uint8_t* after = fObserver->GetAfterCopy();
    for (unsigned i = 0; i < cEntriesPerSector; i++) {
        const uint8_t oldFlag = before[i * cEntrySize];
        const uint8_t* e = after + i * cEntrySize;
        const uint8_t newFlag = e[0];
        if (oldFlag == newFlag) {
            continue;
        }
        const unsigned entry = (sector - fDirSector) * cEntriesPerSector + i;
        char name[cNameLength + 1];
        std::memcpy(name, e + 5, cNameLength);
        name[cNameLength] = 0;
        const unsigned start = ReadLittle16(e + 3);
        if (newFlag == 0x80 || newFlag == 0x00) {
            IndicateDeleteEntry(entry);
            // What a deleted file held is not missed on the host.
            if ((oldFlag & 0x40) != 0 && fObserver) {
                fObserver->MarkChainSaved(start, fNoFileNumbers || (oldFlag & 0x04) != 0);
            }
        } else if ((oldFlag & 0x43) == 0x43 && (newFlag & 0x42) == 0x42) {
            IndicateCloseFile(entry, name, start, newFlag);
        } else if ((oldFlag & 0x43) == 0x43 && (newFlag & 0x43) == 0x03) {
            IndicateCloseFile(entry, name, start, newFlag);
        } else if ((oldFlag & 0x10) == 0 && (newFlag & 0x10) != 0) {
            IndicateCreateDirectory(entry, name, start);
        } else if ((newFlag & 0x43) == 0x43 || (oldFlag ^ newFlag) == 0x20) {
            // A file opened for writing, or locked or unlocked: nothing to do yet.
            tracer->TraceDebug("unhandled status change %d: %02x->%02x", entry, oldFlag, newFlag);
        } else {
            // Any other change may leave Atari data that never reaches the host.
            tracer->TraceMessage(SIOTracer::eWarning,
                                 "unrecognised change of \"%s\" (status %02x->%02x) - not written to the host",
                                 HostPathForMessage(entry, name).c_str(), oldFlag, newFlag);
        }
    }
}

std::string Dos2xUtils::HostPathForMessage(unsigned int entry, const char* atariName) const
{
    if (!NameIsAcceptable(atariName)) {
        return Printable(atariName);
    }
    std::string host = HostNameOf(atariName);
    if (entry < cMaxEntries && fAtariNames[entry] && fOrigNames[entry] &&
        std::memcmp(fAtariNames[entry], atariName, cNameLength) == 0) {
        host = fOrigNames[entry];
    }
    if (!fDirectory) {
        return host;
    }
    return (fRootDirectory ? std::string("/") : std::string(fDirectory) + "/") + host;
}

void Dos2xUtils::IndicateDeleteEntry(unsigned int entry)
{
    if (entry >= cMaxEntries) {
        SIOTracer::GetInstance()->TraceDebug("IndicateDeleteEntry: invalid entry %d", entry);
        return;
    }
    std::free(fOrigNames[entry]);
    fOrigNames[entry] = nullptr;
    std::free(fAtariNames[entry]);
    fAtariNames[entry] = nullptr;
    fSubDirs[entry] = RCPtr<Dos2xUtils>();
}

std::string Dos2xUtils::UniqueHostName(const std::string& name) const
{
    const size_t dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    const std::string ext = (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot);
    // As the Atari names are made unique: the stem cut to six characters, two digits.
    const std::string base = stem.substr(0, 6);
    for (unsigned n = 0; n < 100; n++) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02u", n);
        const std::string candidate = base + digits + ext;
        const std::string path = (fRootDirectory ? std::string("/") : std::string(fDirectory) + "/") + candidate;
        struct stat st;
        if (fKnownHostNames.count(candidate) == 0 && lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
            return candidate;
        }
    }
    return std::string();
}

std::string Dos2xUtils::WritableHostPath(unsigned int entry, const char* atariName, bool forDirectory)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (!NameIsAcceptable(atariName)) {
        tracer->TraceMessage(SIOTracer::eWarning, "refusing Atari file name \"%s\"", Printable(atariName).c_str());
        return std::string();
    }
    const bool fresh = entry < cMaxEntries &&
                       (!fAtariNames[entry] || std::memcmp(fAtariNames[entry], atariName, cNameLength) != 0);
    char* path = GetOrigName(entry, atariName);
    if (!path) {
        tracer->TraceDebug("unable to get original name of \"%s\"", Printable(atariName).c_str());
        return std::string();
    }
    std::string hostPath(path);
    std::free(path);
    struct stat st;
    const std::string name = fOrigNames[entry];
    if (fresh && fKnownHostNames.count(name) == 0 && lstat(hostPath.c_str(), &st) == 0 &&
        !(forDirectory && S_ISDIR(st.st_mode))) {
        // The host file was never on this disk (it did not fit, came after the
        // 64th entry, or is a link): the Atari's file must not replace it.
        const std::string unique = UniqueHostName(name);
        const std::string prefix = fRootDirectory ? std::string("/") : std::string(fDirectory) + "/";
        if (unique.empty() || prefix.size() + unique.size() > cMaxPathLength) {
            tracer->TraceMessage(SIOTracer::eWarning, "\"%s\" is not on the virtual disk - not replacing it",
                                 hostPath.c_str());
            IndicateDeleteEntry(entry);
            return std::string();
        }
        char* copy = strdup(unique.c_str());
        if (!copy) {
            return std::string();
        }
        std::free(fOrigNames[entry]);
        fOrigNames[entry] = copy;
        tracer->TraceMessage(SIOTracer::eWarning, "\"%s\" is not on the virtual disk - writing to \"%s\" instead",
                             hostPath.c_str(), (prefix + unique).c_str());
        hostPath = prefix + unique;
    }
    if (!HostPathStaysInTree(hostPath.c_str())) {
        tracer->TraceMessage(SIOTracer::eWarning, "refusing to write \"%s\" outside the virtual drive's directory",
                             hostPath.c_str());
        return std::string();
    }
    fKnownHostNames.insert(fOrigNames[entry]);
    return hostPath;
}

void Dos2xUtils::IndicateCloseFile(unsigned int entry, const char* atariName, unsigned int startSector, uint8_t flag)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const std::string hostPath = WritableHostPath(entry, atariName, false);
    if (hostPath.empty()) {
        return;
    }
    const char* path = hostPath.c_str();
    unsigned status = flag & 0x42;
    if (fDos25Enhanced) {
        status |= 0x40;
    }
    if (status == 0x42) {
        if (WriteAtariFileToDisk(path, startSector, (flag & 0x04) != 0)) {
            tracer->TraceMessage(SIOTracer::eInfo, "wrote virtual file \"%s\"", path);
            if (fObserver) {
                fObserver->MarkChainSaved(startSector, (flag & 0x04) != 0);
            }
        } else {
            tracer->TraceMessage(SIOTracer::eError, "error writing virtual file \"%s\"", path);
        }
    } else {
        tracer->TraceDebug("skipping closed file with status %02x", status);
    }
}

void Dos2xUtils::IndicateCreateDirectory(unsigned int entry, const char* atariName, unsigned int startSector)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const std::string hostPath = WritableHostPath(entry, atariName, true);
    if (hostPath.empty()) {
        return;
    }
    // Checked before the host directory appears, so that a directory the
    // drive cannot watch is not created either.
    if (fObserver && !fObserver->DirectoryRangeIsFree(startSector)) {
        tracer->TraceMessage(SIOTracer::eError, "cannot watch virtual directory \"%s\" at sector %d",
                             hostPath.c_str(), startSector);
        return;
    }
    struct stat st;
    if (stat(hostPath.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            tracer->TraceMessage(SIOTracer::eError, "cannot create virtual directory \"%s\" - file exists",
                                 hostPath.c_str());
            return;
        }
    } else if (mkdir(hostPath.c_str(), 0700) != 0) {
        tracer->TraceMessage(SIOTracer::eError, "creating virtual directory \"%s\" failed", hostPath.c_str());
        return;
    } else {
        tracer->TraceMessage(SIOTracer::eInfo, "new directory at sector %d: \"%s\"", startSector, hostPath.c_str());
    }
    // The new directory's sectors are made anew from the host directory by a rebuild.
    for (unsigned s = startSector; fObserver && s < startSector + 8; s++) {
        fObserver->MarkSectorSaved(s);
    }
    fSubDirs[entry] = RCPtr<Dos2xUtils>();
    fSubDirs[entry] = new Dos2xUtils(fImage, hostPath.c_str(), fObserver, startSector, fDosFormat, fDos25Enhanced,
                                     fNoFileNumbers, fVtocSectors);
}

bool Dos2xUtils::WriteAtariFileToDisk(const char* hostPath, unsigned int startSector, bool noFileNumbers)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const unsigned length = fImage->GetDefaultSectorLength();
    const unsigned count = fImage->GetNumberOfSectors();
    if (startSector < 4 || startSector > count) {
        tracer->TraceMessage(SIOTracer::eError, "WriteAtariFileToDisk: illegal starting sector");
        return false;
    }
    if (length < 4 || length > cMaxSectorLength) {
        tracer->TraceMessage(SIOTracer::eError, "WriteAtariFileToDisk: illegal sector length");
        return false;
    }
    // The old contents stay until the whole chain has been copied.
    FileReplacer replacer(hostPath);
    // A host file that has become a device or a FIFO is not the Atari's file.
    if (!replacer.Begin() || replacer.IsInPlace()) {
        tracer->TraceMessage(SIOTracer::eError, "unable to create file \"%s\"", hostPath);
        return false;
    }
    OutFile file(replacer.GetTempName());
    if (!file.Get()) {
        tracer->TraceMessage(SIOTracer::eError, "unable to create file \"%s\"", hostPath);
        return false;
    }
    struct Sink {
        FILE* fFile;
        bool fFailed;
    } sink{file.Get(), false};
    unsigned bad = 0;
    const EChainEnd end = WalkChain(
        startSector, noFileNumbers,
        [](void* context, const ChainLink&, const uint8_t* data, unsigned bytes) {
            Sink* s = static_cast<Sink*>(context);
            s->fFailed = bytes > 0 && std::fwrite(data, 1, bytes, s->fFile) != bytes;
            return !s->fFailed;
        },
        &sink, bad);
    if (sink.fFailed) {
        tracer->TraceMessage(SIOTracer::eError, "unable to write file \"%s\"", hostPath);
        return false;
    }
    switch (end) {
    case eChainLoop:
        tracer->TraceMessage(SIOTracer::eError, "detected loop in file \"%s\"", hostPath);
        return false;
    case eChainUnreadable:
        tracer->TraceMessage(SIOTracer::eError, "unable to read sector %d from image\n", bad);
        return false;
    case eChainOutside:
        tracer->TraceMessage(SIOTracer::eError, "illegal sector number %d in filechain\n", bad);
        return false;
    case eChainComplete:
        break;
    }
    if (!file.Close() || !replacer.Commit()) {
        tracer->TraceMessage(SIOTracer::eError, "unable to write file \"%s\"", hostPath);
        return false;
    }
    return true;
}

Dos2xUtils::EChainEnd Dos2xUtils::WalkChain(unsigned startSector, bool noFileNumbers, ChainVisitor visit,
                                            void* context, unsigned& badSector) const
{
    const unsigned length = fImage->GetDefaultSectorLength();
    const unsigned count = fImage->GetNumberOfSectors();
    badSector = startSector;
    if (length < 4 || length > cMaxSectorLength || startSector < 4 || startSector > count) {
        return eChainOutside;
    }
    // One bit per possible sector number, on the stack: this also runs inside
    // the answer to the Atari's write.
    uint8_t visited[65536 / 8] = {};
    uint8_t buffer[cMaxSectorLength];
    unsigned sector = startSector;
    for (;;) {
        if (visited[sector / 8] & (1u << (sector % 8))) {
            badSector = sector;
            return eChainLoop;
        }
        visited[sector / 8] |= static_cast<uint8_t>(1u << (sector % 8));
        if (!ReadSector(sector, buffer)) {
            badSector = sector;
            return eChainUnreadable;
        }
        unsigned bytes = buffer[length - 1];
        const ChainLink link{sector, noFileNumbers ? 0u : buffer[length - 3] >> 2, bytes};
        if (bytes > length - 3) {
            // The link bytes are never file data.
            SIOTracer::GetInstance()->TraceDebug("byte count %d in sector %d too large", bytes, sector);
            bytes = length - 3;
        }
        if (!visit(context, link, buffer, bytes)) {
            badSector = sector;
            return eChainComplete;
        }
        unsigned next = buffer[length - 3] * 256u + buffer[length - 2];
        if (!noFileNumbers) {
            next &= 0x3FF;
        }
        if (next == 0) {
            return eChainComplete;
        }
        if (next < 4 || next > count) {
            badSector = next;
            return eChainOutside;
        }
        sector = next;
    }
}

Dos2xUtils::EChainEnd Dos2xUtils::ReadChain(unsigned startSector, bool noFileNumbers, std::vector<ChainLink>& links,
                                            std::vector<uint8_t>* data, unsigned& badSector) const
{
    struct Collect {
        std::vector<ChainLink>* fLinks;
        std::vector<uint8_t>* fData;
    } collect{&links, data};
    return WalkChain(
        startSector, noFileNumbers,
        [](void* context, const ChainLink& link, const uint8_t* bytes, unsigned n) {
            Collect* c = static_cast<Collect*>(context);
            c->fLinks->push_back(link);
            if (c->fData) {
                c->fData->insert(c->fData->end(), bytes, bytes + n);
            }
            return true;
        },
        &collect, badSector);
}

std::string Dos2xUtils::MakeHostName(const char* atariName)
{
    return HostNameOf(atariName);
}

bool Dos2xUtils::IsHostableName(const char* atariName)
{
    return NameIsAcceptable(atariName);
}
