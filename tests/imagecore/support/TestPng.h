// PNG fixtures written by libpng itself in memory: any colour type, bit depth
// and interlacing, with an optional palette, transparency and background;
// and a plain libpng read of a file, so that our codec is checked against
// the library rather than against itself. Shared by the tests and the fuzz
// seed generator, so nothing here depends on the test framework.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testpng {

struct Fixture {
    uint32_t width = 4, height = 3;
    int depth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    std::vector<uint8_t> rows;            // file rows top-down, packed as the file stores them
    std::vector<png_color> palette;
    std::vector<uint8_t> trans;           // palette alpha
    bool transColour = false;             // grey or RGB transparent colour
    png_color_16 transValue{};
    bool background = false;
    png_color_16 backgroundValue{};
    bool quick = false;                   // deflate level 1, rows unfiltered: large flat fixtures written fast
    struct Text {
        std::string key, text;
        bool compressed = false;          // deflated (zTXt, or iTXt when international)
        bool international = false;       // iTXt
    };
    std::vector<Text> texts;              // text chunks before the picture
};

// Bytes per file row of a fixture.
inline size_t RowBytes(const Fixture& s) {
    const int channels = s.colourType == PNG_COLOR_TYPE_RGB          ? 3
                         : s.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : s.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    return (size_t(s.width) * channels * s.depth + 7) / 8;
}

namespace detail {
inline void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
inline void NoFlush(png_structp) {}
}  // namespace detail

// The file's bytes appended to `out`; false when libpng refused the fixture.
// Plain locals only: libpng returns from its failures by longjmp.
inline bool Write(const Fixture& s, std::vector<uint8_t>* out) {
    if (s.rows.size() < RowBytes(s) * s.height)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        delete[] rows;
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, detail::Append, detail::NoFlush);
    if (s.quick) {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trans.empty() || s.transColour)
        png_set_tRNS(png, info, s.trans.empty() ? nullptr : s.trans.data(), int(s.trans.size()),
                     s.transColour ? &s.transValue : nullptr);
    if (s.background)
        png_set_bKGD(png, info, &s.backgroundValue);
    for (const Fixture::Text& t : s.texts) {
        png_text text{};
        text.compression = t.international ? (t.compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE)
                                           : (t.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE);
        text.key = const_cast<char*>(t.key.c_str());
        text.text = const_cast<char*>(t.text.c_str());
        (t.international ? text.itxt_length : text.text_length) = t.text.size();
        png_set_text(png, info, &text, 1);
    }
    rows = new png_bytep[s.height];
    for (uint32_t y = 0; y < s.height; ++y)
        rows[y] = const_cast<png_bytep>(s.rows.data() + RowBytes(s) * y);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    delete[] rows;
    png_destroy_write_struct(&png, &info);
    return true;
}

inline std::vector<uint8_t> Write(const Fixture& s) {
    std::vector<uint8_t> out;
    if (!Write(s, &out))
        out.clear();
    return out;
}

// A small RGB picture carrying text chunks.
inline std::vector<uint8_t> WithTexts(const std::vector<Fixture::Text>& texts) {
    Fixture s;
    s.rows.assign(RowBytes(s) * s.height, 0x5A);
    s.texts = texts;
    return Write(s);
}

// ... carrying an XMP packet, deflated or as it is.
inline std::vector<uint8_t> WithXmp(const std::string& packet, bool compressed) {
    return WithTexts({{"XML:com.adobe.xmp", packet, compressed, true}});
}

// The text of a raw profile chunk as image converters write EXIF into a
// PNG: its name, its length, then its bytes in hex, after `padding` blanks.
inline std::string RawProfile(const char* name, const std::vector<uint8_t>& bytes, size_t padding = 0) {
    static const char digits[] = "0123456789abcdef";
    std::string text = std::string("\n") + name + "\n" + std::to_string(bytes.size()) + "\n" + std::string(padding, ' ');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        if (i % 36 == 35)
            text += '\n';
    }
    return text + "\n";
}

// What libpng reads from a file, untransformed.
struct Plain {
    uint32_t width = 0, height = 0;
    int depth = 0, colourType = -1;
    std::vector<png_color> palette;
    std::vector<uint8_t> trans;
    std::vector<uint8_t> rows;  // file rows top-down
};

namespace detail {
struct Source {
    const uint8_t* data;
    size_t size, at;
};
inline void Take(png_structp png, png_bytep data, png_size_t length) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (s->size - s->at < length)
        png_error(png, "short");
    std::memcpy(data, s->data + s->at, length);
    s->at += length;
}
}  // namespace detail

inline bool Read(const std::vector<uint8_t>& bytes, Plain* plain) {
    detail::Source source{bytes.data(), bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        delete[] rows;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, detail::Take);
    png_read_info(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    plain->width = png_get_image_width(png, info);
    plain->height = png_get_image_height(png, info);
    plain->depth = png_get_bit_depth(png, info);
    plain->colourType = png_get_color_type(png, info);
    png_colorp pal = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &pal, &count))
        plain->palette.assign(pal, pal + count);
    png_bytep trans = nullptr;
    if (png_get_tRNS(png, info, &trans, &count, nullptr) && trans)
        plain->trans.assign(trans, trans + count);
    const size_t rowBytes = png_get_rowbytes(png, info);
    plain->rows.assign(rowBytes * plain->height, 0);
    rows = new png_bytep[plain->height];
    for (uint32_t y = 0; y < plain->height; ++y)
        rows[y] = plain->rows.data() + rowBytes * y;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    delete[] rows;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace testpng
