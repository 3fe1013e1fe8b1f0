// Garbage for the printer models: the first byte picks the model (and, for the
// plotter, SVG or PDF), the second the record kind (command and aux1), the
// rest is cut into the records the Atari would send. The job is ended and its
// document written, so the layout, the bit images, the plotter's language and
// the saving all see the input.
#include "ScratchTree.h"

#include "printer/PrinterModels.h"
#include "support/CairoStatics.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    if (size > 65536) {
        size = 65536;
    }
    const std::string& root = ScratchTree::Root("printer");
    ScratchTree::Empty(root);
    const int kind = data[0] % (PrinterModels::eModelCount + 1);
    const PrinterModels::EModel model =
        kind == PrinterModels::eModelCount ? PrinterModels::e1020 : static_cast<PrinterModels::EModel>(kind);
    const char* extension = model == PrinterModels::eText ? ".txt" : kind == PrinterModels::eModelCount ? ".svg" : ".pdf";
    std::string error;
    RCPtr<PrinterModel> printer = PrinterModels::Create(model, (root + "/out" + extension).c_str(), error);
    if (printer.IsNull()) {
        return 0;
    }
    static const uint8_t cKinds[][3] = {{'W', 'N', 40}, {'W', 'S', 29}, {'W', 'D', 20}, {'P', 'L', 40}};
    const uint8_t* recordKind = cKinds[data[1] % 4];
    for (size_t at = 2; at < size; at += recordKind[2]) {
        uint8_t record[40] = {};
        const size_t length = size - at < recordKind[2] ? size - at : recordKind[2];
        for (size_t i = 0; i < length; i++) {
            record[i] = data[at + i];
        }
        printer->PrintRecord(recordKind[0], recordKind[1], record, recordKind[2]);
        if (data[1] & 0x80) {
            printer->FinishWork();
        }
    }
    printer->EndJob();
    printer->FinishWork();
    return 0;
}
