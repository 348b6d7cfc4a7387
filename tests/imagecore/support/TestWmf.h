// Windows metafiles made by the tests: the 18-byte header, records of
// solid-filled rectangles or ellipses without an outline on a window of the
// caller's origin and extent (or none), pattern brushes, any record by its
// function and words, the end record, and for a placeable file the 22-byte
// header with its bounding box, units per inch and checksum in front.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testwmf {

struct FilledRect {
    int16_t left, top, right, bottom;  // logical units, right and bottom exclusive
    uint32_t rgb;                      // 0xRRGGBB
};

class Metafile {
public:
    Metafile& Record(uint16_t function, std::initializer_list<uint16_t> params) {
        return Record(function, std::vector<uint16_t>(params));
    }
    Metafile& Record(uint16_t function, const std::vector<uint16_t>& params) {
        Put32(uint32_t(3 + params.size()));
        Put16(function);
        for (uint16_t p : params)
            Put16(p);
        maxRecord_ = std::max<uint32_t>(maxRecord_, uint32_t(3 + params.size()));
        return *this;
    }
    // The header's count of objects, for records made with Record alone.
    Metafile& Objects(uint16_t count) {
        objects_ = count;
        return *this;
    }
    // Window origin and extent; a null pen selected (object 0).
    Metafile& Window(int16_t width, int16_t height, int16_t x = 0, int16_t y = 0) {
        Record(0x020B, {uint16_t(y), uint16_t(x)});               // SETWINDOWORG y, x
        Record(0x020C, {uint16_t(height), uint16_t(width)});      // SETWINDOWEXT y, x
        return NullPen();
    }
    // No window of the file's own: a null pen selected (object 0).
    Metafile& NullPen() {
        Record(0x02FA, {5, 0, 0, 0, 0});                          // CREATEPENINDIRECT, PS_NULL
        Record(0x012D, {0});                                      // SELECTOBJECT 0
        objects_ = 1;
        return *this;
    }
    // A solid brush made, selected, used for the rectangle (or the ellipse
    // in it) and deleted again.
    Metafile& Fill(const FilledRect& r, bool ellipse = false) {
        const uint32_t colorref = ((r.rgb >> 16) & 0xFF) | (r.rgb & 0xFF00) | ((r.rgb & 0xFF) << 16);
        Record(0x02FC, {0, uint16_t(colorref), uint16_t(colorref >> 16), 0});  // CREATEBRUSHINDIRECT
        Record(0x012D, {1});
        // RECTANGLE bottom, right, top, left; the outline (null here) would take the far edges.
        Record(ellipse ? 0x0418 : 0x041B, {uint16_t(r.bottom), uint16_t(r.right), uint16_t(r.top), uint16_t(r.left)});
        Record(0x01F0, {1});  // DELETEOBJECT
        objects_ = 2;
        return *this;
    }
    // A brush of a `width` x `height` pattern bitmap, 1 bit a pixel in black
    // and white checks, made (the next free object) but not selected.
    Metafile& PatternBrush(uint16_t width, uint16_t height) {
        std::vector<uint8_t> dib;
        for (uint32_t v : {40u, uint32_t(width), uint32_t(height)})
            Add32(dib, v);
        Add16(dib, 1);
        Add16(dib, 1);  // planes, bits
        for (int i = 0; i < 6; ++i)
            Add32(dib, 0);
        Add32(dib, 0);
        Add32(dib, 0xFFFFFF);  // the palette: black, white
        const size_t rowBytes = (size_t(width) + 31) / 32 * 4;
        for (uint32_t y = 0; y < height; ++y)
            for (size_t x = 0; x < rowBytes; ++x)
                dib.push_back(y % 2 ? 0xAA : 0x55);
        std::vector<uint16_t> params{5, 0};  // BS_DIBPATTERN, DIB_RGB_COLORS
        for (size_t i = 0; i < dib.size(); i += 2)
            params.push_back(uint16_t(dib[i] | (i + 1 < dib.size() ? dib[i + 1] << 8 : 0)));
        return Record(0x0142, params);  // DIBCREATEPATTERNBRUSH
    }
    // The standard metafile: header, records, end record.
    std::vector<uint8_t> Standard() const {
        std::vector<uint8_t> out;
        const uint32_t words = 9 + uint32_t(records_.size() / 2) + 3;
        Add16(out, 1);
        Add16(out, 9);
        Add16(out, 0x0300);
        Add32(out, words);
        Add16(out, objects_);
        Add32(out, std::max<uint32_t>(maxRecord_, 3));
        Add16(out, 0);
        out.insert(out.end(), records_.begin(), records_.end());
        Add32(out, 3);
        Add16(out, 0);
        return out;
    }
    std::vector<uint8_t> Placeable(int16_t right, int16_t bottom, uint16_t unitsPerInch, int16_t left = 0,
                                   int16_t top = 0) const {
        std::vector<uint8_t> out;
        Add32(out, 0x9AC6CDD7);
        Add16(out, 0);
        for (int16_t v : {left, top, right, bottom})
            Add16(out, uint16_t(v));
        Add16(out, unitsPerInch);
        Add32(out, 0);
        uint16_t check = 0;
        for (size_t i = 0; i < 20; i += 2)
            check ^= uint16_t(out[i] | (out[i + 1] << 8));
        Add16(out, check);
        const std::vector<uint8_t> meta = Standard();
        out.insert(out.end(), meta.begin(), meta.end());
        return out;
    }

private:
    static void Add16(std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    }
    static void Add32(std::vector<uint8_t>& v, uint32_t x) {
        Add16(v, uint16_t(x));
        Add16(v, uint16_t(x >> 16));
    }
    void Put16(uint16_t x) { Add16(records_, x); }
    void Put32(uint32_t x) { Add32(records_, x); }

    std::vector<uint8_t> records_;
    uint32_t maxRecord_ = 3;
    uint16_t objects_ = 0;
};

}  // namespace testwmf
