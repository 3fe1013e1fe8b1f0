// The printer models' rendering: pages per second for a ten-page BASIC listing
// on the 1025 and for a page of Epson bit images, against writing the same
// bytes to a text file as the plain printer target does (a write and a flush
// per record), measured in the same run. The longest single step of the
// background work is the longest a command frame can wait for the loop: it is
// quoted against the time one 40-byte record takes on the bus at 19200 baud
// (the shortest gap between two records).
#include "core/Clock.h"
#include "printer/PrinterModels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double cRecordMicros = 40 * 10 * 1e6 / 19200;

std::string ScratchDir()
{
    char pattern[] = "/tmp/mvx-printbench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

// 40-byte records: a line of a listing each (60 to a page on the 1025).
std::vector<std::vector<uint8_t>> ListingRecords(int pages)
{
    std::vector<std::vector<uint8_t>> records;
    for (int line = 1; line <= 60 * pages; line++) {
        const std::string text = std::to_string(line * 10) + " PRINT \"THE QUICK BROWN FOX\";I";
        std::vector<uint8_t> record(text.begin(), text.end());
        record.push_back(0x9B);
        record.resize(40, 0x20);
        records.push_back(record);
    }
    return records;
}

// One page of 8-dot graphics rows: ESC K with 480 columns, then the line end.
std::vector<std::vector<uint8_t>> BitImageRecords()
{
    std::vector<uint8_t> stream = {0x1B, '3', 24};
    for (int row = 0; row < 80; row++) {
        stream.insert(stream.end(), {0x1B, 'K', 480 & 0xFF, 480 >> 8});
        for (int column = 0; column < 480; column++) {
            stream.push_back(static_cast<uint8_t>((column * 37 + row * 11) & 0xFF) | 0x01);
        }
        stream.insert(stream.end(), {0x0D, 0x0A});
    }
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = 0; at < stream.size(); at += 40) {
        std::vector<uint8_t> record(stream.begin() + static_cast<long>(at),
                                    stream.begin() + static_cast<long>(std::min(stream.size(), at + 40)));
        record.resize(40, 0x00);
        records.push_back(record);
    }
    return records;
}

void BM_TextFileBaseline(benchmark::State& state)
{
    const std::string dir = ScratchDir();
    const std::vector<std::vector<uint8_t>> records = ListingRecords(10);
    for (auto _ : state) {
        FILE* file = std::fopen((dir + "/out.txt").c_str(), "w");
        for (const auto& record : records) {
            std::fwrite(record.data(), 1, record.size(), file);
            std::fflush(file);
        }
        std::fclose(file);
    }
    state.counters["pages_per_s"] = benchmark::Counter(10.0 * state.iterations(), benchmark::Counter::kIsRate);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The printer device as the server loop runs it: each record spooled, then
// the background steps until the document is written; the longest step seen.
// The work of the printer device's background steps, as the server loop runs
// them: one record to the model, or one step of writing the document (the
// same calls PrinterHandler::DoBackgroundWork makes); the longest step seen.
void RenderJob(benchmark::State& state, PrinterModels::EModel kind,
               const std::vector<std::vector<uint8_t>>& records, double pages)
{
    const std::string dir = ScratchDir();
    const std::string pdf = dir + "/out.pdf";
    double longest = 0;
    auto timed = [&longest](const auto& step) {
        const uint64_t start = MiscUtils::get_current_time();
        step();
        longest = std::max(longest, static_cast<double>(MiscUtils::get_current_time() - start));
    };
    for (auto _ : state) {
        std::string error;
        RCPtr<PrinterModel> model = PrinterModels::Create(kind, pdf.c_str(), error);
        if (model.IsNull()) {
            state.SkipWithError(error.c_str());
            break;
        }
        for (const auto& record : records) {
            timed([&] { model->PrintRecord('W', 'N', record.data(), static_cast<unsigned>(record.size())); });
            while (model->HasPendingWork()) {
                timed([&] { model->DoWorkStep(); });
            }
        }
        timed([&] { model->EndJob(); });
        while (model->HasPendingWork()) {
            timed([&] { model->DoWorkStep(); });
        }
    }
    state.counters["pages_per_s"] = benchmark::Counter(pages * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["longest_step_us"] = longest;
    state.counters["longest_step_per_record_time"] = longest / cRecordMicros;
    std::system(("rm -rf '" + dir + "'").c_str());
}

void BM_ListingTo1025Pdf(benchmark::State& state) { RenderJob(state, PrinterModels::e1025, ListingRecords(10), 10); }

void BM_BitImagePageToFx80Pdf(benchmark::State& state)
{
    RenderJob(state, PrinterModels::eFX80, BitImageRecords(), 1);
}

BENCHMARK(BM_TextFileBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingTo1025Pdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitImagePageToFx80Pdf)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
