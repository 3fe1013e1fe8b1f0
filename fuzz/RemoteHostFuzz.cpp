// The remote-control language with the commands that touch host files (lo, lv,
// rv, cr, wr, wc, cd, ls) pointed at a scratch tree of images, plain files, a
// directory, links, a FIFO and a device node, rebuilt for every input. The
// bytes are one execute frame of zero-separated commands, then the status and
// every result block are read back. Commands that run host programs (sh, pr)
// and any command naming something outside the tree (a '/', "..", '~') are
// turned into unknown ones.
#include "FuzzSession.h"
#include "ScratchTree.h"
#include "devices/DeviceManager.h"
#include "dos/Dos2xUtils.h"
#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/AtrMemoryImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/sysmacros.h>
#include <vector>

namespace {

bool Refused(const uint8_t* text, size_t length)
{
    if (length >= 2 && ((text[0] == 's' && text[1] == 'h') || (text[0] == 'p' && text[1] == 'r'))) {
        return true;
    }
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '/' || text[i] == '~' || (text[i] == '.' && i + 1 < length && text[i + 1] == '.')) {
            return true;
        }
    }
    return false;
}

struct Fixture {
    std::string fName;
    std::vector<unsigned char> fBytes;
};

std::vector<unsigned char> Slurp(const std::string& path)
{
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            bytes.push_back(static_cast<unsigned char>(c));
        }
        std::fclose(f);
    }
    return bytes;
}

// The image files of the tree, made once: a DOS 2 disk with two files in
// every sector format, a timed image and a program file.
std::vector<Fixture> MakeFixtures(const std::string& root)
{
    const std::string src = root + "/src";
    mkdir(src.c_str(), 0755);
    ScratchTree::WriteBytes(src + "/HELLO.COM", "\xff\xff\x00\x06\x01\x06\x60\x60", 8);
    ScratchTree::WriteBytes(src + "/README", "read me", 7);
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    image->CreateImage(e90kDisk);
    RCPtr<Dos2xUtils> dos(new Dos2xUtils(image, src.c_str()));
    dos->SetDosFormat(Dos2xUtils::eDos2x);
    dos->CreateVTOC();
    dos->AddFiles(false);
    dos->WriteBootSectors(Dos2xUtils::eBootDefault);
    std::vector<Fixture> fixtures;
    for (const char* name : {"disk.atr", "disk.xfd", "disk.dcm", "disk.di", "disk.atr.gz"}) {
        const std::string path = root + "/" + name;
        image->WriteImageToFile(path.c_str());
        fixtures.push_back({name, Slurp(path)});
    }
    RCPtr<AtpImage> atp = CreateAtpImageFromAtrImage(image);
    if (atp) {
        atp->WriteImageToFile((root + "/game.atp").c_str());
        fixtures.push_back({"game.atp", Slurp(root + "/game.atp")});
    }
    fixtures.push_back({"prog.xex", {0xff, 0xff, 0x00, 0x06, 0x00, 0x06, 0x60}});
    fixtures.push_back({"junk.atr", {'j', 'u', 'n', 'k'}});
    return fixtures;
}

void BuildTree(const std::string& root, const std::vector<Fixture>& fixtures)
{
    for (const Fixture& f : fixtures) {
        ScratchTree::WriteBytes(root + "/" + f.fName, f.fBytes.data(), f.fBytes.size());
    }
    const std::string dir = root + "/files";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/SUB").c_str(), 0755);
    ScratchTree::WriteBytes(dir + "/A.TXT", "alpha", 5);
    ScratchTree::WriteBytes(dir + "/SUB/B.BAS", "beta", 4);
    symlink("disk.atr", (root + "/link.atr").c_str());
    symlink("missing.atr", (root + "/dead.atr").c_str());
    symlink("loop.atr", (root + "/loop.atr").c_str());
    symlink("A.TXT", (dir + "/LINK.TXT").c_str());
    mkfifo((root + "/pipe.atr").c_str(), 0644);
    mknod((root + "/null.atr").c_str(), S_IFCHR | 0666, makedev(1, 3));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSession::InstallSilentTracer();
    static const bool noSearchPath = unsetenv("ATRPATH") == 0;
    (void)noSearchPath;
    static const std::string root = ScratchTree::Root("remote");
    static const std::vector<Fixture> fixtures = MakeFixtures(root);
    // The drive table needs a bus; nobody listens on this loopback port.
    static RCPtr<DeviceManager> manager(new DeviceManager("netsio:127.0.0.1:9"));

    if (size > 4096) {
        size = 4096;
    }
    ScratchTree::Empty(root);
    BuildTree(root, fixtures);
    if (chdir(root.c_str()) != 0) {
        return 0;
    }
    FuzzSession::RunRemoteCommands(*manager, std::vector<uint8_t>(data, data + size), Refused);
    if (chdir(root.c_str()) != 0) {
        std::abort();
    }
    return 0;
}
