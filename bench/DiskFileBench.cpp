// diskfile on a 16 MB SpartaDOS image (65535 sectors of 256 bytes): extracting
// all of its files, and putting 500 host files onto the empty disk, next to
// the baseline of reading the image file itself into memory. Compare the
// times of one run: extract / read and put / read are the ratios to quote.
// A second baseline writes the same 500 files to the host with plain stdio,
// the part of extracting that is the host's file system.
#include "core/LittleEndian.h"
#include "dos/SpartaFileSystem.h"
#include "image/AtrMemoryImage.h"
#include "tools/DiskFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned cSectors = 65535;
constexpr unsigned cLength = 256;
constexpr unsigned cFiles = 500;
// The full disk holds 500 files of 30 KB.
constexpr size_t cFileSize = 30 * 1024;

// An empty SpartaDOS disk as a formatter leaves it: sector 1 fields, the
// bitmap from sector 4, the main directory's map and its one data sector.
RCPtr<AtrMemoryImage> EmptyDisk()
{
    RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
    if (!image->CreateImage(cLength, cSectors)) {
        std::abort();
    }
    const unsigned bitmaps = (cSectors + 1 + cLength * 8 - 1) / (cLength * 8);
    const unsigned map = 4 + bitmaps, data = map + 1;
    std::vector<unsigned char> bitmap(bitmaps * cLength, 0);
    for (unsigned s = data + 1; s <= cSectors; s++) {
        bitmap[s >> 3] |= static_cast<unsigned char>(0x80 >> (s & 7));
    }
    for (unsigned i = 0; i < bitmaps; i++) {
        image->WriteSector(4 + i, bitmap.data() + i * cLength, cLength);
    }
    unsigned char sector[cLength] = {};
    WriteLittle16(sector + 4, data);
    image->WriteSector(map, sector, cLength);
    unsigned char dir[cLength] = {0x28, 0, 0, 23, 0, 0, 'M', 'A', 'I', 'N', ' ', ' ', ' ', ' '};
    image->WriteSector(data, dir, cLength);
    unsigned char boot[128] = {};
    boot[1] = 3;
    boot[6] = 0x4C;
    boot[7] = 0x80;
    WriteLittle16(boot + 9, map);
    WriteLittle16(boot + 11, cSectors);
    WriteLittle16(boot + 13, cSectors - data);
    boot[15] = static_cast<unsigned char>(bitmaps);
    WriteLittle16(boot + 16, 4);
    boot[31] = 0x00;
    boot[32] = 0x20;
    image->WriteSector(1, boot, sizeof(boot));
    return image;
}

std::string FileName(unsigned i)
{
    char name[16];
    std::snprintf(name, sizeof(name), "F%04u.DAT", i);
    return name;
}

struct Scratch {
    Scratch()
    {
        char pattern[] = "/tmp/mvx-dfbench-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::abort();
        }
        fPath = pattern;
        if (std::system(("mkdir -p '" + fPath + "/host' '" + fPath + "/out'").c_str()) != 0) {
            std::abort();
        }
        std::vector<uint8_t> data(cFileSize);
        RCPtr<AtrMemoryImage> full = EmptyDisk();
        SpartaFileSystem fs(full.GetRawPointer());
        if (!fs.Open()) {
            std::abort();
        }
        for (unsigned i = 0; i < cFiles; i++) {
            for (size_t k = 0; k < data.size(); k++) {
                data[k] = static_cast<uint8_t>((k * 7 + i) & 0xFF);
            }
            char name11[12];
            std::snprintf(name11, sizeof(name11), "F%04u   DAT", i);
            if (!fs.WriteFile(fs.GetRootDirectory(), name11, data, 0)) {
                std::abort();
            }
            FILE* f = std::fopen((fPath + "/host/" + FileName(i)).c_str(), "wb");
            std::fwrite(data.data(), 1, 1024, f);
            std::fclose(f);
            fHostFiles.push_back(fPath + "/host/" + FileName(i));
        }
        fFull = fPath + "/full.atr";
        fEmpty = fPath + "/empty.atr";
        if (!full->WriteImageToFile(fFull.c_str()) || !EmptyDisk()->WriteImageToFile(fEmpty.c_str())) {
            std::abort();
        }
    }
    ~Scratch() { std::system(("rm -rf '" + fPath + "'").c_str()); }
    std::string fPath, fFull, fEmpty;
    std::vector<std::string> fHostFiles;
};

Scratch& GetScratch()
{
    static Scratch scratch;
    return scratch;
}

int RunDiskFile(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    return diskfile_main(static_cast<int>(args.size()), argv.data());
}

void BM_ReadImageFile(benchmark::State& state)
{
    Scratch& s = GetScratch();
    for (auto _ : state) {
        RCPtr<AtrMemoryImage> image(new AtrMemoryImage);
        if (!image->ReadImageFromFile(s.fFull.c_str(), true)) {
            state.SkipWithError("reading the image failed");
            break;
        }
        benchmark::DoNotOptimize(image->GetNumberOfSectors());
    }
}
BENCHMARK(BM_ReadImageFile)->Unit(benchmark::kMillisecond);

void BM_WriteHostFilesPlainly(benchmark::State& state)
{
    Scratch& s = GetScratch();
    std::vector<char> data(cFileSize, 0x5A);
    for (auto _ : state) {
        for (unsigned i = 0; i < cFiles; i++) {
            FILE* f = std::fopen((s.fPath + "/out/" + FileName(i)).c_str(), "wb");
            if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
                state.SkipWithError("writing a host file failed");
                return;
            }
        }
    }
    state.counters["files"] = cFiles;
}
BENCHMARK(BM_WriteHostFilesPlainly)->Unit(benchmark::kMillisecond);

void BM_ExtractAllFiles(benchmark::State& state)
{
    Scratch& s = GetScratch();
    for (auto _ : state) {
        if (RunDiskFile({"diskfile", "get", s.fFull, "-C", s.fPath + "/out"}) != 0) {
            state.SkipWithError("diskfile get failed");
            break;
        }
    }
    state.counters["files"] = cFiles;
}
BENCHMARK(BM_ExtractAllFiles)->Unit(benchmark::kMillisecond);

void BM_Put500Files(benchmark::State& state)
{
    Scratch& s = GetScratch();
    const std::string target = s.fPath + "/put.atr";
    for (auto _ : state) {
        state.PauseTiming();
        if (std::system(("cp '" + s.fEmpty + "' '" + target + "'").c_str()) != 0) {
            state.SkipWithError("copying the empty image failed");
            break;
        }
        std::vector<std::string> args = {"diskfile", "put", target};
        args.insert(args.end(), s.fHostFiles.begin(), s.fHostFiles.end());
        state.ResumeTiming();
        if (RunDiskFile(args) != 0) {
            state.SkipWithError("diskfile put failed");
            break;
        }
    }
    state.counters["files"] = cFiles;
}
BENCHMARK(BM_Put500Files)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
