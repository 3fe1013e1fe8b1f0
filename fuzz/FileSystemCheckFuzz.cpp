// The consistency check on arbitrary disks of each file system, and the write
// operations that --force lets run on a disk that fails it.
// Input: one byte choosing the file system (0 DOS 2, 1 MyDOS, 2 SpartaDOS,
// else by content), then the image as SectorRecordImage.h describes.
#include "FuzzSession.h"
#include "SectorRecordImage.h"

#include "dos/AtariFileSystem.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSession::InstallSilentTracer();
    if (size < 2) {
        return 0;
    }
    RCPtr<AtrMemoryImage> image = ImageFromSectorRecords(data + 1, size - 1);
    if (!image) {
        return 0;
    }
    const uint8_t choice = data[0] % 4;
    RCPtr<AtariFileSystem> fs = choice == 3 ? AtariFileSystem::Detect(image.GetRawPointer())
                                            : AtariFileSystem::Open(image.GetRawPointer(),
                                                                    static_cast<AtariFileSystem::EKind>(choice));
    if (!fs) {
        return 0;
    }
    std::vector<std::string> findings;
    fs->Check(findings);
    const unsigned root = fs->GetRootDirectory();
    std::vector<AtariFileEntry> entries;
    if (fs->List(root, entries)) {
        for (const AtariFileEntry& e : entries) {
            std::vector<uint8_t> contents;
            if (!e.fDeleted && !e.fDirectory) {
                fs->ReadFile(e, contents);
                fs->Remove(root, e);
                break;
            }
        }
    }
    fs->WriteFile(root, "NEW     BIN", std::vector<uint8_t>(1500, 0xA5), 0);
    fs->MakeDirectory(root, "SUB        ");
    // The new file into the first other directory, and back.
    if (fs->List(root, entries)) {
        const AtariFileEntry* file = nullptr;
        const AtariFileEntry* dir = nullptr;
        for (const AtariFileEntry& e : entries) {
            if (!e.fDeleted && e.fDirectory && !dir) {
                dir = &e;
            } else if (!e.fDeleted && !e.fDirectory && !file) {
                file = &e;
            }
        }
        if (file && dir && fs->Move(root, *file, fs->DirectoryOf(*dir), "MOVED      ")) {
            std::vector<AtariFileEntry> inside;
            if (fs->List(fs->DirectoryOf(*dir), inside)) {
                for (const AtariFileEntry& e : inside) {
                    if (!e.fDeleted && std::string(e.fName, 11) == "MOVED      ") {
                        fs->Move(fs->DirectoryOf(*dir), e, root, "BACK       ");
                        break;
                    }
                }
            }
        }
    }
    fs->Check(findings);
    return 0;
}
