// A tiny linear DNG with a JPEG preview, written with libtiff, so that the
// camera-RAW paths are tested without keeping a camera file in the tree.
#pragma once

#include "imagecore/codecs/CxImage.h"
#include "imagecore/support/TestJpeg.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Builds a TIFF laid out as a DNG, with a small JPEG preview in the first directory and an
// uncompressed 16-bit picture in a sub-directory. The caller passes the preview's bytes, which are
// stored unexamined, so they should have the preview size declared here, as those of
// MakePreviewJpeg do. The directories are written in the order EXIF, preview, raw, since the
// preview's directory refers to the other two.
inline constexpr uint32_t kRawWidth = 64, kRawHeight = 48;  // LibRaw refuses sides below 22
inline constexpr uint32_t kPreviewWidth = 16, kPreviewHeight = 12;

inline std::vector<uint8_t> MakePreviewJpeg() {
    CxImage image(CXIMAGE_FORMAT_JPG);
    if (!image.Allocate(kPreviewWidth, kPreviewHeight, 24, CXIMAGE_FORMAT_JPG))
        return {};
    // The two products never carry from one byte into the next: the last pixel, x 15, y 11, gives
    // the bytes E1, AE and E8.
    for (uint32_t y = 0; y < kPreviewHeight; ++y)
        for (uint32_t x = 0; x < kPreviewWidth; ++x)
            image.PutPixelColor(int32_t(x), int32_t(y), x * 0x0F0503u + y * 0x000911u);
    return testjpeg::EncodeImage(image);
}

// IFD0: the JPEG preview (new-subfile type 1) with the DNG tags and an EXIF
// directory holding the exposure bias; one sub-IFD: the linear raw picture,
// dark on the left half and bright on the right.
inline bool WriteLinearDng(const std::string& path, const std::vector<uint8_t>& preview, double exposureBias,
                           int samples = 3) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    // A failed step does not stop the later ones; it only makes the result false, and the file is
    // still closed and may remain incomplete on disk.
    bool ok = true;
    uint64_t exifOffset = 0;
    // The EXIF directory goes first because its file offset must be known when the preview's
    // directory is filled in. The create calls return 0 on success, the set and write calls 1.
    ok &= TIFFCreateEXIFDirectory(tif) == 0;
    ok &= TIFFSetField(tif, EXIFTAG_EXPOSUREBIASVALUE, exposureBias) == 1;
    ok &= TIFFWriteCustomDirectory(tif, &exifOffset) == 1;
    TIFFFreeDirectory(tif);  // TIFFCreateDirectory would leak the EXIF values
    ok &= TIFFCreateDirectory(tif) == 0;

    static const uint8_t kDngVersion[4] = {1, 4, 0, 0};
    static const float kColorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const float kNeutral[3] = {1, 1, 1};
    uint64_t subIfd = 0;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kPreviewWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kPreviewHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip covers the whole height, so that the complete JPEG stream can be stored as strip
    // 0.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kPreviewHeight);
    TIFFSetField(tif, TIFFTAG_MAKE, "Orbisca");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test Linear");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, kDngVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kDngVersion);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Orbisca Test Linear");
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kColorMatrix);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
    TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
    // Announcing one sub-IFD makes libtiff take the next directory written as that child and fill
    // in its offset, so the zero here is a placeholder and no other directory may come between.
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &subIfd);
    // The bytes are already JPEG-coded, so they are stored raw, past libtiff's own encoder.
    ok &= TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(preview.data()), tmsize_t(preview.size())) ==
          tmsize_t(preview.size());
    ok &= TIFFWriteDirectory(tif) == 1;

    // Writing a directory starts an empty one, so every tag the raw picture needs is set anew.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kRawWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kRawHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892);  // linear raw
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRawHeight);
    // With 3 samples this is 64 * 48 * 3 = 9216 values, or 18432 bytes in the single strip;
    // columns 0 to 31 are dark, 32 to 63 bright.
    std::vector<uint16_t> pixels(size_t(kRawWidth) * kRawHeight * samples);
    for (uint32_t y = 0; y < kRawHeight; ++y)
        for (uint32_t x = 0; x < kRawWidth; ++x)
            for (int c = 0; c < samples; ++c)
                pixels[(size_t(y) * kRawWidth + x) * samples + c] = x < kRawWidth / 2 ? 0x0800 : 0x9000;
    ok &= TIFFWriteEncodedStrip(tif, 0, pixels.data(), tmsize_t(pixels.size() * 2)) ==
          tmsize_t(pixels.size() * 2);
    // TIFFClose returns no status, so the last directory is written explicitly to learn whether it
    // succeeded.
    ok &= TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}
