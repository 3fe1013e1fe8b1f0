// How long loading an image keeps the server away from the bus: the largest
// legitimate image of each format (65535 sectors of 256 bytes; a 180k DCM; a
// timed image of every track the reader allows, each full of sectors), next to
// hostile files of the same names (gigabytes of compressed zeros, sparse files
// of 4 GiB, random data, the longest run of empty chunks a timed image may
// hold). A hostile file must not take longer than the largest legitimate load
// of its format.
#include "image/AtpConversion.h"
#include "image/AtpImage.h"
#include "image/AtpSector.h"
#include "image/AtrMemoryImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

std::string Dir()
{
    static std::string dir = [] {
        char templ[] = "/tmp/mvx-loadbench-XXXXXX";
        return std::string(mkdtemp(templ));
    }();
    return dir;
}

std::string Path(const char* name)
{
    return Dir() + "/" + name;
}

RCPtr<AtrMemoryImage> MakeImage(unsigned sectorLength, unsigned sectors)
{
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    img->CreateImage(sectorLength, sectors);
    std::vector<unsigned char> b(256);
    unsigned seed = 7;
    for (unsigned s = 1; s <= sectors; s++) {
        const unsigned length = img->GetSectorLength(s);
        // Half the sectors hold text-like data, the rest stays empty, as on a used disk.
        if (s % 2) {
            for (unsigned i = 0; i < length; i++) {
                seed = seed * 1103515245u + 12345u;
                b[i] = static_cast<unsigned char>('A' + ((seed >> 16) % 26));
            }
        } else {
            std::fill(b.begin(), b.end(), 0);
        }
        img->WriteSector(s, b.data(), length);
    }
    return img;
}

void WriteGzipZeros(const std::string& path, unsigned long long bytes)
{
    gzFile f = gzopen(path.c_str(), "wb1");
    std::vector<unsigned char> zero(1 << 20, 0);
    for (unsigned long long done = 0; done < bytes; done += zero.size()) {
        gzwrite(f, zero.data(), static_cast<unsigned>(zero.size()));
    }
    gzclose(f);
}

void WriteSparse(const std::string& path, unsigned long long bytes, const std::vector<unsigned char>& head = {})
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!head.empty() && write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
        std::perror("write");
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        std::perror("ftruncate");
    }
    close(fd);
}

void WriteRandom(const std::string& path, size_t bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    unsigned seed = 99;
    std::vector<unsigned char> block(1 << 16);
    for (size_t done = 0; done < bytes; done += block.size()) {
        for (auto& c : block) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<unsigned char>(seed >> 23);
        }
        std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
}

void PutLE32(std::vector<unsigned char>& b, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

void MakeFiles()
{
    RCPtr<AtrMemoryImage> big = MakeImage(256, 65535);
    for (const char* name : {"legit.atr", "legit.xfd", "legit.di", "legit.atr.gz", "legit.xfd.gz"}) {
        big->WriteImageToFile(Path(name).c_str());
    }
    // DCM holds no disk beyond 720 double-density sectors: its largest legitimate image is 180k.
    MakeImage(256, 720)->WriteImageToFile(Path("legit.dcm").c_str());
    MakeImage(256, 720)->WriteImageToFile(Path("legit.dcm.gz").c_str());
    RCPtr<AtpImage> atp = CreateAtpImageFromAtrImage(MakeImage(128, 1040));
    atp->WriteImageToFile(Path("legit.atp").c_str());
    atp->WriteImageToFile(Path("legit.atp.gz").c_str());
    // The largest timed image the reader takes: every track it allows, full of sectors.
    RCPtr<AtpImage> full(new AtpImage(AtpImage::cMaxTracks));
    std::vector<unsigned char> data(AtpImage::cSectorLength, 0x5A);
    for (unsigned t = 0; t < AtpImage::cMaxTracks; t++) {
        // IDs repeat, as on a protected track that holds duplicates.
        for (unsigned i = 0; i < 255; i++) {
            data[0] = static_cast<unsigned char>(i);
            full->AddSector(t, new AtpSector(1 + i % AtpImage::cEDSectorsPerTrack, AtpImage::cSectorLength,
                                             data.data(), i * (AtpImage::cRotationTime / 256), 800, 0xFF));
        }
    }
    full->WriteImageToFile(Path("full.atp").c_str());
    full->WriteImageToFile(Path("full.atp.gz").c_str());

    WriteGzipZeros(Path("zeros4g.xfd.gz"), 4ULL << 30);
    for (const char* name : {"zeros4g.dcm.gz", "zeros4g.atr.gz", "zeros4g.atp.gz"}) {
        symlink("zeros4g.xfd.gz", Path(name).c_str());
    }
    WriteSparse(Path("sparse4g.xfd"), 4ULL << 30);
    symlink("sparse4g.xfd", Path("sparse4g.atp").c_str());
    symlink("sparse4g.xfd", Path("sparse4g.dcm").c_str());
    WriteRandom(Path("random64m.xfd"), 64u << 20);
    // A timed image of empty chunks up to the length limit of its reader.
    std::vector<unsigned char> head = {'F', 'O', 'R', 'M'};
    const uint32_t length = AtpImage::cMaxFileLength - 8;
    PutLE32(head, length);
    head.insert(head.end(), {'A', 'T', 'P', '1'});
    PutLE32(head, length - 8);
    WriteSparse(Path("emptychunks.atp"), AtpImage::cMaxFileLength, head);
}

void Load(benchmark::State& state, std::string name, bool atp, bool expectOk)
{
    const std::string path = Path(name.c_str());
    for (auto _ : state) {
        bool ok;
        if (atp) {
            RCPtr<AtpImage> image(new AtpImage(0));
            ok = image->ReadImageFromFile(path.c_str(), true);
        } else {
            RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
            ok = image->ReadImageFromFile(path.c_str(), true);
        }
        if (ok != expectOk) {
            state.SkipWithError(expectOk ? "legitimate image refused" : "hostile file accepted");
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MakeFiles();
    struct Case {
        const char* fName;
        bool fAtp;
        bool fOk;
    } cases[] = {
        {"legit.atr", false, true},         {"legit.xfd", false, true},        {"legit.dcm", false, true},
        {"legit.di", false, true},          {"legit.atr.gz", false, true},     {"legit.xfd.gz", false, true},
        {"legit.dcm.gz", false, true},      {"legit.atp", true, true},         {"legit.atp.gz", true, true},
        {"full.atp", true, true},           {"full.atp.gz", true, true},      {"zeros4g.xfd.gz", false, false},
        {"zeros4g.dcm.gz", false, false},   {"zeros4g.atr.gz", false, false},  {"zeros4g.atp.gz", true, false},
        {"sparse4g.xfd", false, false},     {"sparse4g.dcm", false, false},    {"sparse4g.atp", true, false},
        {"random64m.xfd", false, false},    {"emptychunks.atp", true, false},
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark((std::string("Load/") + c.fName).c_str(), Load, std::string(c.fName), c.fAtp,
                                     c.fOk)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    }
    benchmark::RunSpecifiedBenchmarks();
    const std::string rm = "rm -rf '" + Dir() + "'";
    if (std::system(rm.c_str()) != 0) {
        std::perror("rm");
    }
    return 0;
}
