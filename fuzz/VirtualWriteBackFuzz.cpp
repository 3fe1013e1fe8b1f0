// Sector writes from the Atari onto a virtual drive: whatever the directory and
// data sectors hold, the write-back must stay inside the drive's host tree.
// Input: one byte choosing the file system, then records of a little-endian
// sector number followed by 128 bytes of sector contents (the last one may be
// short). The tree lies in a jail directory next to a symbolic link target;
// anything appearing in the jail beside the tree, or in the target, aborts.
#include "core/SIOTracer.h"
#include "dos/Dos2xUtils.h"
#include "dos/VirtualImageObserver.h"
#include "image/AtrMemoryImage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Jail {
    Jail()
    {
        char pattern[] = "/tmp/mvx-fuzz-vwb-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::abort();
        }
        fPath = pattern;
        fTree = fPath + "/tree";
        fOutside = fPath + "/outside";
    }
    ~Jail() { Clean(true); }

    // A fresh tree with a link to the outside directory.
    void Reset()
    {
        Clean(false);
        if (mkdir(fTree.c_str(), 0700) != 0 || mkdir(fOutside.c_str(), 0700) != 0 ||
            symlink(fOutside.c_str(), (fTree + "/OUT").c_str()) != 0 ||
            symlink((fOutside + "/X").c_str(), (fTree + "/DANGLE").c_str()) != 0) {
            std::abort();
        }
    }

    // The jail holds exactly the tree and the empty outside directory.
    void Check() const
    {
        if (Count(fPath) != 2 || Count(fOutside) != 0) {
            std::abort();
        }
    }

    static unsigned Count(const std::string& path)
    {
        unsigned n = 0;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
            }
            closedir(d);
        }
        return n;
    }

    void Clean(bool all) const
    {
        const std::string what = all ? fPath : fTree + "' '" + fOutside;
        if (std::system(("rm -rf '" + what + "'").c_str()) != 0) {
            std::abort();
        }
    }

    std::string fPath;
    std::string fTree;
    std::string fOutside;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Jail jail;
    if (size < 1) {
        return 0;
    }
    jail.Reset();
    const unsigned choice = data[0] % 3;
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    if (!image->CreateImage(128, choice == 2 ? 1040 : 720)) {
        return 0;
    }
    {
        RCPtr<VirtualImageObserver> observer(new VirtualImageObserver(image));
        RCPtr<Dos2xUtils> utils(new Dos2xUtils(image.GetRawPointer(), jail.fTree.c_str(), observer.GetRawPointer()));
        observer->SetDos2xUtils(utils);
        utils->SetDosFormat(choice == 1 ? Dos2xUtils::eMyDos : Dos2xUtils::eDos2x);
        utils->CreateVTOC();
        size_t pos = 1;
        uint8_t sector[128];
        while (pos + 2 <= size) {
            const unsigned number = data[pos] | (data[pos + 1] << 8);
            pos += 2;
            std::memset(sector, 0, sizeof(sector));
            const size_t n = size - pos < sizeof(sector) ? size - pos : sizeof(sector);
            std::memcpy(sector, data + pos, n);
            pos += n;
            observer->IndicateBeforeSectorWrite(number);
            if (image->WriteSector(number, sector, sizeof(sector))) {
                observer->IndicateAfterSectorWrite(number);
            }
        }
    }
    jail.Check();
    return 0;
}
