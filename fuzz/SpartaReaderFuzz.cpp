// Reads and then changes an arbitrary SpartaDOS disk: sector 1 always carries
// the SpartaDOS mark, so every input reaches the reader; whatever the fields
// say, listing, reading, checking and the write operations must stay inside
// the image and end.
// Input: as SectorRecordImage.h describes; after the records, bytes 7 and 31
// of sector 1 are set to the mark and to the image's sector size.
#include "FuzzSession.h"
#include "SectorRecordImage.h"

#include "dos/SpartaFileSystem.h"

#include <vector>

namespace {

void Walk(SpartaFileSystem& fs, unsigned dir, unsigned depth)
{
    std::vector<AtariFileEntry> entries;
    if (depth > 4 || !fs.List(dir, entries)) {
        return;
    }
    for (const AtariFileEntry& e : entries) {
        std::vector<uint8_t> data;
        if (e.fDirectory) {
            Walk(fs, fs.DirectoryOf(e), depth + 1);
        } else if (!e.fDeleted) {
            fs.ReadFile(e, data);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSession::InstallSilentTracer();
    RCPtr<AtrMemoryImage> image = ImageFromSectorRecords(data, size);
    if (!image) {
        return 0;
    }
    uint8_t boot[128];
    image->ReadSector(1, boot, sizeof(boot));
    boot[7] = 0x80;
    boot[31] = image->GetDefaultSectorLength() == 128 ? 0x80 : 0x00;
    image->WriteSector(1, boot, sizeof(boot));
    SpartaFileSystem fs(image.GetRawPointer());
    if (!fs.Open()) {
        return 0;
    }
    Walk(fs, fs.GetRootDirectory(), 0);
    std::vector<std::string> findings;
    fs.Check(findings);
    // The writes as --force does them on a damaged disk.
    const unsigned root = fs.GetRootDirectory();
    fs.WriteFile(root, "FUZZ    DAT", std::vector<uint8_t>(700, 0x5A), 0);
    fs.MakeDirectory(root, "DIR        ");
    std::vector<AtariFileEntry> entries;
    if (fs.List(root, entries)) {
        for (const AtariFileEntry& e : entries) {
            if (!e.fDeleted) {
                fs.Rename(root, e, "RENAMED    ");
                fs.SetLocked(root, e, true);
                std::vector<AtariFileEntry> again;
                fs.List(root, again);
                for (const AtariFileEntry& d : again) {
                    if (d.fDirectory && !d.fDeleted && d.fStart != e.fStart) {
                        fs.Move(root, e, fs.DirectoryOf(d), "MOVED      ");
                        break;
                    }
                }
                fs.Remove(root, e);
                break;
            }
        }
    }
    fs.Check(findings);
    return 0;
}
