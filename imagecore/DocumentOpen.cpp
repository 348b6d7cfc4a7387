// Opening a picture file into a one-layer document, with the helpers the
// opening needs: the layer's name from the file title and the chroma
// re-interpolation of decoded JPEG pictures.
#include "imagecore/Document.h"

#include "imagecore/CameraRaw.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFile.h"
#include "imagecore/Resample.h"
#include "imagecore/codecs/CxFile.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr size_t kTitleNameMax = 255;      // characters of the name part
constexpr size_t kTitleExtensionMax = 15;  // characters of the extension, dot included

size_t Length(const char16_t* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Decodes the picture file into the layer's pixels: 0 failed, else the
// result of OpenImage.
int LoadLayerPixels(const char16_t* path, CZKLayer* layer, ImageLoadReport* report) {
    const ImageFileType type = ImageTypeFromExtension(path);
    if (type == IMAGE_FILE_RAW) {
        std::lock_guard<plat::CRecursiveLock> hold(RawDecodeLock);
        return RawDecode(path, &layer->pixels) ? kOpenDone : kOpenFailed;
    }
    CExifData exif;
    InitExifData(&exif);
    ReadExif(&exif, path);  // a file without metadata still opens
    const uint16_t colourSpace = exif.colourSpace;
    ReleaseExifData(&exif);

    OwnedBitmap32 picture;
    {
        // Then the conversion to the working space: the last fifth.
        const CxProgressPart decoding(0, 80);
        if (!LoadImageFile(path, &picture, report))
            return kOpenFailed;
    }
    // Only an uncalibrated camera photo is taken as Adobe RGB; the colour
    // space 3, which no standard defines, is read as sRGB like every other.
    const int colourMode = colourSpace == 2 ? kColourModeAdobeRgb : kColourModeSrgb;
    if (type != IMAGE_FILE_GIF && type != IMAGE_FILE_PNG) {
        const uint64_t count = uint64_t(picture.width) * picture.height;
        for (uint64_t i = 0; i < count; ++i)
            picture.pixels[i * 4 + 3] = 255;
    }
    if (type == IMAGE_FILE_JPEG)
        SmoothJpegChroma(&picture);
    if (!layer->pixels.FromBitmap32(&picture, colourMode))
        return kOpenFailed;
    return type == IMAGE_FILE_JPEG && colourSpace == 0xFFFF ? kOpenJpegNoColourSpace : kOpenDone;
}

}  // namespace

int CZKDoc::OpenImage(const char16_t* path, ImageLoadReport* report) {
    if (report)
        *report = ImageLoadReport{};
    if (!path || !path[0])
        return kOpenFailed;
    CZKLayer* layer = new (std::nothrow) CZKLayer;
    if (!layer)
        return kOpenFailed;
    char16_t title[256];
    MakeFileTitle(path, title, 256);
    CopyStringEllipsis(layer->name, kLayerNameLength, title);
    layer->addedLayer = 0;

    const int result = LoadLayerPixels(path, layer, report);
    if (result == kOpenFailed || !layer->pixels.pixels) {
        layer->FreeData();
        delete layer;
        return kOpenFailed;
    }
    // The new list is made before anything of the old document goes.
    std::vector<CZKLayer*> fresh;
    if (!InsertOwned(fresh, 0, layer)) {
        layer->FreeData();
        delete layer;
        return kOpenFailed;
    }
    std::lock_guard<plat::CRecursiveLock> hold(lock);
    Clear();
    layers.swap(fresh);
    width = layer->pixels.width;
    height = layer->pixels.height;
    CopyStringEllipsis(this->path, kDocPathLength, path);
    currentLayer = 0;
    return result;
}

void MakeFileTitle(const char16_t* path, char16_t* out, size_t n) {
    if (!out || n == 0)
        return;
    out[0] = 0;
    if (!path)
        return;
    const size_t length = Length(path);
    size_t start = length;
    while (start > 0 && path[start - 1] != u'/')
        --start;
    const char16_t* file = path + start;
    const size_t fileLength = length - start;
    if (n < 20) {
        // No room for the name-and-extension rule: the title cut as a whole.
        CopyStringEllipsis(out, n, file);
        return;
    }
    size_t dot = fileLength;
    while (dot > 0 && file[dot - 1] != u'.')
        --dot;
    size_t nameLength = fileLength, extensionLength = 0;
    if (dot > 0 && fileLength - (dot - 1) <= kTitleExtensionMax) {
        nameLength = dot - 1;
        extensionLength = fileLength - nameLength;
    }
    char16_t name[kTitleNameMax + 1];
    const size_t keep = nameLength < kTitleNameMax ? nameLength : kTitleNameMax;
    std::memcpy(name, file, keep * sizeof(char16_t));
    name[keep] = 0;
    // Shorter than n - 17 stays whole, else n - 19 characters and "..".
    CopyStringEllipsis(out, n - 16, name);
    const size_t used = Length(out);
    std::memcpy(out + used, file + nameLength, extensionLength * sizeof(char16_t));
    out[used + extensionLength] = 0;
}

void SmoothJpegChroma(Bitmap32* picture) {
    if (!picture || !picture->pixels)
        return;
    picture->ToYCbCr();  // Cb in the G byte, Cr in the B byte
    const uint32_t w = picture->width, h = picture->height;
    if (w >= 3 && h >= 3) {
        // A picture whose chroma hardly changes inside 2 x 2 blocks was stored
        // subsampled: count the blocks where it does change.
        const uint64_t limit = uint64_t(w) * h / 10;
        uint64_t changed = 0;
        for (uint32_t y = 0; y + 3 <= h && changed < limit; y += 2) {
            const uint8_t* row = picture->pixels + size_t(y) * w * 4;
            const uint8_t* below = row + size_t(w) * 4;
            for (uint32_t x = 0; x + 3 <= w; x += 2) {
                const int cb = row[x * 4 + 1];
                if (std::abs(cb - row[(x + 1) * 4 + 1]) > 2 || std::abs(cb - below[x * 4 + 1]) > 2)
                    ++changed;
            }
        }
        if (changed < limit) {
            // Rows 2k + 1 and the odd positions of rows 2k are written; only
            // even positions of even rows are read, so bands never interfere.
            const uint32_t pairs = (h - 1) / 2;  // even rows y with y < h - 2
            ForEachRowBand(pairs, uint64_t(w) * 2, [&](uint32_t k0, uint32_t k1) {
                for (uint32_t k = k0; k < k1; ++k) {
                    uint8_t* r0 = picture->pixels + size_t(2 * k) * w * 4;
                    uint8_t* r1 = r0 + size_t(w) * 4;
                    const uint8_t* r2 = r1 + size_t(w) * 4;
                    for (uint32_t x = 0; x + 3 <= w; x += 2) {
                        for (int c = 0; c < 2; ++c) {
                            const int a = r0[x * 4 + c], b = r0[(x + 2) * 4 + c];
                            const int d = r2[x * 4 + c], e = r2[(x + 2) * 4 + c];
                            r0[(x + 1) * 4 + c] = uint8_t((a + b) >> 1);
                            r1[x * 4 + c] = uint8_t((a + d) >> 1);
                            r1[(x + 1) * 4 + c] = uint8_t((a + b + d + e) >> 2);
                        }
                    }
                }
            });
        }
    }
    picture->FromYCbCr();
}
