/*
 * Fills a guidance image in two stages: the picture's 8-bit grey goes into all three colour bytes,
 * then a network pass overwrites two of them and leaves the grey in the third. Run takes the
 * parameters, loads the model and does the grey stage, then calls RunGuideNetwork, which relies on
 * a model already being in m_network. The path helpers look for a terminator within the field's
 * size, so an unterminated field is refused instead of read past its end.
 */
#include "engine/EnlargeHelp.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "imagecore/Resample.h"

CEnlargeHelp::~CEnlargeHelp() { m_network.Clear(); }

int64_t EnlargeFieldLength(const char16_t* field, size_t size) {
    if (!field)
        return -1;
    for (size_t i = 0; i < size; ++i)
        if (field[i] == 0)
            return int64_t(i);
    return -1;
}

int32_t EnlargeModelPath(char16_t* dst, size_t size, const char16_t* folder, size_t folderSize,
                         const char16_t* name) {
    if (!dst || size == 0)
        return 0;
    dst[0] = 0;
    const int64_t folderLength = EnlargeFieldLength(folder, folderSize);
    const size_t nameLength = std::char_traits<char16_t>::length(name);
    // The >= keeps one character for the terminator: a folder of 3 and a name of 14 need a size of
    // 18, and 17 is refused.
    if (folderLength < 0 || uint64_t(folderLength) + nameLength >= size)
        return 0;
    std::memcpy(dst, folder, size_t(folderLength) * sizeof(char16_t));
    std::memcpy(dst + folderLength, name, nameLength * sizeof(char16_t));
    dst[folderLength + int64_t(nameLength)] = 0;
    return 1;
}

int32_t CEnlargeHelp::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    Bitmap32* guide = m_params.output;
    if (!guide)
        return 0;
    const int64_t pathLength = EnlargeFieldLength(m_params.modelPath, std::size(m_params.modelPath));
    // Covers both an unterminated field (-1) and an empty path (0).
    if (pathLength <= 0)
        return 0;
    m_network.Clear();
    if (!m_network.LoadFile(std::u16string_view(m_params.modelPath, size_t(pathLength)))) {
        m_network.Clear();
        return 0;
    }

    const Bitmap64* source = m_pSource;
    if (!source || !source->HasPixels())
        return 0;
    OwnedPlane8 grey;
    if (!source->ToGreyPlane8(&grey))
        return 0;
    SetProgress(1);
    SetProgress(30);
    if (!guide->Create(source->width, source->height))
        return 0;
    const uint32_t w = guide->width;
    ForEachRowBand(guide->height, w, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* g = grey.Row(y);
            uint8_t* p = guide->pixels + size_t(y) * w * 4;
            for (uint32_t x = 0; x < w; ++x, p += 4) {
                p[0] = p[1] = p[2] = g[x];
                p[3] = 255;  // nothing reads it, but no byte stays undefined
            }
        }
    });

    if (!RunGuideNetwork(guide))
        return 0;
    SetProgress(100);
    return 1;
}

int32_t CEnlargeHelp::RunGuideNetwork(Bitmap32* guide) {
    if (!guide || !guide->HasPixels())
        return 0;
    // The network reads the copy while the guide is being rewritten.
    OwnedBitmap32 copy;
    if (!copy.CopyFrom(guide))
        return 0;
    const int32_t w = int32_t(guide->width), h = int32_t(guide->height);
    // Half the margin, rounded up, is added on each side: a margin of 13 gives 7, so a full
    // 64-pixel tile is read 78 wide. At the picture's edges the rectangle reaches outside it,
    // starting at -7.
    const int32_t c = (m_network.GetMargin() + 1) / 2;
    CNNImage input;
    int32_t result = 1;
    for (int32_t y0 = 0; y0 < h && result; y0 += kGuideTile) {
        const int32_t y1 = std::min(h, y0 + kGuideTile);
        for (int32_t x0 = 0; x0 < w && result; x0 += kGuideTile) {
            const int32_t x1 = std::min(w, x0 + kGuideTile);
            if (!input.LoadLuma(&copy, x0 - c, y0 - c, x1 + c, y1 + c)) {
                result = 0;
                break;
            }
            // Held to the end of this tile, because the output image is read through the network's
            // pointer after Forward returns.
            std::lock_guard<plat::CRecursiveLock> lock(m_network.lock);
            if (!m_network.Forward(&input)) {
                result = 0;
                break;
            }
            // One guidance pixel per output pixel: any other shape is refused
            // rather than written past the tile.
            const CNNImage* out = m_network.GetOutputImage();
            if (!out || !out->data || out->width != x1 - x0 || out->height != y1 - y0 || out->channels < 1) {
                result = 0;
                break;
            }
            for (int32_t y = 0; y < out->height; ++y) {
                const float* v = out->PixelAt(0, y);
                uint8_t* p = guide->pixels + (size_t(y0 + y) * size_t(w) + size_t(x0)) * 4;
                for (int32_t x = 0; x < out->width; ++x, v += out->channels, p += 4) {
                    // Only the first channel is used; p[2] keeps the grey.
                    p[1] = NetworkValueToByte(*v);
                    p[0] = 128;
                }
            }
        }
        // Counts from the row's top, so with h = 200 the reports are 30, 49, 68 and 87.
        if (result)
            SetProgress(int32_t(30 + int64_t(y0) * 60 / h));
    }
    return result;
}
