// lsdisk and treepack run on a hostile file system: the input builds a small
// tree in a scratch directory (files with any bytes in their names, nested
// directories, links inside the tree (also dangling and looping ones), FIFOs,
// device nodes, unreadable and sparse files, images in every format) and then
// a command line for one of the tools. Neither tool may crash, block or write
// outside the tree.
//
// Input: the first byte picks the tool (even: treepack, odd: lsdisk); then
// records separated by zero bytes, each a type byte and its text:
//   0 file: name, 0x01, contents      1 directory (later entries go into it)
//   2 back to the top directory       3 link: name, 0x01, target name
//   4 FIFO                            5 device node (null, zero or full)
//   6 unreadable file                 7 sparse file: name, 0x01, size byte (x 16 KiB)
//   8 sample image: name (type by its extension)
//   anything else: one command-line word
#include "ScratchTree.h"
#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"
#include "tools/LsDisk.h"
#include "tools/TreePack.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

namespace {

void SampleImage(const std::string& path)
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    image->CreateImage(e90kDisk);
    unsigned char sector[128] = {2, 0xC5, 2, 0, 0, 0, 0, 0, 0, 0, 0xC1, 0xFF};
    image->WriteSector(360, sector, 128);
    auto endsWith = [&path](const std::string& suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".atp") || endsWith(".atp.gz")) {
        RCPtr<AtpImage> atp = CreateAtpImageFromAtrImage(image);
        if (atp) {
            atp->WriteImageToFile(path.c_str());
        }
        return;
    }
    image->WriteImageToFile(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = ScratchTree::Root("tools");
    static const bool once = [] {
        // The listings go nowhere; messages still reach standard error.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
        unsetenv("ATRPATH");
        return true;
    }();
    (void)once;
    if (size < 1 || size > 8192 || chdir(root.c_str()) != 0) {
        return 0;
    }
    const bool treepack = (data[0] & 1) == 0;
    std::vector<std::string> words = {treepack ? "treepack" : "lsdisk"};
    std::string parent;
    size_t pos = 1;
    while (pos < size) {
        size_t end = pos;
        while (end < size && data[end] != 0) {
            end++;
        }
        if (end > pos) {
            const uint8_t type = data[pos];
            const char* text = reinterpret_cast<const char*>(data + pos + 1);
            const size_t length = end - pos - 1;
            const char* sep = static_cast<const char*>(std::memchr(text, 1, length));
            const size_t nameLength = sep ? static_cast<size_t>(sep - text) : length;
            const char* rest = sep ? sep + 1 : text + length;
            const size_t restLength = text + length - rest;
            const std::string name = parent + ScratchTree::SafeName(text, nameLength);
            switch (type) {
            case 0:
                ScratchTree::WriteBytes(name, rest, restLength);
                break;
            case 1:
                mkdir(name.c_str(), 0755);
                parent = name + "/";
                break;
            case 2:
                parent.clear();
                break;
            case 3:
                // Targets are names of the same directory: the tree never points outside.
                symlink(ScratchTree::SafeName(rest, restLength).c_str(), name.c_str());
                break;
            case 4:
                mkfifo(name.c_str(), 0644);
                break;
            case 5: {
                static const unsigned cMinor[] = {3, 5, 7}; // null, zero, full
                mknod(name.c_str(), S_IFCHR | 0666, makedev(1, cMinor[nameLength % 3]));
                break;
            }
            case 6:
                ScratchTree::WriteBytes(name, rest, restLength);
                chmod(name.c_str(), 0);
                break;
            case 7:
                ScratchTree::WriteBytes(name, nullptr, 0);
                truncate(name.c_str(), restLength ? static_cast<off_t>(static_cast<uint8_t>(rest[0])) * 16384 : 0);
                break;
            case 8:
                SampleImage(name);
                break;
            default:
                words.push_back(ScratchTree::SafeName(reinterpret_cast<const char*>(data + pos), end - pos));
                break;
            }
        }
        pos = end + 1;
    }
    if (words.size() > 64) {
        words.resize(64);
    }
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(&w[0]);
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    if (treepack) {
        treepack_main(argc, argv.data());
    } else {
        lsdisk_main(argc, argv.data());
    }
    if (chdir(root.c_str()) == 0) {
        ScratchTree::Empty(root);
    }
    return 0;
}
