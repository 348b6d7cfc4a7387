// The format table: the lookups every name and content test goes through.
#include "imagecore/ImageFormats.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

TEST(ImageFormats, EveryCodecCodeHasOneRowAndEveryExtensionOneFormat) {
    for (int32_t code = 0; code < kCxImageFormatCount; ++code) {
        const ImageFormatRow* row = FindImageFormat(code);
        ASSERT_NE(row, nullptr) << code;
        EXPECT_EQ(row->format, code);
    }
    for (int32_t code : {int32_t(CXIMAGE_FORMAT_UNKNOWN), kCxImageFormatCount, INT32_MIN})
        EXPECT_EQ(FindImageFormat(code), nullptr) << code;

    std::set<std::string> seen;
    for (const ImageFormatRow& row : ImageFormats()) {
        // A name types a file only when the row has a file type to give.
        EXPECT_EQ(row.extensions.empty(), row.fileType == IMAGE_FILE_OTHER) << row.format;
        // What the program reads or writes, a codec does (camera RAW: LibRaw).
        EXPECT_TRUE(!row.canRead || row.codec.decode || row.fileType == IMAGE_FILE_RAW) << row.format;
        EXPECT_TRUE(!row.canWrite || row.codec.encode) << row.format;
        for (const char* ext : row.extensions) {
            EXPECT_TRUE(seen.insert(ext).second) << ext;
            for (const char* c = ext; *c; ++c)
                EXPECT_FALSE(std::isupper(static_cast<unsigned char>(*c))) << ext;
            std::u16string upper;
            for (const char* c = ext; *c; ++c)
                upper += char16_t(std::toupper(static_cast<unsigned char>(*c)));
            EXPECT_EQ(FindImageFormatByExtension(upper.c_str()), &row) << ext;
        }
    }
    for (const char16_t* ext : {u"", u"jp", u"jpgx", u"ico", u"tar.gz"})
        EXPECT_EQ(FindImageFormatByExtension(ext), nullptr);
    EXPECT_EQ(FindImageFormatByExtension(nullptr), nullptr);
}
