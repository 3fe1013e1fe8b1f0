#include "ModelTestSupport.h"
#include "printer/AtasciiText.h"
#include "printer/PrinterModels.h"
#include "printer/TextPrinterModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Utf8(uint32_t codePoint)
{
    std::string text;
    AtasciiText::AppendUtf8(text, codePoint);
    return text;
}

// The graphics characters of the reference table, code by code.
struct Glyph {
    uint8_t fCode;
    uint32_t fCodePoint;
};
const Glyph cGlyphs[] = {
    {0x00, 0x2665}, {0x01, 0x2523}, {0x02, 0x2503}, {0x03, 0x251B}, {0x04, 0x252B}, {0x05, 0x2513},
    {0x06, 0x2571}, {0x07, 0x2572}, {0x08, 0x25E2}, {0x09, 0x2597}, {0x0A, 0x25E3}, {0x0B, 0x259D},
    {0x0C, 0x2598}, {0x0D, 0x2594}, {0x0E, 0x2581}, {0x0F, 0x2596}, {0x10, 0x2663}, {0x11, 0x250F},
    {0x12, 0x2501}, {0x13, 0x254B}, {0x14, 0x25CF}, {0x15, 0x2584}, {0x16, 0x258E}, {0x17, 0x2533},
    {0x18, 0x253B}, {0x19, 0x258C}, {0x1A, 0x2517}, {0x1B, 0x241B}, {0x1C, 0x2191}, {0x1D, 0x2193},
    {0x1E, 0x2190}, {0x1F, 0x2192}, {0x60, 0x2666}, {0x7B, 0x2660}, {0x7C, 0x007C}, {0x7D, 0x2196},
    {0x7E, 0x25C0}, {0x7F, 0x25B6}, {0x41, 'A'},    {0x20, ' '},    {0x7A, 'z'},
};

TEST(AtasciiTextTest, CodesMapToTheReferenceGlyphsAlsoInInverseVideo)
{
    for (const Glyph& glyph : cGlyphs) {
        EXPECT_EQ(AtasciiText::ToUnicode(glyph.fCode), glyph.fCodePoint) << "code " << int(glyph.fCode);
        EXPECT_EQ(AtasciiText::ToUnicode(glyph.fCode | 0x80), glyph.fCodePoint) << "code " << int(glyph.fCode | 0x80);
    }
}

TEST(AtasciiTextTest, Utf8EncodingOfEachLength)
{
    EXPECT_EQ(Utf8('A'), "A");
    EXPECT_EQ(Utf8(0xE9), "\xC3\xA9");
    EXPECT_EQ(Utf8(0x2665), "\xE2\x99\xA5");
    EXPECT_EQ(Utf8(0x1F600), "\xF0\x9F\x98\x80");
}

class TextModelTest : public ModelTest {
protected:
    RCPtr<PrinterModel> Make(const std::string& name) { return ModelTest::Make(PrinterModels::eText, name); }
    // A record as sent: after an end of line, blanks fill it to 40 bytes.
    static void Record(const RCPtr<PrinterModel>& model, std::vector<uint8_t> bytes)
    {
        for (size_t i = 0; i < bytes.size(); i++) {
            if (bytes[i] == 0x9B) {
                bytes.resize(40, 0x20);
            }
        }
        model->PrintRecord('W', 'N', bytes.data(), static_cast<unsigned>(bytes.size()));
    }
};

TEST_F(TextModelTest, ListingWithGraphicsAndInverseVideoBecomesUtf8WithMarks)
{
    RCPtr<PrinterModel> model = Make("out.txt");
    Record(model, {'1', '0', ' ', '?', '"', 0x11, 0x12, 0x05, 0xC8, 0xC9, '"', 0x9B, 'X', 'X'});
    Record(model, {'2', '0', 0x9B});
    // A record without an end of line goes on in the next one.
    Record(model, std::vector<uint8_t>(40, 'A'));
    Record(model, {'B', 0x9B});
    // Nothing is on disk before the job ends.
    EXPECT_NE(access((fDir + "/out.txt").c_str(), F_OK), 0);
    model->EndJob();
    model->FinishWork();
    EXPECT_EQ(ReadFile(fDir + "/out.txt"), "10 ?\"\xE2\x94\x8F\xE2\x94\x81\xE2\x94\x93\x1b[7mHI\x1b[27m\"\n20\n" +
                                               std::string(40, 'A') + "B\n");
    EXPECT_EQ(model->TakeError(), "");
}

TEST_F(TextModelTest, InverseRunOpenAtTheEndOfTheJobIsClosedAndEachJobGetsItsOwnFile)
{
    RCPtr<PrinterModel> model = Make("job.txt");
    Record(model, {0xC1, 0xC2});
    model->EndJob();
    Record(model, {'S', 'E', 'C', 'O', 'N', 'D', 0x9B});
    model->EndJob();
    model->FinishWork();
    EXPECT_EQ(ReadFile(fDir + "/job.txt"), "\x1b[7mAB\x1b[27m");
    EXPECT_EQ(ReadFile(fDir + "/job-2.txt"), "SECOND\n");
    EXPECT_EQ(model->GetDocumentName(), fDir + "/job-2.txt");
}

TEST(PrinterModelsTest, ModelNamesAndFormatPairings)
{
    PrinterModels::EModel model;
    for (const char* name : {"820", "822", "825", "1025", "1027", "1029", "1020", "fx80", "FX80", "text"}) {
        EXPECT_TRUE(PrinterModels::ParseModel(name, model)) << name;
    }
    EXPECT_FALSE(PrinterModels::ParseModel("r", model));
    EXPECT_FALSE(PrinterModels::ParseModel("1030", model));

    struct Pairing {
        PrinterModels::EModel fModel;
        const char* fPath;
        bool fAccepted;
    };
    const Pairing pairings[] = {
        {PrinterModels::e1027, "/tmp/a.pdf", true},  {PrinterModels::e1027, "/tmp/a.svg", false},
        {PrinterModels::e1020, "/tmp/a.svg", true},  {PrinterModels::e1020, "/tmp/a.PDF", true},
        {PrinterModels::eText, "/tmp/a.txt", true},  {PrinterModels::eText, "/tmp/a.pdf", false},
        {PrinterModels::eFX80, "/tmp/a.txt", false}, {PrinterModels::e820, "/tmp/noext", false},
        {PrinterModels::e825, "/nonexistent-dir/a.pdf", false},
    };
    for (const Pairing& pairing : pairings) {
        std::string error;
        RCPtr<PrinterModel> created = PrinterModels::Create(pairing.fModel, pairing.fPath, error);
        EXPECT_EQ(created.IsNotNull(), pairing.fAccepted) << pairing.fPath;
        EXPECT_EQ(error.empty(), pairing.fAccepted) << pairing.fPath << ": " << error;
    }
    std::string error;
    PrinterModels::Create(PrinterModels::e1025, "/tmp/a.svg", error);
    EXPECT_NE(error.find("writes .pdf"), std::string::npos) << error;
    EXPECT_NE(error.find("1020 also .svg"), std::string::npos) << error;

    EXPECT_EQ(PrinterModels::JobFileName("/x/out.pdf", 1), "/x/out.pdf");
    EXPECT_EQ(PrinterModels::JobFileName("/x/out.pdf", 3), "/x/out-3.pdf");
    EXPECT_EQ(PrinterModels::JobFileName("/x.d/out", 2), "/x.d/out-2");
}

} // namespace
