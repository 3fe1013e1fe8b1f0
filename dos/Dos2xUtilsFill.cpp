// Filling a formatted directory from a host directory.
#include "dos/Dos2xUtils.h"

#include "core/Directory.h"
#include "core/SIOTracer.h"
#include "image/DiskImage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t cMaxPathLength = 4094;
constexpr unsigned cMaxSectorLength = 256;
constexpr unsigned cMaxCounter = 100;
const char cLongNameFile[] = "VESTNAMETXT";

// RAII for a stdio file, opened only when it is a regular file: opening a FIFO
// without a writer would wait, and a device may never end.
class StdFile {
public:
    explicit StdFile(const char* path) : fFile(nullptr)
    {
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat st;
        const int flags = fcntl(fd, F_GETFL);
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !(fFile = fdopen(fd, "rb"))) {
            close(fd);
        }
    }
    ~StdFile()
    {
        if (fFile) {
            std::fclose(fFile);
        }
    }
    StdFile(const StdFile&) = delete;
    StdFile& operator=(const StdFile&) = delete;
    FILE* Get() const { return fFile; }

private:
    FILE* fFile;
};

const char* LastComponent(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool IsUsable(const Directory::Entry* e, bool myDos)
{
    return e->fType == Directory::eFile || (myDos && e->fType == Directory::eDirectory);
}

void KeepAtariCharacters(const char* from, const char* to, char* out, unsigned max)
{
    unsigned kept = 0;
    for (const char* p = from; p < to && kept < max; p++) {
        char c = *p;
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            out[kept++] = c;
        }
    }
}

} // namespace

void Dos2xUtils::MakeAtariName(const char* hostName, char* atariName)
{
    std::memset(atariName, ' ', 11);
    atariName[11] = 0;
    const char* dot = std::strrchr(hostName, '.');
    const char* end = hostName + std::strlen(hostName);
    if (dot && dot > hostName) {
        KeepAtariCharacters(dot + 1, end, atariName + 8, 3);
        end = dot;
    }
    KeepAtariCharacters(hostName, end, atariName, 8);
}

bool Dos2xUtils::EntryNameIsUnique(unsigned entryIndex) const
{
    if (entryIndex >= cMaxEntries || !fAtariNames[entryIndex]) {
        return false;
    }
    for (unsigned i = 0; i < entryIndex; i++) {
        if (fAtariNames[i] && std::memcmp(fAtariNames[i], fAtariNames[entryIndex], 11) == 0) {
            return false;
        }
    }
    return true;
}

bool Dos2xUtils::AddEntryName(const char* atariName, unsigned& entryIndex)
{
    if (fEntryCount >= cMaxEntries) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning, "directory full - skipping %s", atariName);
        return false;
    }
    const unsigned index = fEntryCount;
    char* name = static_cast<char*>(std::malloc(12));
    if (!name) {
        return false;
    }
    std::memcpy(name, atariName, 11);
    name[11] = 0;
    std::free(fAtariNames[index]);
    fAtariNames[index] = name;
    // The counter follows the name's own characters, so the name never holds a
    // blank that DOS could not type; it stays within the 8 characters of the name.
    unsigned at = 0;
    while (at < 6 && name[at] != ' ') {
        at++;
    }
    // With at most 63 earlier entries one of 100 counter values is always free.
    for (unsigned counter = 0; !EntryNameIsUnique(index); counter++) {
        if (counter >= cMaxCounter) {
            std::free(fAtariNames[index]);
            fAtariNames[index] = nullptr;
            return false;
        }
        name[at] = static_cast<char>('0' + counter / 10);
        name[at + 1] = static_cast<char>('0' + counter % 10);
    }
    fEntryCount++;
    entryIndex = index;
    return true;
}

bool Dos2xUtils::CreateEntry(const char* hostName, const char*& atariName, unsigned& entryIndex)
{
    if (fEntryCount >= cMaxEntries) {
        SIOTracer::GetInstance()->TraceMessage(SIOTracer::eWarning, "directory full - skipping %s", hostName);
        return false;
    }
    char name[12];
    MakeAtariName(hostName, name);
    if (!AddEntryName(name, entryIndex)) {
        return false;
    }
    std::free(fOrigNames[entryIndex]);
    fOrigNames[entryIndex] = strdup(hostName);
    fKnownHostNames.insert(LastComponent(hostName));
    atariName = fAtariNames[entryIndex];
    return true;
}

bool Dos2xUtils::WriteFileData(unsigned fileNumber, const uint8_t* data, unsigned length, const unsigned* sectors,
                               unsigned count, bool& highSectors)
{
    const unsigned sectorLength = fImage->GetDefaultSectorLength();
    const unsigned perSector = sectorLength - 3;
    highSectors = false;
    unsigned offset = 0;
    uint8_t buffer[cMaxSectorLength];
    for (unsigned i = 0; i < count; i++) {
        std::memset(buffer, 0, sizeof(buffer));
        unsigned chunk = length - offset;
        if (chunk > perSector) {
            chunk = perSector;
        }
        if (chunk) {
            std::memcpy(buffer, data + offset, chunk);
        }
        offset += chunk;
        buffer[sectorLength - 1] = static_cast<uint8_t>(chunk);
        unsigned next = (i + 1 < count) ? sectors[i + 1] : 0;
        if (!fNoFileNumbers) {
            next = (next & 0x3FF) | (fileNumber * 1024);
        }
        buffer[sectorLength - 3] = static_cast<uint8_t>((next >> 8) & 0xFF);
        buffer[sectorLength - 2] = static_cast<uint8_t>(next & 0xFF);
        WriteSector(sectors[i], buffer);
        if (sectors[i] > 719) {
            highSectors = true;
        }
    }
    return true;
}

bool Dos2xUtils::WriteDirectoryEntry(unsigned entryIndex, const char* atariName, bool highSectors, bool isDirectory,
                                     unsigned firstSector, unsigned sectorCount)
{
    const unsigned sector = fDirSector + entryIndex / 8;
    uint8_t buffer[cMaxSectorLength];
    if (!ReadSector(sector, buffer)) {
        return true;
    }
    uint8_t* entry = buffer + (entryIndex % 8) * 16;
    uint8_t flag;
    if (isDirectory) {
        // Exactly 0x10: with 0x04 added it would no longer read as a sub-directory.
        flag = 0x10;
    } else {
        flag = (highSectors && fDos25Enhanced) ? 0x03 : 0x42;
        if (fNoFileNumbers) {
            flag |= 0x04;
        }
    }
    entry[0] = flag;
    entry[1] = sectorCount & 0xFF;
    entry[2] = (sectorCount >> 8) & 0xFF;
    entry[3] = firstSector & 0xFF;
    entry[4] = (firstSector >> 8) & 0xFF;
    std::memcpy(entry + 5, atariName, 11);
    WriteSector(sector, buffer);
    return true;
}

bool Dos2xUtils::AddFile(const char* name)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    std::string path;
    if (!fDirectory) {
        char* resolved = realpath(name, nullptr);
        if (!resolved) {
            tracer->TraceMessage(SIOTracer::eError, "realpath(\"%s\") failed", name);
            return false;
        }
        path = resolved;
        std::free(resolved);
    } else if (fRootDirectory) {
        path = std::string("/") + name;
    } else {
        path = std::string(fDirectory) + "/" + name;
    }
    if (path.size() > cMaxPathLength) {
        path.resize(cMaxPathLength);
        tracer->TraceMessage(SIOTracer::eError, "cannot open file \"%s\"", path.c_str());
        return false;
    }
    const char* baseName = LastComponent(path.c_str());

    StdFile file(path.c_str());
    struct stat st;
    // Only regular files: a FIFO or device would block or never end.
    if (!file.Get() || fstat(fileno(file.Get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        tracer->TraceMessage(SIOTracer::eError, "cannot open file \"%s\"", path.c_str());
        return false;
    }
    long fileLength = -1;
    if (std::fseek(file.Get(), 0, SEEK_END) == 0) {
        fileLength = std::ftell(file.Get());
    }
    if (fileLength < 0 || std::fseek(file.Get(), 0, SEEK_SET) != 0) {
        tracer->TraceMessage(SIOTracer::eWarning, "reading file \"%s\" failed", path.c_str());
        return false;
    }

    // The space check comes before reading so that a huge file is never loaded.
    const unsigned k = SectorsForLength(static_cast<uint64_t>(fileLength));
    const unsigned freeSectors = GetFreeSectors();
    if (freeSectors < k) {
        tracer->TraceMessage(SIOTracer::eError, "not enough space for file \"%s\" (need: %d free: %d)", path.c_str(),
                             k, freeSectors);
        fDiskFull = true;
        return false;
    }
    const unsigned length = static_cast<unsigned>(fileLength);
    std::unique_ptr<uint8_t[]> data(new uint8_t[length ? length : 1]);
    if (length && std::fread(data.get(), 1, length, file.Get()) != length) {
        tracer->TraceMessage(SIOTracer::eWarning, "reading file \"%s\" failed", path.c_str());
        return false;
    }

    const char* atariName = nullptr;
    unsigned index = 0;
    if (!CreateEntry(baseName, atariName, index)) {
        return false;
    }
    if (!StoreFile(index, atariName, data.get(), length, k)) {
        return false;
    }
    tracer->TraceMessage(SIOTracer::eInfo, "Added file \"%s\"", path.c_str());
    return true;
}

bool Dos2xUtils::AddDataFile(const char* atariName, const uint8_t* data, unsigned length)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const unsigned k = SectorsForLength(length);
    const unsigned freeSectors = GetFreeSectors();
    if (freeSectors < k) {
        tracer->TraceMessage(SIOTracer::eError, "not enough space for \"%s\" (need: %d free: %d)", atariName, k,
                             freeSectors);
        fDiskFull = true;
        return false;
    }
    unsigned index = 0;
    if (!AddEntryName(atariName, index)) {
        return false;
    }
    // The recorded name: unique even when a host file already took this one.
    return StoreFile(index, fAtariNames[index], data, length, k);
}

bool Dos2xUtils::StoreFile(unsigned index, const char* atariName, const uint8_t* data, unsigned length, unsigned k)
{
    std::unique_ptr<unsigned[]> list(new unsigned[k]);
    if (!AllocateSectors(k, list.get(), false)) {
        SIOTracer::GetInstance()->TraceDebug("allocating %d sectors failed", k);
        fDiskFull = true;
        return false;
    }
    bool high = false;
    WriteFileData(index, data, length, list.get(), k, high);
    WriteDirectoryEntry(index, atariName, high, false, list[0], k);
    return true;
}

unsigned Dos2xUtils::CreateSubDirectory(const char* name, unsigned& entryIndex)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    const unsigned freeSectors = GetFreeSectors();
    const std::string path = fDirectory ? std::string(fRootDirectory ? "" : fDirectory) + "/" + name : name;
    if (freeSectors < 8) {
        tracer->TraceMessage(SIOTracer::eWarning, "not enough space for directory \"%s\" (need: 8 free: %d)",
                             path.c_str(), freeSectors);
        fDiskFull = true;
        return 0;
    }
    const char* atariName = nullptr;
    unsigned index = 0;
    if (!CreateEntry(name, atariName, index)) {
        return 0;
    }
    unsigned list[8];
    if (!AllocateSectors(8, list, true)) {
        // Free sectors remain, but no free group of 8: the user must still learn
        // why the rest of the tree is missing.
        tracer->TraceMessage(SIOTracer::eWarning, "not enough space for directory \"%s\" (need: 8 free: %d)",
                             path.c_str(), freeSectors);
        fDiskFull = true;
        return 0;
    }
    uint8_t zero[cMaxSectorLength] = {};
    for (unsigned s : list) {
        WriteSector(s, zero);
    }
    WriteDirectoryEntry(index, atariName, false, true, list[0], 8);
    entryIndex = index;
    return list[0];
}

bool Dos2xUtils::WriteLongNameFile()
{
    constexpr unsigned cBufferSize = 4096;
    uint8_t text[cBufferSize];
    unsigned length = 0;
    auto put = [&](const char* s, size_t n) {
        for (size_t i = 0; i < n && length < cBufferSize; i++) {
            text[length++] = static_cast<uint8_t>(s[i]);
        }
    };
    auto endLine = [&]() {
        if (length < cBufferSize) {
            text[length++] = 0x9B;
        }
    };

    if (fDirectory) {
        const char* title = fRootDirectory ? fDirectory : LastComponent(fDirectory);
        put(title, std::min<size_t>(std::strlen(title), 38));
    }
    endLine();
    for (unsigned i = 0; i < fEntryCount && i < cMaxEntries; i++) {
        if (!fOrigNames[i] || !fAtariNames[i]) {
            continue;
        }
        put(fAtariNames[i], 11);
        put(" ", 1);
        const char* host = LastComponent(fOrigNames[i]);
        size_t cut = 38;
        if (fSubDirs[i]) {
            put("> ", 2);
            cut = 36;
        }
        put(host, std::min(std::strlen(host), cut));
        endLine();
    }
    return AddDataFile(cLongNameFile, text, length);
}

void Dos2xUtils::AddFiles(bool withLongNames)
{
    SIOTracer* tracer = SIOTracer::GetInstance();
    if (!fDirectory) {
        tracer->TraceDebug("AddFiles: directory is NULL");
        return;
    }
    fDiskFull = false;
    fLeftOut.clear();
    RCPtr<Directory> snapshot(new Directory);
    if (snapshot->Read(fDirectory, true, true) < 0) {
        snapshot = new Directory; // an unreadable directory gives an empty file system
    }
    const bool myDos = (fDosFormat == eMyDos);
    const std::string prefix = std::string(fRootDirectory ? "" : fDirectory) + "/";
    const unsigned count = snapshot->GetCount();
    unsigned i = 0;
    for (; i < count && fEntryCount < cMaxEntries && !fDiskFull; i++) {
        const Directory::Entry* e = snapshot->GetEntry(i);
        if (e->fType == Directory::eDirectory) {
            if (!myDos) {
                continue;
            }
            const std::string path = prefix + e->fName;
            if (path.size() > cMaxPathLength) {
                tracer->TraceMessage(SIOTracer::eError, "path too long - skipping directory \"%.200s...\"",
                                     path.c_str());
                continue;
            }
            unsigned index = 0;
            const unsigned first = CreateSubDirectory(e->fName, index);
            if (first == 0) {
                if (fDiskFull) {
                    fLeftOut.push_back(path + "/");
                }
                continue;
            }
            RCPtr<Dos2xUtils> sub(new Dos2xUtils(fImage, path.c_str(), fObserver, first, fDosFormat,
                                                 fDos25Enhanced, fNoFileNumbers, fVtocSectors));
            fSubDirs[index] = sub;
            sub->AddFiles(withLongNames);
            fLeftOut.insert(fLeftOut.end(), sub->fLeftOut.begin(), sub->fLeftOut.end());
            if (sub->fDiskFull) {
                fDiskFull = true;
            }
        } else if (e->fType == Directory::eFile) {
            if (!AddFile(e->fName) && fDiskFull) {
                fLeftOut.push_back(prefix + e->fName);
            }
        }
    }
    bool warned = false;
    for (; i < count; i++) {
        const Directory::Entry* e = snapshot->GetEntry(i);
        if (!IsUsable(e, myDos)) {
            continue;
        }
        if (fEntryCount >= cMaxEntries && !warned) {
            tracer->TraceMessage(SIOTracer::eWarning, "more than %d entries in \"%s\", skipping files",
                                 cMaxEntries, fDirectory);
            warned = true;
        }
        fLeftOut.push_back(prefix + e->fName + (e->fType == Directory::eDirectory ? "/" : ""));
    }
    if (withLongNames && fEntryCount < cMaxEntries) {
        WriteLongNameFile();
    }
}
