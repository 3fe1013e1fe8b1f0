#pragma once

#include "printer/PrinterModels.h"
#include "support/CairoStatics.h"
#include "support/PdfProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// A scratch folder for printer documents, and the records the Atari would send
// for a stream of printed bytes: 40-byte records, each end of line closing one
// (filled up with blanks after it).
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mvx_printer_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + fDir + "'").c_str()); }

    RCPtr<PrinterModel> Make(PrinterModels::EModel model, const std::string& name)
    {
        std::string error;
        RCPtr<PrinterModel> created = PrinterModels::Create(model, (fDir + "/" + name).c_str(), error);
        EXPECT_TRUE(created.IsNotNull()) << error;
        return created;
    }

    // binary: end-of-line bytes do not close a record (bit-image data).
    static void Print(const RCPtr<PrinterModel>& model, const std::string& bytes, bool binary = false)
    {
        std::vector<uint8_t> record;
        for (unsigned char c : bytes) {
            record.push_back(c);
            if ((c == 0x9B && !binary) || record.size() == 40) {
                record.resize(40, 0x20);
                model->PrintRecord('W', 'N', record.data(), 40);
                record.clear();
            }
        }
        if (!record.empty()) {
            record.resize(40, 0x20);
            record[bytes.size() % 40] = 0x9B;
            model->PrintRecord('W', 'N', record.data(), 40);
        }
    }

    // One whole job; the document's name.
    std::string Job(PrinterModels::EModel kind, const std::string& bytes, const std::string& name = "out.pdf")
    {
        RCPtr<PrinterModel> model = Make(kind, name);
        if (model.IsNull()) {
            return "";
        }
        Print(model, bytes);
        model->EndJob();
        model->FinishWork();
        EXPECT_EQ(model->TakeError(), "");
        return model->GetDocumentName();
    }

    std::string fDir;
};
