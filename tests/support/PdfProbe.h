#pragma once

// Reads printer documents back with poppler's command-line tools: the words and
// their boxes (pdftotext -bbox), the page count and size and validity
// (pdfinfo), the fonts (pdffonts), and how much of a region of a page is inked
// (pdftoppm at 72 dots per inch, so a pixel is a point).

#include <cstdio>
#include <string>
#include <vector>

namespace PdfProbe {

struct Word {
    std::string fText;
    double fXMin, fYMin, fXMax, fYMax;
    int fPage;
};

// Standard output of a shell command and its exit status.
inline std::string Run(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) {
            *status = -1;
        }
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, n);
    }
    const int result = pclose(pipe);
    if (status) {
        *status = result;
    }
    return output;
}

inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

inline double Attribute(const std::string& tag, const char* name)
{
    const std::string key = std::string(name) + "=\"";
    const size_t at = tag.find(key);
    return at == std::string::npos ? -1 : std::stod(tag.substr(at + key.size()));
}

// pdftotext writes its words as XHTML text.
inline std::string Unescape(const std::string& text)
{
    static const char* const cEntities[][2] = {{"&quot;", "\""}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
                                               {"&apos;", "'"}};
    std::string result;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& entity : cEntities) {
            const size_t length = std::char_traits<char>::length(entity[0]);
            if (text.compare(i, length, entity[0]) == 0) {
                result += entity[1];
                i += length;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            result += text[i++];
        }
    }
    return result;
}

inline std::vector<Word> Words(const std::string& pdf)
{
    std::vector<Word> words;
    const std::string html = Run("pdftotext -bbox " + Quote(pdf) + " - 2>/dev/null");
    int page = 0;
    size_t at = 0;
    for (;;) {
        const size_t pageAt = html.find("<page ", at);
        const size_t wordAt = html.find("<word ", at);
        if (wordAt == std::string::npos) {
            break;
        }
        if (pageAt != std::string::npos && pageAt < wordAt) {
            page++;
            at = pageAt + 1;
            continue;
        }
        const size_t close = html.find('>', wordAt);
        const size_t end = html.find("</word>", close);
        const std::string tag = html.substr(wordAt, close - wordAt);
        Word word{Unescape(html.substr(close + 1, end - close - 1)), Attribute(tag, "xMin"), Attribute(tag, "yMin"),
                  Attribute(tag, "xMax"), Attribute(tag, "yMax"), page};
        words.push_back(word);
        at = end;
    }
    return words;
}

// The first word with this text (fPage 0 when there is none).
inline Word Find(const std::vector<Word>& words, const std::string& text, int occurrence = 1)
{
    for (const Word& word : words) {
        if (word.fText == text && --occurrence == 0) {
            return word;
        }
    }
    return Word{"", 0, 0, 0, 0, 0};
}

// The text of all words joined by blanks.
inline std::string Text(const std::vector<Word>& words)
{
    std::string text;
    for (const Word& word : words) {
        text += (text.empty() ? "" : " ") + word.fText;
    }
    return text;
}

struct Info {
    bool fValid = false;
    int fPages = 0;
    double fWidth = 0, fHeight = 0; // of the first page
};

inline Info GetInfo(const std::string& pdf)
{
    Info info;
    int status = 0;
    const std::string text = Run("pdfinfo " + Quote(pdf) + " 2>&1", &status);
    info.fValid = status == 0 && text.find("Syntax Error") == std::string::npos;
    const size_t pages = text.find("Pages:");
    if (pages != std::string::npos) {
        info.fPages = std::stoi(text.substr(pages + 6));
    }
    const size_t size = text.find("Page size:");
    if (size != std::string::npos) {
        std::sscanf(text.c_str() + size, "Page size: %lf x %lf", &info.fWidth, &info.fHeight);
    }
    return info;
}

inline std::string Fonts(const std::string& pdf) { return Run("pdffonts " + Quote(pdf) + " 2>&1"); }

// A page rendered in grey at one pixel per point.
struct Raster {
    int fWidth = 0, fHeight = 0;
    std::vector<unsigned char> fPixels;

    // The part of the region (points, clipped to the page) that is darker than half grey.
    double Inked(double x0, double y0, double x1, double y1) const
    {
        int count = 0, inked = 0;
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1) && y < fHeight; y++) {
            for (int x = static_cast<int>(x0); x < static_cast<int>(x1) && x < fWidth; x++) {
                if (x < 0 || y < 0) {
                    continue;
                }
                count++;
                inked += fPixels[static_cast<size_t>(y) * fWidth + x] < 128;
            }
        }
        return count ? static_cast<double>(inked) / count : 0;
    }
};

// A page in colour: the part of a region whose pixels are mostly red (the
// plotter's red pen) rather than black or white.
inline double RedPart(const std::string& pdf, int page, double x0, double y0, double x1, double y1)
{
    const std::string ppm = Run("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                                Quote(pdf) + " 2>/dev/null");
    int width = 0, height = 0, maxValue = 0, offset = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &offset) != 3) {
        return 0;
    }
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(ppm.data()) + offset + 1;
    if (ppm.size() < static_cast<size_t>(offset + 1) + 3u * width * height) {
        return 0;
    }
    int count = 0, red = 0;
    for (int y = static_cast<int>(y0); y < static_cast<int>(y1) && y < height; y++) {
        for (int x = static_cast<int>(x0); x < static_cast<int>(x1) && x < width; x++) {
            if (x < 0 || y < 0) {
                continue;
            }
            const unsigned char* p = pixels + 3 * (static_cast<size_t>(y) * width + x);
            count++;
            red += p[0] > 150 && p[1] < 110 && p[2] < 110;
        }
    }
    return count ? static_cast<double>(red) / count : 0;
}

inline Raster Render(const std::string& pdf, int page, const char* mode = "-gray")
{
    Raster raster;
    const std::string pgm = Run("pdftoppm -r 72 " + std::string(mode) + " -f " + std::to_string(page) + " -l " +
                                std::to_string(page) + " " + Quote(pdf) + " 2>/dev/null");
    int maxValue = 0, offset = 0;
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &raster.fWidth, &raster.fHeight, &maxValue, &offset) != 3) {
        return raster;
    }
    offset++; // the single blank after the header
    raster.fPixels.assign(pgm.begin() + offset, pgm.end());
    if (raster.fPixels.size() < static_cast<size_t>(raster.fWidth) * raster.fHeight) {
        raster.fWidth = raster.fHeight = 0;
    }
    return raster;
}

} // namespace PdfProbe
