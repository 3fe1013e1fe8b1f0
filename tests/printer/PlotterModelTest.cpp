#include "ModelTestSupport.h"

#include <fstream>
#include <sstream>

namespace {

using PdfProbe::Word;

const std::string EOL = "\x9B";
const std::string GRAPHICS = "\x1B\x07";
// Plotter geometry in points: steps of 0.2 mm, 480 across a 114 mm roll.
const double cStep = 0.2 / 25.4 * 72;
const double cLeft = (114 / 25.4 * 72 - 480 * cStep) / 2;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first row, from the top, inked in the columns x0 to x1 (-1: none).
int FirstInkedRow(const PdfProbe::Raster& page, double x0, double x1, int from = 0)
{
    for (int y = from; y < page.fHeight; y++) {
        if (page.Inked(x0, y, x1, y + 1) > 0.5) {
            return y;
        }
    }
    return -1;
}

// The inked part of the most inked row within three points of y, x0 to x1:
// a line drawn there, whatever its exact position after rendering.
double MostInkedRow(const PdfProbe::Raster& page, double x0, double x1, double y)
{
    double most = 0;
    for (int dy = -3; dy <= 3; dy++) {
        const double part = page.Inked(x0, y + dy, x1, y + dy + 1);
        most = part > most ? part : most;
    }
    return most;
}

TEST_F(ModelTest, PlotterTextModeWritesColumnsAcrossTheRoll)
{
    const std::string pdf = Job(PrinterModels::e1020, "HELLO 40" + EOL + "\x1B\x13" "HELLO 80" + EOL);
    const PdfProbe::Info info = PdfProbe::GetInfo(pdf);
    EXPECT_TRUE(info.fValid);
    EXPECT_NEAR(info.fWidth, 114 / 25.4 * 72, 0.5);
    const std::vector<Word> words = PdfProbe::Words(pdf);
    ASSERT_EQ(PdfProbe::Text(words), "HELLO 40 HELLO 80");
    EXPECT_NEAR(words[0].fXMin, cLeft, 0.3);
    EXPECT_NEAR(words[1].fXMin - words[0].fXMin, 6 * 12 * cStep, 0.3);
    EXPECT_NEAR(words[3].fXMin - words[2].fXMin, 6 * 6 * cStep, 0.3);
    EXPECT_GT(words[2].fYMin, words[0].fYMax);
}

TEST_F(ModelTest, PlotterDrawsWithThePenColourAndItsCommands)
{
    // A red square of 100 steps from home, drawn as separate commands, then
    // the same square to the right, in black, relative, with the repeat mark.
    const std::string pdf = Job(PrinterModels::e1020, GRAPHICS + "C3*M0,0*D100,0*D100,-100*D0,-100*D0,0" + EOL +
                                                          "C0*M200,0*J100,0:0,-100:-100,0:0,100" + EOL);
    const PdfProbe::Info info = PdfProbe::GetInfo(pdf);
    ASSERT_TRUE(info.fValid);
    // The roll page holds the drawing and its margin of a quarter inch.
    EXPECT_NEAR(info.fHeight, 100 * cStep + 36, 3);
    const double top = 18 + 0.5;
    const double side = 100 * cStep;
    EXPECT_GT(PdfProbe::RedPart(pdf, 1, cLeft + 5, top - 1.5, cLeft + side - 5, top + 1.5), 0.3);
    EXPECT_GT(PdfProbe::RedPart(pdf, 1, cLeft - 1.5, top + 5, cLeft + 1.5, top + side - 5), 0.3);
    EXPECT_LT(PdfProbe::RedPart(pdf, 1, cLeft + 5, top + 5, cLeft + side - 5, top + side - 5), 0.01);
    const PdfProbe::Raster page = PdfProbe::Render(pdf, 1);
    ASSERT_GT(page.fWidth, 0);
    const double second = cLeft + 200 * cStep;
    EXPECT_GT(page.Inked(second + 5, top - 1.5, second + side - 5, top + 1.5), 0.3);
    EXPECT_GT(page.Inked(second + side - 1.5, top + 5, second + side + 1.5, top + side - 5), 0.3);
    EXPECT_GT(page.Inked(second - 1.5, top + 5, second + 1.5, top + side - 5), 0.3);
    EXPECT_LT(PdfProbe::RedPart(pdf, 1, second - 2, top - 2, second + side + 2, top + side + 2), 0.01);
    EXPECT_LT(page.Inked(second + 5, top + 5, second + side - 5, top + side - 5), 0.01);
}

TEST_F(ModelTest, PlotterPrintsRotatedScaledTextDashedLinesAndAxes)
{
    // A mark at home to measure from, at the right.
    const std::string pdf = Job(PrinterModels::e1020, GRAPHICS + "M470,0*D480,0*M0,-40*S3*PBIG" + EOL +
                                                          "M0,-80*L4*D400,-80*L0" + EOL + "M0,-120*X1,40,5" + EOL +
                                                          "A" + EOL + "AFTER" + EOL);
    ASSERT_TRUE(PdfProbe::GetInfo(pdf).fValid);
    const std::vector<Word> words = PdfProbe::Words(pdf);
    const Word big = PdfProbe::Find(words, "BIG");
    const Word after = PdfProbe::Find(words, "AFTER");
    ASSERT_GT(big.fPage, 0);
    ASSERT_GT(after.fPage, 0);
    EXPECT_NEAR(big.fXMax - big.fXMin, 3 * 24 * cStep, 0.5); // S3: 24 steps a character
    EXPECT_GT(after.fYMin, big.fYMax);
    const PdfProbe::Raster page = PdfProbe::Render(pdf, 1);
    ASSERT_GT(page.fWidth, 0);
    const int home = FirstInkedRow(page, cLeft + 472 * cStep, cLeft + 478 * cStep);
    ASSERT_GE(home, 0);
    // The dashed line: partly inked along its length, not solid.
    const double dashed = MostInkedRow(page, cLeft + 2, cLeft + 400 * cStep - 2, home + 80 * cStep);
    EXPECT_GT(dashed, 0.3);
    EXPECT_LT(dashed, 0.8);
    // The axis: 200 steps of line with tick marks.
    const double axisY = home + 120 * cStep;
    EXPECT_GT(MostInkedRow(page, cLeft + 2, cLeft + 200 * cStep - 2, axisY), 0.9);
    EXPECT_LT(page.Inked(cLeft + 200 * cStep + 3, axisY - 3, cLeft + 300 * cStep, axisY + 3), 0.01);
}

TEST_F(ModelTest, PlotterWritesSvgAndIgnoresUnknownCommands)
{
    const std::string svg = Job(PrinterModels::e1020, GRAPHICS + "C1*W5,5*D100,-100" + EOL, "plot.svg");
    const std::string text = ReadFile(svg);
    EXPECT_EQ(text.find("<?xml"), 0u);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("</svg>"), std::string::npos);
    EXPECT_NE(text.find("stroke:rgb(0%,0%,80%)"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("<path"), std::string::npos);
}

} // namespace
