// GIF files made frame by frame for the tests and the fuzz seeds, their
// pixel data coded by our own run-length coder.
#pragma once

#include "imagecore/codecs/CodecTestBytes.h"
#include "imagecore/codecs/CxImageGIF.h"
#include "imagecore/codecs/CxMemFile.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

// The codes and the sub-block bytes the coder gives for `pixels`.
inline std::vector<uint16_t> Codes(const std::vector<int>& pixels, uint32_t b0,
                                   std::vector<uint8_t>* data = nullptr) {
    CxMemFile out;
    out.Open();
    std::vector<uint16_t> log;
    size_t i = 0;
    CxGifRunCoder(&out, &log).CompressRuns(b0, [&] { return i < pixels.size() ? pixels[i++] : -1; });
    if (data) {
        const uint8_t* b = out.GetBuffer(false);
        data->assign(b, b + out.Size());
    }
    return log;
}

// A plain LZW coding of `pixels` at minimum code size `minSize` (1-11),
// table growth and clears as a common encoder makes them, in sub-blocks
// ended by the empty one. Entries are numbered as the decoder adds them: one
// code behind, the width growing when its next entry reaches 2^width.
inline std::vector<uint8_t> LzwData(const std::vector<int>& pixels, int minSize) {
    const uint32_t clear = 1u << minSize, end = clear + 1, firstFree = clear + 2;
    std::vector<uint8_t> bytes;
    uint32_t bits = 0, held = 0;
    uint32_t width = uint32_t(minSize) + 1, decoderNext = firstFree, codes = 0;
    auto emit = [&](uint32_t code) {
        bits |= code << held;
        held += width;
        while (held >= 8) {
            bytes.push_back(uint8_t(bits));
            bits >>= 8;
            held -= 8;
        }
        // The decoder adds an entry for every code after the first since a clear.
        if (code != clear && codes++ > 0 && decoderNext < 4096 && ++decoderNext == (1u << width) && width < 12)
            ++width;
    };
    std::unordered_map<uint32_t, uint32_t> table;  // prefix code * 4096 + pixel -> code
    uint32_t next = firstFree;
    auto reset = [&] {
        emit(clear);
        width = uint32_t(minSize) + 1;
        decoderNext = firstFree;
        codes = 0;
        next = firstFree;
        table.clear();
    };
    reset();
    int64_t prefix = -1;
    for (const int p : pixels) {
        if (prefix < 0) {
            prefix = p;
            continue;
        }
        const uint32_t key = uint32_t(prefix) * 4096 + uint32_t(p);
        if (const auto known = table.find(key); known != table.end()) {
            prefix = known->second;
            continue;
        }
        emit(uint32_t(prefix));
        table[key] = next++;
        if (next == 4096)
            reset();
        prefix = p;
    }
    if (prefix >= 0)
        emit(uint32_t(prefix));
    emit(end);
    if (held)
        bytes.push_back(uint8_t(bits));
    std::vector<uint8_t> blocks;
    for (size_t at = 0; at < bytes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - at);
        blocks.push_back(uint8_t(n));
        blocks.insert(blocks.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
    }
    blocks.push_back(0);
    return blocks;
}

struct Frame {
    int left = 0, top = 0, width = 1, height = 1;
    std::vector<uint8_t> table;  // local table triplets; empty: none
    bool interlaced = false;
    int transparent = -1;        // a graphic control extension when set
    int disposal = 0;            // with the transparent index, or alone when not 0
    std::vector<int> pixels;     // in file order
    int codeSize = 0;            // 0: size 8 by our run coder; else plain LZW of this minimum code size
};

inline int SizeExponent(size_t entries) {
    int n = 0;
    while ((2u << n) < entries)
        ++n;
    return n;
}

inline std::vector<uint8_t> MakeGif(int screenW, int screenH, const std::vector<uint8_t>& global,
                                    const std::vector<Frame>& frames, const char* version = "GIF89a") {
    Bytes b;
    for (const char* c = version; *c; ++c)
        b.u8({*c});
    b.u16(uint32_t(screenW)).u16(uint32_t(screenH));
    b.u8({global.empty() ? 0 : 0x80 | SizeExponent(global.size() / 3), 0, 0});
    b.v.insert(b.v.end(), global.begin(), global.end());
    for (const Frame& f : frames) {
        if (f.transparent >= 0 || f.disposal)
            b.u8({0x21, 0xF9, 4, (f.disposal << 2) | (f.transparent >= 0 ? 1 : 0), 0, 0, std::max(f.transparent, 0),
                  0});
        b.u8({0x2C}).u16(uint32_t(f.left)).u16(uint32_t(f.top)).u16(uint32_t(f.width)).u16(uint32_t(f.height));
        b.u8({(f.table.empty() ? 0 : 0x80 | SizeExponent(f.table.size() / 3)) | (f.interlaced ? 0x40 : 0)});
        b.v.insert(b.v.end(), f.table.begin(), f.table.end());
        if (f.codeSize) {
            b.u8({f.codeSize});
            const std::vector<uint8_t> data = LzwData(f.pixels, f.codeSize);
            b.v.insert(b.v.end(), data.begin(), data.end());
            continue;
        }
        b.u8({8});
        std::vector<uint8_t> data;
        Codes(f.pixels, 9, &data);
        b.v.insert(b.v.end(), data.begin(), data.end());
        b.u8({0});
    }
    b.u8({0x3B});
    return b.v;
}

// A true-colour picture of two 8 x 4 tiles, each with its table of 4
// colours, on an 8 x 8 screen; `second` receives where the second tile starts.
inline std::vector<uint8_t> TwoTileGif(size_t* second = nullptr) {
    std::vector<Frame> tiles(2);
    for (int t = 0; t < 2; ++t) {
        tiles[size_t(t)].top = 4 * t;
        tiles[size_t(t)].width = 8;
        tiles[size_t(t)].height = 4;
        tiles[size_t(t)].table = {0, 0, 0, 200, 10, 10, 10, 200, 10, 10, 10, 200};
        for (int i = 0; i < 32; ++i)
            tiles[size_t(t)].pixels.push_back((i + t) % 4);
    }
    if (second)
        *second = MakeGif(8, 8, {}, {tiles[0]}).size() - 1;  // less its trailer
    return MakeGif(8, 8, {}, tiles);
}

inline std::vector<uint8_t> GreyTable(int entries) {
    std::vector<uint8_t> t;
    for (int i = 0; i < entries; ++i)
        t.insert(t.end(), {uint8_t(i * 10), uint8_t(i * 10), uint8_t(i * 10)});
    return t;
}
