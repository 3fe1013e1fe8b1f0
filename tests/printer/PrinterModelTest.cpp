#include "ModelTestSupport.h"

#include <cmath>

namespace {

using PdfProbe::Word;
using PrinterModels::EModel;

const std::string EOL = "\x9B";
const std::string ESC = "\x1B";

// Where each model puts its text: page size, left margin, pitch and line spacing (points).
struct Layout {
    EModel fModel;
    double fWidth, fHeight, fLeft, fPitch, fSpacing;
};
const Layout cLayouts[] = {
    {PrinterModels::e820, 279, 792, 19.5, 6, 12},    {PrinterModels::e822, 319.5, 792, 15.75, 7.2, 12},
    {PrinterModels::e825, 612, 792, 18, 7.2, 12},    {PrinterModels::e1025, 612, 792, 18, 7.2, 12},
    {PrinterModels::e1027, 612, 792, 66, 6, 12},     {PrinterModels::e1029, 612, 792, 18, 7.2, 12},
    {PrinterModels::eFX80, 612, 792, 18, 7.2, 12},
};

TEST_F(ModelTest, EachModelPlacesTextOnItsPageAtItsPitchAndSpacing)
{
    for (const Layout& layout : cLayouts) {
        SCOPED_TRACE(PrinterModels::GetModelName(layout.fModel));
        const std::string pdf = Job(layout.fModel, "AB CD" + EOL + "EF" + EOL);
        const PdfProbe::Info info = PdfProbe::GetInfo(pdf);
        EXPECT_TRUE(info.fValid);
        EXPECT_EQ(info.fPages, 1);
        EXPECT_NEAR(info.fWidth, layout.fWidth, 0.5);
        EXPECT_NEAR(info.fHeight, layout.fHeight, 0.5);
        const std::vector<Word> words = PdfProbe::Words(pdf);
        ASSERT_EQ(PdfProbe::Text(words), "AB CD EF");
        EXPECT_NEAR(words[0].fXMin, layout.fLeft, 0.3);
        EXPECT_NEAR(words[1].fXMin, layout.fLeft + 3 * layout.fPitch, 0.3);
        EXPECT_NEAR(words[1].fXMax - words[1].fXMin, 2 * layout.fPitch, 0.3);
        EXPECT_NEAR(words[2].fYMin - words[0].fYMin, layout.fSpacing, 0.3);
        EXPECT_NEAR(words[2].fXMin, layout.fLeft, 0.3);
    }
}

// A control sequence before "AB CD" and the second word's offset from the
// first, or (fLineGap > 0) the gap to a second line "EF".
struct ControlCase {
    EModel fModel;
    const char* fName;
    std::string fPrefix;
    double fLeft;    // x of "AB"
    double fPitch;   // 0: not checked
    double fLineGap; // 0: not checked
};
const ControlCase cControls[] = {
    {PrinterModels::e1025, "1025 16.5 cpi", ESC + "\x14", 18, 72 / 16.5, 0},
    {PrinterModels::e1025, "1025 5 cpi", ESC + "\x0E", 18, 14.4, 0},
    {PrinterModels::e1025, "1025 back to 10 cpi", ESC + "\x0E" + ESC + "\x0F", 18, 7.2, 0},
    {PrinterModels::e1025, "1025 short line", ESC + "S", 75.6, 7.2, 0},
    {PrinterModels::e1025, "1025 8 lpi", ESC + "8", 18, 7.2, 9},
    {PrinterModels::e1025, "1025 unknown escape and controls", ESC + "Q" + "\x01\x02", 18, 7.2, 12},
    {PrinterModels::e1029, "1029 expanded", ESC + "\x0E", 18, 14.4, 0},
    {PrinterModels::e1029, "1029 9 lpi", ESC + "9", 18, 7.2, 8},
    {PrinterModels::e1027, "1027 underline codes take no room", "\x0F\x0E" + ESC + "\x19" + ESC + "\x1A", 66, 6, 12},
    {PrinterModels::e825, "825 double width", ESC + "\x0E", 18, 14.4, 0},
    {PrinterModels::e825, "825 compressed", ESC + "\x14", 18, 72 / 16.7, 0},
    {PrinterModels::eFX80, "fx80 elite", ESC + "M", 18, 6, 0},
    {PrinterModels::eFX80, "fx80 compressed", "\x0F", 18, 72 / 17.16, 0},
    {PrinterModels::eFX80, "fx80 compressed off", "\x0F\x12", 18, 7.2, 0},
    {PrinterModels::eFX80, "fx80 double width", ESC + "W\x01", 18, 14.4, 0},
    {PrinterModels::eFX80, "fx80 left margin", ESC + "l\x0A", 90, 7.2, 12},
    {PrinterModels::eFX80, "fx80 n/216 spacing", ESC + "3\x36", 18, 7.2, 18},
    {PrinterModels::eFX80, "fx80 n/72 spacing", ESC + "A\x18", 18, 7.2, 24},
    {PrinterModels::eFX80, "fx80 1/8 inch", ESC + "0", 18, 7.2, 9},
    {PrinterModels::eFX80, "fx80 skipped codes",
     std::string("\x07\0\x7F", 3) + ESC + "U\x01" + ESC + std::string("D\x08\x10\0", 4) + ESC + "#", 18, 7.2, 12},
    {PrinterModels::eFX80, "fx80 reset", ESC + "M" + ESC + "@", 18, 7.2, 12},
};

TEST_F(ModelTest, ControlCodesChangePitchMarginAndSpacingAndPrintNothing)
{
    for (const ControlCase& test : cControls) {
        SCOPED_TRACE(test.fName);
        const std::string pdf = Job(test.fModel, test.fPrefix + "AB CD" + EOL + "EF" + EOL);
        const std::vector<Word> words = PdfProbe::Words(pdf);
        ASSERT_EQ(words.size(), 3u) << PdfProbe::Text(words);
        const Word ab = PdfProbe::Find(words, "AB"), cd = PdfProbe::Find(words, "CD"), ef = PdfProbe::Find(words, "EF");
        ASSERT_TRUE(ab.fPage && cd.fPage && ef.fPage) << PdfProbe::Text(words);
        EXPECT_NEAR(ab.fXMin, test.fLeft, 0.3);
        if (test.fPitch > 0) {
            EXPECT_NEAR(cd.fXMin - ab.fXMin, 3 * test.fPitch, 0.3);
        }
        if (test.fLineGap > 0) {
            EXPECT_NEAR(ef.fYMin - ab.fYMin, test.fLineGap, 0.3);
        }
    }
}

TEST_F(ModelTest, DoubleWidthOfShiftOutLastsOneLine)
{
    const std::string pdf = Job(PrinterModels::eFX80, "\x0E" "AB CD" + EOL + "AB CD" + EOL);
    const std::vector<Word> words = PdfProbe::Words(pdf);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_NEAR(words[1].fXMin - words[0].fXMin, 3 * 14.4, 0.3);
    EXPECT_NEAR(words[3].fXMin - words[2].fXMin, 3 * 7.2, 0.3);
}

TEST_F(ModelTest, The820And822PrintControlCodesAsBlanks)
{
    for (PrinterModels::EModel model : {PrinterModels::e820, PrinterModels::e822}) {
        SCOPED_TRACE(PrinterModels::GetModelName(model));
        const std::string pdf = Job(model, "A" + ESC + "B\x0A" "C\x0C" "D\x1F" + EOL);
        const std::vector<Word> words = PdfProbe::Words(pdf);
        ASSERT_EQ(PdfProbe::Text(words), "A B C D");
        const double pitch = model == PrinterModels::e820 ? 6 : 7.2;
        EXPECT_NEAR(words[3].fXMin - words[0].fXMin, 6 * pitch, 0.3);
        EXPECT_EQ(PdfProbe::GetInfo(pdf).fPages, 1);
    }
}

TEST_F(ModelTest, The1027LacksFourCharactersAndHasArrows)
{
    const std::string pdf = Job(PrinterModels::e1027, "A{B}C~D`E\x1C\x1F" + EOL);
    const std::vector<Word> words = PdfProbe::Words(pdf);
    ASSERT_EQ(PdfProbe::Text(words), "A B C D E\xE2\x86\x91\xE2\x86\x92");
    EXPECT_NEAR(words[4].fXMin - words[0].fXMin, 8 * 6, 0.3);
}

TEST_F(ModelTest, InternationalCharactersReplaceTheirCodesUntilSwitchedOff)
{
    const std::string pdf =
        Job(PrinterModels::e1025, ESC + "\x17" + "\x08" "1 \x7B" + ESC + "\x18" + " \x08" "2" + EOL);
    EXPECT_EQ(PdfProbe::Text(PdfProbe::Words(pdf)), "\xC2\xA3" "1 \xC3\x84 2");
}

// True when some row under or through the word is inked across its whole width:
// an underline (the letters alone leave gaps between them).
bool Underlined(const PdfProbe::Raster& page, const Word& word)
{
    for (int y = static_cast<int>(word.fYMin); y < static_cast<int>(word.fYMax) + 3; y++) {
        if (page.Inked(word.fXMin + 1, y, word.fXMax - 1, y + 1) > 0.95) {
            return true;
        }
    }
    return false;
}

struct UnderlineCase {
    EModel fModel;
    std::string fOn, fOff;
};
const UnderlineCase cUnderlines[] = {
    {PrinterModels::e1027, "\x0F", "\x0E"},
    {PrinterModels::e1027, ESC + "\x19", ESC + "\x1A"},
    {PrinterModels::e825, "\x0F", "\x0E"},
    {PrinterModels::e1029, ESC + "\x19", ESC + "\x1A"},
    {PrinterModels::eFX80, ESC + "-\x01", ESC + "-0"},
};

TEST_F(ModelTest, UnderlineIsAStrokeUnderTheUnderlinedWordOnly)
{
    for (const UnderlineCase& test : cUnderlines) {
        SCOPED_TRACE(PrinterModels::GetModelName(test.fModel));
        const std::string pdf = Job(test.fModel, test.fOn + "ooo" + test.fOff + " ooo" + EOL);
        const std::vector<Word> words = PdfProbe::Words(pdf);
        ASSERT_EQ(PdfProbe::Text(words), "ooo ooo");
        const PdfProbe::Raster page = PdfProbe::Render(pdf, 1);
        ASSERT_GT(page.fWidth, 0);
        EXPECT_TRUE(Underlined(page, words[0]));
        EXPECT_FALSE(Underlined(page, words[1]));
    }
}

TEST_F(ModelTest, EpsonStylesChangeTheFace)
{
    struct StyleCase {
        std::string fBytes;
        const char* fFont;
    };
    const StyleCase cases[] = {
        {ESC + "EBOLD" + ESC + "F", "Bold"},
        {ESC + "GBOLD" + ESC + "H", "Bold"},
        {ESC + "4SLANT" + ESC + "5", "Oblique"},
        {"\xD3\xCC\xC1\xCE\xD4", "Oblique"}, // the upper half of the set is italic
        {"PLAIN", "DejaVuSansMono"},
    };
    for (const StyleCase& test : cases) {
        SCOPED_TRACE(test.fFont);
        const std::string pdf = Job(PrinterModels::eFX80, test.fBytes + EOL);
        const std::string fonts = PdfProbe::Fonts(pdf);
        EXPECT_NE(fonts.find(test.fFont), std::string::npos) << fonts;
        if (std::string(test.fFont) == "DejaVuSansMono") {
            EXPECT_EQ(fonts.find("Bold"), std::string::npos) << fonts;
            EXPECT_EQ(fonts.find("Oblique"), std::string::npos) << fonts;
        }
    }
}

TEST_F(ModelTest, SuperAndSubscriptArePrintedSmallInTheUpperAndLowerHalf)
{
    const std::string pdf = Job(PrinterModels::eFX80, "X " + ESC + "S0UP" + ESC + "T " + ESC + "S\x01" + "DN" + ESC + "T" + EOL);
    const std::vector<Word> words = PdfProbe::Words(pdf);
    const Word normal = PdfProbe::Find(words, "X");
    const Word up = PdfProbe::Find(words, "UP");
    const Word down = PdfProbe::Find(words, "DN");
    ASSERT_GT(up.fPage, 0);
    ASSERT_GT(down.fPage, 0);
    EXPECT_LT(up.fYMax - up.fYMin, 0.7 * (normal.fYMax - normal.fYMin));
    EXPECT_LT(down.fYMax - down.fYMin, 0.7 * (normal.fYMax - normal.fYMin));
    // Half a line apart: superscript in the upper half, subscript in the lower.
    EXPECT_GT((down.fYMin + down.fYMax) / 2 - (up.fYMin + up.fYMax) / 2, 4);
}

// A bit image of count columns of one byte each, then the letter X right after it.
struct ImageCase {
    EModel fModel;
    const char* fName;
    std::string fIntro;
    unsigned fCount;
    double fWidth; // points
};

TEST_F(ModelTest, BitImagesInkTheirColumnsAndTakeEndOfLineBytesAsData)
{
    const ImageCase cases[] = {
        {PrinterModels::eFX80, "ESC K", ESC + "K", 120, 144},
        {PrinterModels::eFX80, "ESC L", ESC + "L", 240, 144},
        {PrinterModels::eFX80, "ESC Y", ESC + "Y", 240, 144},
        {PrinterModels::eFX80, "ESC Z", ESC + "Z", 480, 144},
        {PrinterModels::eFX80, "ESC * 0", ESC + "*" + std::string(1, '\0'), 120, 144},
        {PrinterModels::e1029, "1029 ESC A", ESC + "A", 120, 144},
        // A count whose low byte is the end of line.
        {PrinterModels::e1029, "1029 ESC A 155", ESC + "A", 155, 155 * 1.2},
        {PrinterModels::eFX80, "ESC K 155", ESC + "K", 155, 155 * 1.2},
    };
    for (const ImageCase& test : cases) {
        SCOPED_TRACE(test.fName);
        RCPtr<PrinterModel> model = Make(test.fModel, "image.pdf");
        std::string bytes = test.fIntro;
        bytes += static_cast<char>(test.fCount & 0xFF);
        bytes += static_cast<char>(test.fCount >> 8);
        // Full columns, then columns of 0x9B (pins 1, 4, 5, 7 and 8 of 8).
        bytes += std::string(test.fCount / 2, '\xFF') + std::string(test.fCount - test.fCount / 2, '\x9B');
        bytes += "X";
        Print(model, bytes, true);
        Print(model, EOL);
        model->EndJob();
        model->FinishWork();
        const std::string pdf = model->GetDocumentName();
        const PdfProbe::Raster page = PdfProbe::Render(pdf, 1);
        ASSERT_GT(page.fWidth, 0);
        const double left = 18, top = 36, middle = left + test.fWidth / 2;
        EXPECT_GT(page.Inked(left + 1, top + 0.5, middle - 1, top + 7.5), 0.95);
        const double part = page.Inked(middle + 1, top, left + test.fWidth - 1, top + 8);
        EXPECT_NEAR(part, 5.0 / 8, 0.1);
        EXPECT_LT(page.Inked(left + 1, top + 9, left + test.fWidth - 1, top + 20), 0.02);
        const Word x = PdfProbe::Find(PdfProbe::Words(pdf), "X");
        ASSERT_GT(x.fPage, 0);
        EXPECT_NEAR(x.fXMin, left + test.fWidth, 0.3);
    }
}

TEST_F(ModelTest, The822PrintsGraphicsRecordsAsDotRows)
{
    RCPtr<PrinterModel> model = Make(PrinterModels::e822, "thermal.pdf");
    std::vector<uint8_t> row(40, 0xFF);
    row[39] = 0x00;
    for (int i = 0; i < 10; i++) {
        model->PrintRecord('P', 'L', row.data(), 40);
    }
    Print(model, "TEXT" + EOL);
    model->EndJob();
    model->FinishWork();
    const PdfProbe::Raster page = PdfProbe::Render(model->GetDocumentName(), 1);
    ASSERT_GT(page.fWidth, 0);
    // 312 dots of 0.9 points from the margin, ten rows high.
    EXPECT_GT(page.Inked(17, 37, 15.75 + 312 * 0.9 - 1, 44), 0.95);
    EXPECT_LT(page.Inked(15.75 + 312 * 0.9 + 1, 37, 15.75 + 320 * 0.9, 44), 0.05);
    // The text line comes after the ten rows.
    const Word text = PdfProbe::Find(PdfProbe::Words(model->GetDocumentName()), "TEXT");
    const Word alone = PdfProbe::Find(PdfProbe::Words(Job(PrinterModels::e822, "TEXT" + EOL, "alone.pdf")), "TEXT");
    ASSERT_GT(text.fPage, 0);
    ASSERT_GT(alone.fPage, 0);
    EXPECT_NEAR(text.fYMin - alone.fYMin, 10 * 0.9, 0.3);
}

TEST_F(ModelTest, The820PrintsSidewaysRecordsTurnedInWiderCells)
{
    RCPtr<PrinterModel> model = Make(PrinterModels::e820, "sideways.pdf");
    std::vector<uint8_t> record(29, 0x20);
    record[0] = 'I';
    record[1] = 'I';
    record[2] = 0x9B;
    model->PrintRecord('W', 'S', record.data(), 29);
    Print(model, "II" + EOL);
    model->EndJob();
    model->FinishWork();
    const std::string pdf = model->GetDocumentName();
    EXPECT_TRUE(PdfProbe::GetInfo(pdf).fValid);
    const PdfProbe::Raster page = PdfProbe::Render(pdf, 1);
    ASSERT_GT(page.fWidth, 0);
    // An I turned a quarter is a horizontal bar in its cell of 240/29 points.
    bool bar = false;
    for (int y = 36; y < 48; y++) {
        bar = bar || page.Inked(19.5 + 1, y, 19.5 + 240.0 / 29 - 1, y + 1) > 0.9;
    }
    EXPECT_TRUE(bar);
    const Word upright = PdfProbe::Find(PdfProbe::Words(pdf), "II");
    ASSERT_GT(upright.fPage, 0);
    EXPECT_NEAR(upright.fYMin - 36, 12, 3);
}

TEST_F(ModelTest, PagesEndAtTheirLengthAndAtFormFeedAndTheFileIsValidAfterEveryPage)
{
    RCPtr<PrinterModel> model = Make(PrinterModels::e1025, "long.pdf");
    const std::string pdf = model->GetDocumentName();
    // 60 lines fit between the half-inch margins at 6 lines per inch.
    for (int line = 1; line <= 61; line++) {
        Print(model, "L" + std::to_string(line) + EOL);
    }
    model->FinishWork();
    PdfProbe::Info info = PdfProbe::GetInfo(pdf);
    EXPECT_TRUE(info.fValid);
    EXPECT_EQ(info.fPages, 1); // the first page is on disk while the job goes on
    EXPECT_EQ(model->GetPageCount(), 1u);

    Print(model, "\x0C" "AFTER" + EOL + "\x0C");
    model->FinishWork();
    info = PdfProbe::GetInfo(pdf);
    EXPECT_TRUE(info.fValid);
    EXPECT_EQ(info.fPages, 3);
    model->EndJob();
    model->FinishWork();
    info = PdfProbe::GetInfo(pdf);
    EXPECT_EQ(info.fPages, 3); // the form feed left no sheet under way
    const std::vector<Word> words = PdfProbe::Words(pdf);
    const Word last = PdfProbe::Find(words, "L60");
    const Word next = PdfProbe::Find(words, "L61");
    const Word after = PdfProbe::Find(words, "AFTER");
    EXPECT_EQ(last.fPage, 1);
    EXPECT_EQ(next.fPage, 2);
    EXPECT_EQ(after.fPage, 3);
    EXPECT_NEAR(next.fYMin, PdfProbe::Find(words, "L1").fYMin, 0.3);
    EXPECT_NEAR(after.fYMin, next.fYMin, 0.3);

    // A second job: its own, numbered, valid document; the first stays.
    Print(model, "\x0C" "JOB2" + EOL);
    model->EndJob();
    model->FinishWork();
    EXPECT_EQ(model->GetDocumentName(), fDir + "/long-2.pdf");
    info = PdfProbe::GetInfo(model->GetDocumentName());
    EXPECT_TRUE(info.fValid);
    EXPECT_EQ(info.fPages, 1);
    EXPECT_EQ(PdfProbe::Text(PdfProbe::Words(model->GetDocumentName())), "JOB2");
    EXPECT_EQ(PdfProbe::GetInfo(pdf).fPages, 3);
}

TEST_F(ModelTest, LongLinesWrapAtTheLineEnd)
{
    const std::string pdf = Job(PrinterModels::e1025, ESC + "S" + std::string(64, 'W') + "NEXT" + EOL);
    const std::vector<Word> words = PdfProbe::Words(pdf);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_NEAR(words[0].fXMax, 612 - 75.6, 0.3);
    EXPECT_NEAR(words[1].fXMin, 75.6, 0.3);
    EXPECT_NEAR(words[1].fYMin - words[0].fYMin, 12, 0.3);
}

TEST_F(ModelTest, AnUnwritableDocumentIsReportedAndLeavesNoFile)
{
    std::string error;
    EXPECT_TRUE(PrinterModels::Create(PrinterModels::e1027, (fDir + "/sub/out.pdf").c_str(), error).IsNull());
    EXPECT_EQ(error, "error creating " + fDir + "/sub/out.pdf");
    // A folder where the document should go cannot be replaced.
    ASSERT_EQ(std::system(("mkdir '" + fDir + "/out.pdf'").c_str()), 0);
    RCPtr<PrinterModel> model = Make(PrinterModels::e1027, "out.pdf");
    ASSERT_TRUE(model.IsNotNull());
    Print(model, "TEXT" + EOL);
    model->EndJob();
    model->FinishWork();
    EXPECT_NE(model->TakeError().find("cannot write printer document"), std::string::npos);
    EXPECT_EQ(model->TakeError(), "");
    EXPECT_EQ(std::system(("test -d '" + fDir + "/out.pdf' && test -z \"$(ls -A '" + fDir + "/out.pdf')\"").c_str()), 0);
}

} // namespace
