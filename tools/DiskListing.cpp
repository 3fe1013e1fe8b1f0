#include "tools/DiskListing.h"

#include "dos/Dos2xUtils.h"
#include "image/DiskImage.h"

#include <set>

namespace {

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
