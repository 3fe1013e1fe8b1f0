// What an image file name says about the file.
#include "image/ImageFileName.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageFileName, RefusedNamesGetTheirExtensionNamed)
{
    const std::string formats = "(.atr .xfd .dcm .di .atp .atx, each also as .gz)";
    const struct {
        const char* name;
        std::string reason;
    } cases[] = {
        {"copy.atr", ""},
        {"dir.x/COPY.ATX.GZ", ""},
        {"copy.txt", "the extension \".txt\" is not one of the formats written " + formats},
        {"/tmp/a.b/copy.txt.gz", "the extension \".txt.gz\" is not one of the formats written " + formats},
        {"copy.gz", "the extension \".gz\" is not one of the formats written " + formats},
        {"dir.atr/copy", "the name has no extension of the formats written " + formats},
        {"", "the name has no extension of the formats written " + formats},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnwritableImageNameReason(c.name), c.reason) << c.name;
    }
}

} // namespace
