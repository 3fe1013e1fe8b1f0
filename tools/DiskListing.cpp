#include "tools/DiskListing.h"

#include "core/SIOTracer.h"
#include "dos/Dos2xUtils.h"
#include "dos/SpartaFileSystem.h"
#include "image/DiskImage.h"

#include <cstring>
#include <set>

namespace {

// The 20-character text of a DOS 2 listing for a SpartaDOS entry: locked mark,
// ':' for a directory, the 11 name characters and the size in sectors.
std::string SpartaEntryText(const AtariFileEntry& e)
{
    char text[21];
    text[0] = e.fLocked ? '*' : ' ';
    text[1] = e.fDirectory ? ':' : ' ';
    for (unsigned i = 0; i < 11; i++) {
        const unsigned char c = static_cast<unsigned char>(e.fName[i]) & 0x7F;
        text[2 + i] = (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
    }
    text[13] = ' ';
    if (e.fSectors >= 10000) {
        std::memcpy(text + 14, "9999+ ", 6);
    } else {
        std::snprintf(text + 14, 7, "%04u  ", e.fSectors);
    }
    text[20] = 0;
    return text;
}

bool ListSpartaTree(const SpartaFileSystem& fs, unsigned dir, unsigned depth, std::set<unsigned>& visited, FILE* out,
                    bool tree, unsigned columns)
{
    std::vector<AtariFileEntry> entries;
    if (!fs.List(dir, entries)) {
        std::fputs("error reading directory\n", out);
        return false;
    }
    bool ok = true;
    unsigned shown = 0;
    for (const AtariFileEntry& e : entries) {
        if (e.fDeleted) {
            continue;
        }
        if (!tree) {
            std::fputs(SpartaEntryText(e).c_str(), out);
            if (++shown % columns == 0) {
                std::fputs("\n", out);
            }
            continue;
        }
        for (unsigned d = 0; d < depth; d++) {
            std::fputs("    ", out);
        }
        std::fprintf(out, "%s\n", SpartaEntryText(e).c_str());
        if (!e.fDirectory) {
            continue;
        }
        if (!visited.insert(e.fStart).second) {
            for (unsigned d = 0; d <= depth; d++) {
                std::fputs("    ", out);
            }
            std::fprintf(out, "directory at sector map %u already listed - not descending\n", e.fStart);
            continue;
        }
        ok = ListSpartaTree(fs, e.fStart, depth + 1, visited, out, tree, columns) && ok;
    }
    if (!tree && shown % columns != 0) {
        std::fputs("\n", out);
    }
    return ok;
}

// SpartaDOS in the lister's modes; the raw dump adds the length and date of
// every entry, deleted ones included.
bool ListSpartaImage(const RCPtr<DiskImage>& image, EListingMode mode, unsigned columns, FILE* out)
{
    SpartaFileSystem fs(image.GetRawPointer());
    if (!fs.Open()) {
        std::fputs("error reading directory\n", out);
        return false;
    }
    if (mode == eListRaw) {
        SIOTracer* tracer = SIOTracer::GetInstance();
        std::vector<AtariFileEntry> entries;
        if (!fs.List(fs.GetRootDirectory(), entries)) {
            return false;
        }
        for (const AtariFileEntry& e : entries) {
            tracer->TraceMessage(SIOTracer::eInfo, "%3u %02x %s %05u %08llu %02d-%02d-%02d %02d:%02d:%02d", e.fIndex,
                                 e.fStatus, SpartaEntryText(e).substr(2, 11).c_str(), e.fStart,
                                 static_cast<unsigned long long>(e.fBytes), e.fDate.tm_mday, e.fDate.tm_mon + 1,
                                 e.fDate.tm_year % 100, e.fDate.tm_hour, e.fDate.tm_min, e.fDate.tm_sec);
        }
        tracer->TraceMessage(SIOTracer::eInfo, "%u free sectors", fs.GetFreeSectors());
        return true;
    }
    std::fprintf(out, "SpartaDOS volume %s\n", fs.GetVolumeName().c_str());
    std::set<unsigned> visited{fs.GetRootDirectory()};
    const bool ok = ListSpartaTree(fs, fs.GetRootDirectory(), 0, visited, out, mode == eListTree,
                                   columns == 0 ? 1 : columns);
    std::fprintf(out, "%u free sectors\n", fs.GetFreeSectors());
    return ok;
}

bool ListTree(const Dos2xUtils& dos, const Dos2xUtils::Dos2Dir& dir, unsigned depth, std::set<unsigned>& visited,
              FILE* out)
{
    bool ok = true;
    for (unsigned i = 0; i < dir.GetNumberOfFiles(); i++) {
        for (unsigned d = 0; d < depth; d++) {
            std::fputs("    ", out);
        }
        std::fprintf(out, "%s\n", dir.GetEntryString(i));
        if ((dir.GetFlag(i) & 0xDF) != 0x10) {
            continue;
        }
        const unsigned start = dir.GetStartSector(i);
        if (!visited.insert(start).second) {
            for (unsigned d = 0; d <= depth; d++) {
                std::fputs("    ", out);
            }
            std::fprintf(out, "directory at sector %u already listed - not descending\n", start);
            continue;
        }
        RCPtr<Dos2xUtils::Dos2Dir> sub = dos.GetDirectory(false, start);
        if (!sub) {
            std::fputs("error reading directory\n", out);
            ok = false;
            continue;
        }
        ok = ListTree(dos, *sub, depth + 1, visited, out) && ok;
    }
    return ok;
}

} // namespace

bool ListImageDirectory(const RCPtr<DiskImage>& image, EListingMode mode, unsigned columns, FILE* out)
{
    if (SpartaFileSystem::Recognise(image.GetRawPointer())) {
        return ListSpartaImage(image, mode, columns, out);
    }
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image));
    if (mode == eListRaw) {
        dos->DumpDirectory(false);
        return dos->GetDirectory(true, Dos2xUtils::cMainDirectorySector).IsNotNull();
    }
    RCPtr<Dos2xUtils::Dos2Dir> dir = dos->GetDirectory(false, Dos2xUtils::cMainDirectorySector);
    if (!dir) {
        std::fputs("error reading directory\n", out);
        return false;
    }
    bool ok = true;
    if (mode == eListTree) {
        std::set<unsigned> visited{Dos2xUtils::cMainDirectorySector};
        ok = ListTree(*dos, *dir, 0, visited, out);
    } else {
        if (columns == 0) {
            columns = 1;
        }
        const unsigned count = dir->GetNumberOfFiles();
        for (unsigned i = 0; i < count; i++) {
            std::fprintf(out, "%s", dir->GetEntryString(i));
            if (i % columns == columns - 1) {
                std::fputs("\n", out);
            }
        }
        if (count % columns != 0) {
            std::fputs("\n", out);
        }
    }
    std::fprintf(out, "%d free sectors\n", dir->GetFreeSectors());
    return ok;
}
