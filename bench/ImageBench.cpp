// Loading and saving sector images, each next to the bare cost of moving the
// same bytes: a plain stdio read or write, or a zlib round trip.
#include "image/AtrMemoryImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Sector contents as a used DOS disk has them: boot code, a VTOC, directory
// entries, text and program files with sector links, and unused zero sectors.
Bytes RealisticSector(unsigned sector, unsigned length, unsigned& seed)
{
    // A linear congruential generator that yields 15 bits, 0 to 32767. The seed belongs to the
    // caller and runs on from sector to sector, so contents vary within an image but are the same
    // in each run.
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    Bytes b(length, 0);
    static const char* const cWords[] = {"THE ", "DISK ", "ATARI ", "READY", "\x9b", "LOAD ", "PRINT ", "10 ",
                                         "GOTO ", "SECTOR ", "DRIVE ", "= "};
    // Sectors 1 to 3, 360 and 361 to 368 have fixed kinds. For the rest, sector * 7 % 10 spreads
    // the kinds evenly: ten sectors in a row give three of text, two of program, two unused, and
    // one each of kinds 0, 1 and 2. Sector 5 gives 35 % 10 = 5, text; sector 4 gives 8, unused.
    const unsigned kind = sector <= 3 ? 0 : sector == 360 ? 1 : (sector > 360 && sector <= 368) ? 2 : (sector * 7) % 10;
    switch (kind) {
    case 0: // boot code
        for (auto& c : b) {
            c = static_cast<unsigned char>(next());
        }
        break;
    case 1: // VTOC: mostly free-sector bitmap
        b[0] = 2;
        for (unsigned i = 10; i < length; i++) {
            b[i] = i < 60 ? 0x00 : 0xFF;
        }
        break;
    case 2: // directory entries
        // The bound admits whole 16-byte entries only: 8 in a 128-byte sector, 16 in a 256-byte
        // one. Bytes 2 and 4 of an entry stay zero.
        for (unsigned e = 0; e + 16 <= length; e += 16) {
            b[e] = 0x42;
            b[e + 1] = static_cast<unsigned char>(next() & 0x3f);
            b[e + 3] = static_cast<unsigned char>(4 + e);
            for (unsigned i = 5; i < 16; i++) {
                b[e + i] = static_cast<unsigned char>('A' + (next() % 26));
            }
        }
        break;
    case 3:
    case 4:
    case 5: { // text file
        unsigned i = 0;
        // Text ends three bytes before the end, cutting a word if need be, which leaves room for
        // the link bytes. The length is unsigned, so it must be at least 3 or the bound wraps
        // around.
        while (i < length - 3) {
            const char* w = cWords[next() % 12];
            while (*w && i < length - 3) {
                b[i++] = static_cast<unsigned char>(*w++);
            }
        }
        b[length - 3] = static_cast<unsigned char>(sector >> 8);
        b[length - 2] = static_cast<unsigned char>(sector + 1);
        b[length - 1] = 125;
        break;
    }
    case 6:
    case 7: // program: small operands and opcodes
        for (unsigned i = 0; i < length - 3; i++) {
            // About three bytes in four fall in 0 to 31, the others in 0xA9 to 0xB0. This narrow
            // range gives a compressor something to work with, unlike the random boot code.
            b[i] = static_cast<unsigned char>((next() % 4) ? next() % 32 : 0xA9 + (next() % 8));
        }
        b[length - 1] = 125;
        break;
    // The sector keeps the zeros it was created with.
    default: // unused
        break;
    }
    return b;
}

// Builds an image filled from a fixed seed, so runs can be compared. Sector numbers start at 1,
// and sector 721 maps to (721 - 1) % 720 + 1 = 1, boot code again. The length is asked for each
// sector instead of assuming sectorLength, so each write fits what the image reports.
RCPtr<AtrMemoryImage> MakeImage(unsigned sectorLength, unsigned sectors)
{
    RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
    img->CreateImage(sectorLength, sectors);
    unsigned seed = 1;
    for (unsigned s = 1; s <= sectors; s++) {
        // Large disks repeat the layout of a 720-sector disk.
        const Bytes b = RealisticSector((s - 1) % 720 + 1, img->GetSectorLength(s), seed);
        img->WriteSector(s, b.data(), static_cast<unsigned>(b.size()));
    }
    return img;
}

// The process ID keeps the files of two runs at the same time apart.
std::string TempPath(const char* suffix)
{
    return "/tmp/mvx-bench-" + std::to_string(getpid()) + suffix;
}

// Returns the whole file, or an empty vector if it cannot be opened or comes up short.
Bytes ReadAll(const std::string& path)
{
    Bytes data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        data.resize(static_cast<size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(data.data(), 1, data.size(), f) != data.size()) {
            data.clear();
        }
        std::fclose(f);
    }
    return data;
}

// The bytes of a 65535-sector double-density ATR and of a 90k DCM-able image.
struct Fixture {
    // Member initialisers run before the constructor body, so both images are complete when the
    // body writes them out.
    RCPtr<AtrMemoryImage> fBig = MakeImage(256, 65535);
    RCPtr<AtrMemoryImage> fSmall = MakeImage(128, 720);
    std::string fAtr = TempPath(".atr");
    std::string fAtrGz = TempPath(".atr.gz");
    std::string fDcm = TempPath(".dcm");
    // The save benchmarks write only to these three paths, so they cannot overwrite the inputs of
    // the load benchmarks.
    std::string fOut = TempPath("-out.atr");
    std::string fOutGz = TempPath("-out.atr.gz");
    std::string fOutDcm = TempPath("-out.dcm");
    Bytes fAtrBytes;
    Bytes fSmallBytes;

    Fixture()
    {
        // The same method writes all three inputs; only the file name differs.
        fBig->WriteImageToFile(fAtr.c_str());
        fBig->WriteImageToFile(fAtrGz.c_str());
        fSmall->WriteImageToFile(fDcm.c_str());
        fAtrBytes = ReadAll(fAtr);
        // The bare sector data without any file header, 720 * 128 = 92160 bytes, as input for the
        // zlib baseline.
        fSmallBytes.resize(fSmall->GetImageSize());
        unsigned offset = 0;
        for (unsigned s = 1; s <= 720; s++) {
            fSmall->ReadSector(s, fSmallBytes.data() + offset, 128);
            offset += 128;
        }
    }
    ~Fixture()
    {
        // With a benchmark filter some output files may never have been created. unlink then
        // merely fails, and its result is ignored.
        for (const std::string* p : {&fAtr, &fAtrGz, &fDcm, &fOut, &fOutGz, &fOutDcm}) {
            unlink(p->c_str());
        }
    }
};

// The fixture is built on the first call and shared by the benchmarks from then on. Its destructor
// removes the files at normal program exit.
Fixture& F()
{
    static Fixture fixture;
    return fixture;
}

// Callers pass the uncompressed size even for gzip and DCM files, so the rates of a benchmark and
// its baseline refer to the same amount of data.
void SetBytes(benchmark::State& state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// ---- 65535-sector double-density ATR, plain

void BM_BaselinePlainRead16M(benchmark::State& state)
{
    // Sizing the buffer ahead of the loop also builds the fixture there, so neither counts as
    // reading time.
    Bytes buf(F().fAtrBytes.size());
    for (auto _ : state) {
        FILE* f = std::fopen(F().fAtr.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), f));
        std::fclose(f);
    }
    SetBytes(state, buf.size());
}
BENCHMARK(BM_BaselinePlainRead16M)->Unit(benchmark::kMillisecond);

void BM_AtrLoad16M(benchmark::State& state)
{
    for (auto _ : state) {
        // A new image in each iteration makes allocating and freeing the sectors part of the load
        // figure, which the baseline with its one buffer does not pay.
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        if (!img->ReadImageFromFile(F().fAtr.c_str())) {
            state.SkipWithError("load failed");
        }
    }
    SetBytes(state, F().fAtrBytes.size());
}
BENCHMARK(BM_AtrLoad16M)->Unit(benchmark::kMillisecond);

void BM_BaselinePlainWrite16M(benchmark::State& state)
{
    for (auto _ : state) {
        // Mode "wb" empties the file left by the previous iteration. Nothing forces the data to
        // disk, so the figure is mainly the cost of handing the bytes to the system.
        FILE* f = std::fopen(F().fOut.c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(F().fAtrBytes.data(), 1, F().fAtrBytes.size(), f));
        std::fclose(f);
    }
    SetBytes(state, F().fAtrBytes.size());
}
BENCHMARK(BM_BaselinePlainWrite16M)->Unit(benchmark::kMillisecond);

void BM_AtrSave16M(benchmark::State& state)
{
    for (auto _ : state) {
        if (!F().fBig->WriteImageToFile(F().fOut.c_str())) {
            state.SkipWithError("save failed");
        }
    }
    SetBytes(state, F().fAtrBytes.size());
}
BENCHMARK(BM_AtrSave16M)->Unit(benchmark::kMillisecond);

// ---- the same, gzip-compressed

void BM_BaselineZlibRead16M(benchmark::State& state)
{
    // Holds the decompressed size, so one gzread can deliver the whole image.
    Bytes buf(F().fAtrBytes.size());
    for (auto _ : state) {
        gzFile f = gzopen(F().fAtrGz.c_str(), "rb");
        benchmark::DoNotOptimize(gzread(f, buf.data(), static_cast<unsigned>(buf.size())));
        gzclose(f);
    }
    SetBytes(state, buf.size());
}
BENCHMARK(BM_BaselineZlibRead16M)->Unit(benchmark::kMillisecond);

void BM_AtrGzLoad16M(benchmark::State& state)
{
    for (auto _ : state) {
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        if (!img->ReadImageFromFile(F().fAtrGz.c_str())) {
            state.SkipWithError("load failed");
        }
    }
    SetBytes(state, F().fAtrBytes.size());
}
BENCHMARK(BM_AtrGzLoad16M)->Unit(benchmark::kMillisecond);

void BM_BaselineZlibWrite16M(benchmark::State& state)
{
    for (auto _ : state) {
        gzFile f = gzopen(F().fOutGz.c_str(), "wb");
        benchmark::DoNotOptimize(gzwrite(f, F().fAtrBytes.data(), static_cast<unsigned>(F().fAtrBytes.size())));
        // gzclose compresses and writes whatever is still buffered, so it has to stay inside the
        // timed loop.
        gzclose(f);
    }
    SetBytes(state, F().fAtrBytes.size());
}
BENCHMARK(BM_BaselineZlibWrite16M)->Unit(benchmark::kMillisecond);

void BM_AtrGzSave16M(benchmark::State& state)
{
    for (auto _ : state) {
        // Saves the same image as BM_AtrSave16M, so the difference between the two is the cost of
        // compression.
        if (!F().fBig->WriteImageToFile(F().fOutGz.c_str())) {
            state.SkipWithError("save failed");
        }
    }
    SetBytes(state, F().fAtrBytes.size());
}
BENCHMARK(BM_AtrGzSave16M)->Unit(benchmark::kMillisecond);

// ---- DCM of a 90k disk against a zlib round trip of its 92160 bytes

void BM_BaselineZlibRoundTrip90k(benchmark::State& state)
{
    const Bytes& in = F().fSmallBytes;
    // compressBound gives the worst-case size, so compress cannot run out of room even on data
    // that does not shrink.
    Bytes packed(compressBound(in.size()));
    Bytes back(in.size());
    for (auto _ : state) {
        // zlib reads this as the room available and overwrites it with the length produced. It
        // must be set again in each iteration, or the next call would see only the last packed
        // size as its room. The same goes for backLength.
        uLongf packedLength = packed.size();
        compress(packed.data(), &packedLength, in.data(), in.size());
        uLongf backLength = back.size();
        uncompress(back.data(), &backLength, packed.data(), packedLength);
        benchmark::DoNotOptimize(back.data());
    }
    SetBytes(state, in.size());
}
BENCHMARK(BM_BaselineZlibRoundTrip90k)->Unit(benchmark::kMicrosecond);

void BM_DcmSaveLoad90k(benchmark::State& state)
{
    for (auto _ : state) {
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        // The load reads back the file just saved and is not tried if the save failed. Both go
        // through the file system, while the zlib baseline stays in memory.
        if (!F().fSmall->WriteImageToFile(F().fOutDcm.c_str()) || !img->ReadImageFromFile(F().fOutDcm.c_str())) {
            state.SkipWithError("DCM round trip failed");
        }
    }
    SetBytes(state, F().fSmallBytes.size());
}
BENCHMARK(BM_DcmSaveLoad90k)->Unit(benchmark::kMicrosecond);

void BM_DcmSave90k(benchmark::State& state)
{
    for (auto _ : state) {
        if (!F().fSmall->WriteImageToFile(F().fOutDcm.c_str())) {
            state.SkipWithError("save failed");
        }
    }
    // Read once after the loop, outside the timing, to report how well the format packs this disk.
    state.counters["file_bytes"] = static_cast<double>(ReadAll(F().fOutDcm).size());
    SetBytes(state, F().fSmallBytes.size());
}
BENCHMARK(BM_DcmSave90k)->Unit(benchmark::kMicrosecond);

void BM_DcmLoad90k(benchmark::State& state)
{
    for (auto _ : state) {
        RCPtr<AtrMemoryImage> img(new AtrMemoryImage);
        // Reads the file the fixture wrote, so this benchmark does not depend on a save benchmark
        // having run before it.
        if (!img->ReadImageFromFile(F().fDcm.c_str())) {
            state.SkipWithError("load failed");
        }
    }
    SetBytes(state, F().fSmallBytes.size());
}
BENCHMARK(BM_DcmLoad90k)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
