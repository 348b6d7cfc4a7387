// The pieces of the album's multi-photo merges that stand without the page:
// the stack accumulator that averages aligned photos, the choice of the HDR
// reference exposure and the merged picture's path. The commands themselves
// are CSAlbumPage::MergeNoise, MergeHDR and Merge3D (album/PhotoMerge.cpp).
//
// Any thread; one accumulator is used by one thread at a time (its averaging
// splits rows over threads itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "filters/ExposureAlign.h"
#include "imagecore/PixelRecords.h"

// Sums of B, G, R and the count of the photos that covered each pixel.
class CStackAccumulator {
public:
    enum AddResult { kAdded = 0, kSkipped = 1, kNoMemory = 2 };

    // Samples the photo through its record at every pixel (bilinear, 8-bit
    // weights; points from 0 to width - 1 and height - 1 count, the edge
    // pixels repeated). The first photo fixes the size; a photo of another
    // size, or with its record's flag clear, is skipped.
    AddResult Add(const Bitmap32& photo, const MergeSourceRecord& record);
    // The averages as the working space takes 8-bit sRGB; opaque black where
    // no photo covered. False when nothing was added or memory runs out.
    bool Finish(Bitmap64* out) const;

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    size_t Merged() const { return merged_; }

private:
    struct Sum {
        uint32_t b, g, r, n;
    };
    std::unique_ptr<Sum[]> sums_;
    uint32_t width_ = 0, height_ = 0;
    size_t merged_ = 0;
};

// The exposure of median brightness among three, the darker of two (the
// second when they are equal); 0 for any other count.
size_t HdrReferenceIndex(const uint8_t* brightness, size_t count);

// "/p/a.jpg" and "Merge" give "/p/a(Merge).jpg"; at most 1023 characters.
std::u16string MergedPhotoPath(std::u16string_view path, std::u16string_view mergeText);
