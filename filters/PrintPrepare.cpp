/*
 * Renders the copies of a print layout one after another into raw RGB files. Each copy passes
 * through loading, shaping to the cell's aspect, reduction to the cell's pixels and conversion to
 * 8 bits. The decoded photo, the scaler's seam maps and the edge profiles belong to one photo and
 * are dropped together when another is loaded, so the list runs fastest with copies of the same
 * photo next to each other.
 */
#include "filters/PrintPrepare.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "engine/AlgorithmThread.h"
#include "engine/ImageSize.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Text.h"

int32_t CPrintPrepare::Run() {
    m_nFailedCopy = -1;
    // The photo list may have changed since the last run.
    ForgetPhoto();
    const size_t n = m_copies.size();
    for (size_t i = 0; i < n; ++i) {
        // Each copy gets an equal share of the progress range: with three copies the second runs
        // from 33 to 66. An empty list skips the loop, so n is never zero here.
        m_nCopyFrom = int32_t(i * 100 / n);
        m_nCopyTo = int32_t((i * 100 + 100) / n);
        if (!RenderCopy(int32_t(i))) {
            m_nFailedCopy = int32_t(i);
            return 0;
        }
        SetProgress(m_nCopyTo);
        // Asked after the copy has been written, so a cancel seen here ends the run with success
        // and leaves m_nFailedCopy at -1.
        if (theAlgorithmThread.IsCancelRequestedHere())
            break;
    }
    return 1;
}

const char16_t* CPrintPrepare::FindCachedPage(const char16_t* photoPath, int32_t a, int32_t b) const {
    for (const PrintCopyItem& copy : m_copies) {
        // The pointer test also matches two null paths; the text comparison is reached only when
        // both are set.
        const bool samePhoto = copy.photoPath == photoPath ||
                               (copy.photoPath && photoPath && plat::StrCompareNoCase(copy.photoPath, photoPath) == 0);
        // Either orientation fits because RenderCopy turns the cell to lie like the photo, so for
        // a photo that is not square both give the same size.
        const bool sameCell = (copy.cellWidth == a && copy.cellHeight == b) ||
                              (copy.cellWidth == b && copy.cellHeight == a);
        // Points into m_copies, so it holds only until that list changes. The path comes from the
        // list alone, without a look at the file.
        if (samePhoto && sameCell)
            return copy.renderedPath;
    }
    return nullptr;
}

// The profile arrays keep their old contents; clearing m_profilesBuilt is what makes the next edge
// crop rebuild them.
void CPrintPrepare::ForgetPhoto() {
    m_nCachedIndex = -1;
    m_cachedPath.clear();
    ReleasePixels(&m_cachedPhoto);
    m_scaler.FreeSeamMaps();
    m_profilesBuilt = false;
}

int32_t CPrintPrepare::LoadPhoto(const PrintCopyItem& copy) {
    if (!copy.photoPath)
        return 0;
    if (copy.photoIndex == m_nCachedIndex && m_cachedPath == copy.photoPath && m_cachedPhoto.HasPixels())
        return 1;
    ForgetPhoto();
    OwnedBitmap32 loaded;
    if (!loaded.LoadFile(copy.photoPath) || !m_cachedPhoto.FromBitmap32(&loaded, kColourModeSrgb)) {
        // The pixels may be partly set after a failure, so everything is dropped and no later copy
        // can take them for a cached photo.
        ForgetPhoto();
        return 0;
    }
    m_nCachedIndex = copy.photoIndex;
    m_cachedPath = copy.photoPath;
    return 1;
}

int32_t CPrintPrepare::RenderCopy(int32_t index) {
    if (index < 0 || size_t(index) >= m_copies.size())
        return 0;
    const PrintCopyItem& copy = m_copies[size_t(index)];
    const int32_t a = m_nCopyFrom, b = m_nCopyTo, middle = (a + b) / 2;
    // Must be worked out before LoadPhoto, which overwrites the cached index and path.
    const bool changed = copy.photoIndex != m_nCachedIndex || m_cachedPath != (copy.photoPath ? copy.photoPath : u"");
    if (!LoadPhoto(copy))
        return 0;
    const Bitmap64* photo = &m_cachedPhoto;
    // The scaler works from the cached photo and keeps its maps while it stays.
    m_scaler.m_pSource = &m_cachedPhoto;
    m_scaler.m_pParent = this;
    m_scaler.m_nDepth = m_nDepth + 1;
    if (changed && copy.cropMethod == kPrintContentAware) {
        ContentAwareScaleParams analysis;
        analysis.analysis = 1;
        OwnedBitmap64 unused;
        m_scaler.m_pTarget = &unused;
        m_scaler.m_pParams = &analysis;
        m_scaler.m_nProgressFrom = a;
        m_scaler.m_nProgressTo = middle;
        m_scaler.Run();  // a failed analysis makes the carve below fail
        // The scaler is a member and outlives the local target, so the pointer is taken back
        // before the block ends.
        m_scaler.m_pTarget = nullptr;
    }
    // Built on the first edge crop of a photo and reused by later ones; the other crop methods
    // never pay for it.
    if (copy.cropMethod == kPrintEdgeCrop && !m_profilesBuilt) {
        if (!BuildEdgeProfiles(photo))
            return 0;
        m_profilesBuilt = true;
    }
    SetProgress(middle);

    // The cell lies the same way as the photo.
    const int64_t W = photo->width, H = photo->height;
    // 64 bits, because the products of photo and cell sides below can exceed 32.
    int64_t cw = copy.cellWidth, ch = copy.cellHeight;
    if (cw <= 0 || ch <= 0)
        return 0;
    // A 3000 x 4000 photo with an 1800 x 1200 cell gets a 1200 x 1800 cell. A square photo or a
    // square cell leaves the cell as it is.
    if ((ch < cw && W < H) || (cw < ch && H < W))
        std::swap(cw, ch);
    // The photo is taller than the cell when H / W >= ch / cw.
    const int64_t m1 = H * cw, m2 = W * ch;
    const bool taller = m1 >= m2;
    const int64_t fullWidthHeight = m2 / cw;   // the height that the whole width matches
    const int64_t fullHeightWidth = m1 / ch;   // the width that the whole height matches
    // One wanted side is the photo's own, the other follows from the cell. In the example above m1
    // is 4,800,000 and m2 is 5,400,000, so the photo is not taller and the wanted size is 2666 x
    // 4000. SmartCrop relies on one side matching.
    const int64_t wantW = taller ? W : fullHeightWidth, wantH = taller ? fullWidthHeight : H;
    // A cell of absurd proportions gives sides no picture can have.
    if (fullWidthHeight > INT32_MAX / 2 || fullHeightWidth > INT32_MAX / 2)
        return 0;

    OwnedBitmap64 shaped;
    int32_t ok = 0;
    switch (copy.cropMethod) {
    case kPrintCropToFill:
        // Cuts the surplus equally from both ends. The example keeps columns 167 to 2833 of 3000.
        if (taller) {
            const int64_t v = (H - fullWidthHeight) / 2;
            ok = photo->CopyRectOnWhite(&shaped, 0, int32_t(v), int32_t(W), int32_t(H - v));
        } else {
            const int64_t u = (W - fullHeightWidth) / 2;
            ok = photo->CopyRectOnWhite(&shaped, int32_t(u), 0, int32_t(u + fullHeightWidth), int32_t(H));
        }
        break;
    case kPrintFitOnWhite:
        // Here the rectangle reaches beyond the photo instead of into it: the example takes rows
        // -250 to 4250, leaving 250 rows of margin above and below.
        if (taller) {
            const int64_t m = (fullHeightWidth - W) / 2;
            ok = photo->CopyRectOnWhite(&shaped, int32_t(-m), 0, int32_t(W + m), int32_t(H));
        } else {
            const int64_t t = -((fullWidthHeight - H) / 2);
            ok = photo->CopyRectOnWhite(&shaped, 0, int32_t(t), int32_t(W), int32_t(t + fullWidthHeight));
        }
        break;
    case kPrintEdgeCrop:
        ok = SmartCrop(photo, &shaped, int32_t(wantW), int32_t(wantH));
        break;
    case kPrintContentAware: {
        ContentAwareScaleParams carve;
        carve.width = int32_t(wantW);
        carve.height = int32_t(wantH);
        m_scaler.m_pTarget = &shaped;
        m_scaler.m_pParams = &carve;
        m_scaler.m_nProgressFrom = middle;
        m_scaler.m_nProgressTo = b;
        ok = m_scaler.Run();
        m_scaler.m_pTarget = nullptr;
        break;
    }
    // An unknown crop method leaves ok at 0, so the copy fails.
    default:
        break;
    }
    if (!ok || !shaped.HasPixels())
        return 0;

    // Down to the cell; a crop smaller than the cell is refused, not enlarged.
    OwnedBitmap64 reduced;
    CImageSize resize;
    resize.m_params.sharpness = 90;
    resize.m_params.sharpenAmount = 100;
    resize.m_pParent = this;
    resize.m_nProgressFrom = middle;
    resize.m_nProgressTo = b;
    resize.m_nSliceFrom = 0;
    resize.m_nSliceTo = 100;
    resize.m_nDepth = m_nDepth + 1;
    // The size test comes first, so the reduction never runs on a picture smaller than the cell.
    // The sides are those after the swap, so the file lies the way the photo does.
    if (cw > shaped.width || ch > shaped.height ||
        !resize.ResizeDownHQ(&shaped, &reduced, int32_t(cw), int32_t(ch)) || !reduced.HasPixels())
        return 0;

    OwnedBitmap32 out;
    if (!out.Create(reduced.width, reduced.height) || !reduced.ToBitmap32Plain(&out))
        return 0;
    return out.WriteRawRgb(copy.renderedPath) ? 1 : 0;
}

// Averages the edge strength of the grey photo along each row and column, giving SmartCrop two
// short arrays to search instead of the pixels. A photo under 3 pixels on either side gets
// profiles of zeros.
int32_t CPrintPrepare::BuildEdgeProfiles(const Bitmap64* photo) {
    m_rowProfile.clear();
    m_columnProfile.clear();
    if (!photo || !photo->HasPixels())
        return 0;
    const uint32_t W = photo->width, H = photo->height;
    OwnedPlane8 grey;
    if (!photo->ToGreyPlane8(&grey))
        return 0;
    std::vector<uint64_t> rowSums, columnSums;
    try {
        rowSums.assign(H, 0);
        columnSums.assign(W, 0);
        m_rowProfile.assign(H, 0);
        m_columnProfile.assign(W, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Edge strength, zero on the outer border: the larger of the horizontal
    // and vertical differences of the 3 x 3 neighbourhood, at most 255.
    for (uint32_t y = 1; y + 1 < H; ++y) {
        const uint8_t* t = grey.Row(y - 1);
        const uint8_t* m = grey.Row(y);
        const uint8_t* d = grey.Row(y + 1);
        for (uint32_t x = 1; x + 1 < W; ++x) {
            // Left column minus right column, so a brightness step of 85 across the pixel already
            // reaches the limit: 3 * 85 = 255.
            const int32_t gx = std::abs(t[x - 1] + m[x - 1] + d[x - 1] - t[x + 1] - m[x + 1] - d[x + 1]);
            const int32_t gy = std::abs(t[x - 1] + t[x] + t[x + 1] - d[x - 1] - d[x] - d[x + 1]);
            const uint32_t e = uint32_t(std::min(255, std::max(gx, gy)));
            rowSums[y] += e;
            columnSums[x] += e;
        }
    }
    // The divisor is the full width, border included. As no strength exceeds 255 the mean fits a
    // byte; the division rounds down, so very faint rows become 0.
    for (uint32_t y = 0; y < H; ++y)
        m_rowProfile[y] = uint8_t(rowSums[y] / W);
    for (uint32_t x = 0; x < W; ++x)
        m_columnProfile[x] = uint8_t(columnSums[x] / H);
    return 1;
}

// Keeps the part of the photo with the most edge strength, cropping along one axis only. It needs
// the profiles from BuildEdgeProfiles for the same photo.
int32_t CPrintPrepare::SmartCrop(const Bitmap64* photo, Bitmap64* target, int32_t width, int32_t height) {
    if (!photo || !photo->HasPixels() || !target || width <= 0 || height <= 0)
        return 0;
    const int64_t W = photo->width, H = photo->height;
    if (width == W && height == H)
        return target->CopyFrom(photo);
    // Slides a window of `size` over the profile; the last start is not tried.
    auto bestStart = [](const std::vector<uint8_t>& profile, int64_t size) {
        const int64_t n = int64_t(profile.size());
        uint64_t sum = 0;
        for (int64_t i = 0; i < size; ++i)
            sum += profile[size_t(i)];
        uint64_t best = sum;
        int64_t start = 0;
        // Each step adds the entry that enters and subtracts the one that leaves. For the profile
        // 1, 5, 9, 2 and size 2 the sum goes from 6 to 6 + 9 - 1 = 14, so the start is 1.
        for (int64_t s = 1; s < n - size; ++s) {
            sum += profile[size_t(s + size - 1)];
            sum -= profile[size_t(s - 1)];
            // Strictly greater, so the first of equal windows wins and a flat profile crops from
            // 0.
            if (sum > best) {
                best = sum;
                start = s;
            }
        }
        return start;
    };
    // A narrower width decides alone: the full height is kept and the height argument is not used.
    if (width < W) {
        // A profile of another length would be read out of range or describe another photo, so it
        // is refused.
        if (m_columnProfile.size() != size_t(W))
            return 0;
        const int64_t s = bestStart(m_columnProfile, width);
        return photo->CopyRectOnWhite(target, int32_t(s), 0, int32_t(s + width), int32_t(H));
    }
    if (height < H && width == W) {
        if (m_rowProfile.size() != size_t(H))
            return 0;
        const int64_t s = bestStart(m_rowProfile, height);
        return photo->CopyRectOnWhite(target, 0, int32_t(s), int32_t(W), int32_t(s + height));
    }
    // Reached when the window is larger than the photo; this crop never pads.
    return 0;
}
