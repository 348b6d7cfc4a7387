/*
 * Merges the photos selected in the album in three ways: averaging an aligned stack, combining two
 * or three exposures, or pairing two pictures. Each command first collects the selection through
 * ChooseMergePhotos. The stack and exposure merges then align every photo to one reference, giving
 * one record per photo in the same order. The stack is averaged by CStackAccumulator and opened as
 * a one-layer document, while the other two hand their photos to a dialog. Full-size pictures are
 * released as soon as a step is done with them, because the next step loads files again.
 */
#include "album/PhotoMerge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "album/AlbumPage.h"
#include "enlarger/AlgorithmDialog.h"
#include "enlarger/HDRDialog.h"
#include "enlarger/Merge3DDlg.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/Layer.h"
#include "imagecore/Resample.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/MessageDlg.h"
#include "shell/PageOpen.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/controls/Progress.h"
#include "ui/resources/StringTable.h"

// ------------------------------------------------------------ accumulator

CStackAccumulator::AddResult CStackAccumulator::Add(const Bitmap32& photo, const MergeSourceRecord& record) {
    // The first photo offered fixes the size of the stack, even if it is itself skipped just
    // below; later photos of another size are skipped.
    if (!sums_) {
        width_ = std::max(photo.width, 1u);
        height_ = std::max(photo.height, 1u);
        // Left unset: the first photo merged writes every entry.
        sums_.reset(new (std::nothrow) Sum[size_t(width_) * height_]);
        if (!sums_) {
            width_ = height_ = 0;
            return kNoMemory;
        }
    }
    if (!photo.HasPixels() || photo.width != width_ || photo.height != height_ || !record.valid)
        return kSkipped;
    const int32_t w = int32_t(width_), h = int32_t(height_);
    const uint8_t* px = photo.pixels;
    const MergeSourceRecord r = record;
    const bool identity = r.m11 == 1 && r.m12 == 0 && r.tx == 0 && r.m21 == 0 && r.m22 == 1 && r.ty == 0;
    // Skipped photos do not raise merged_, so the clearing of the sums falls to the first photo
    // that is really added, whichever that is.
    const bool first = merged_ == 0;
    // Each band writes only its own rows of the sums, so bands do not depend on each other.
    ForEachRowBand(height_, width_, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            Sum* out = sums_.get() + size_t(y) * width_;
            if (first)
                std::memset(static_cast<void*>(out), 0, size_t(width_) * sizeof(Sum));
            // An unmoved photo is added byte for byte, without the rounding of the interpolation
            // below.
            if (identity) {
                const uint8_t* p = px + size_t(y) * width_ * 4;
                for (int32_t x = 0; x < w; ++x, p += 4) {
                    out[x].b += p[0];
                    out[x].g += p[1];
                    out[x].r += p[2];
                    ++out[x].n;
                }
                continue;
            }
            for (int32_t x = 0; x < w; ++x) {
                // The record maps a stack pixel to its place in the photo, not the other way
                // round, so each stack pixel takes at most one sample per photo and a transform
                // leaves no holes between pixels.
                const double sx = r.m11 * x + r.m12 * int32_t(y) + r.tx;
                const double sy = r.m21 * x + r.m22 * int32_t(y) + r.ty;
                // Written so that a point that is not a number is outside too.
                if (!(sx >= 0 && sx <= w - 1 && sy >= 0 && sy <= h - 1))
                    continue;
                // The point is not negative, so the cast rounds down; the remainder is kept in
                // 256ths: sx = 10.25 gives ix = 10 and fx = 64.
                const int32_t ix = int32_t(sx), iy = int32_t(sy);
                const int32_t fx = int32_t((sx - ix) * 256), fy = int32_t((sy - iy) * 256);
                // In the last column or row the neighbour would lie outside the picture, so the
                // pixel itself stands in; its weight is 0 there anyway.
                const int32_t ix1 = std::min(ix + 1, w - 1), iy1 = std::min(iy + 1, h - 1);
                const uint8_t* p00 = px + (size_t(iy) * width_ + ix) * 4;
                const uint8_t* p10 = px + (size_t(iy) * width_ + ix1) * 4;
                const uint8_t* p01 = px + (size_t(iy1) * width_ + ix) * 4;
                const uint8_t* p11 = px + (size_t(iy1) * width_ + ix1) * 4;
                uint32_t c[3];
                for (int k = 0; k < 3; ++k) {
                    // Blends left and right, then the two rows: 100 and 200 with fx = 64 give (100
                    // * 192 + 200 * 64) >> 8 = 125.
                    const uint32_t top = (uint32_t(p00[k]) * (256 - fx) + uint32_t(p10[k]) * fx) >> 8;
                    const uint32_t bottom = (uint32_t(p01[k]) * (256 - fx) + uint32_t(p11[k]) * fx) >> 8;
                    c[k] = (top * (256 - fy) + bottom * fy) >> 8;
                }
                out[x].b += c[0];
                out[x].g += c[1];
                out[x].r += c[2];
                // Counted per pixel, because a shifted photo does not cover the whole stack; the
                // mean at the borders is taken over the photos that reach there.
                ++out[x].n;
            }
        }
    });
    ++merged_;
    return kAdded;
}

bool CStackAccumulator::Finish(Bitmap64* out) const {
    OwnedBitmap32 mean;
    if (!sums_ || merged_ == 0 || !out || !mean.Create(width_, height_) || !out->Create(width_, height_))
        return false;
    const Sum* sums = sums_.get();
    ForEachRowBand(height_, width_, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            const Sum* s = sums + size_t(y) * width_;
            uint8_t* p = mean.pixels + size_t(y) * width_ * 4;
            for (uint32_t x = 0; x < width_; ++x, ++s, p += 4) {
                // A pixel no photo reached has zero sums; dividing by 1 makes it black instead of
                // dividing by zero. Means are rounded down: 100, 101 and 101 give 302 / 3 = 100.
                const uint32_t n = s->n ? s->n : 1;
                p[0] = uint8_t(s->b / n);
                p[1] = uint8_t(s->g / n);
                p[2] = uint8_t(s->r / n);
                p[3] = 255;
            }
        }
    });
    return SrgbToWorking(&mean, out) != 0;
}

// Picks the darker of two photos (the second on a tie) and the one of middle brightness of three:
// 40, 200, 120 gives index 2. Any other count gives 0.
size_t HdrReferenceIndex(const uint8_t* b, size_t count) {
    if (count == 2)
        return b[0] < b[1] ? 0 : 1;
    if (count != 3)
        return 0;
    if (b[0] > b[1])
        return b[1] > b[2] ? 1 : (b[2] >= b[0] ? 0 : 2);
    return b[1] < b[2] ? 1 : (b[2] <= b[0] ? 0 : 2);
}

std::u16string MergedPhotoPath(std::u16string_view path, std::u16string_view mergeText) {
    const std::u16string_view ext = plat::PathExtension(path);
    // The text goes in front of the extension: "/a/b.jpg" with "merge" becomes "/a/b(merge).jpg".
    std::u16string out(plat::PathWithoutExtension(path));
    out += u"(";
    out += mergeText;
    out += u")";
    if (!ext.empty()) {
        out += u".";
        out += ext;
    }
    if (out.size() > 1023)
        out.resize(1023);
    return out;
}

// ------------------------------------------------------------ the commands

namespace {

// The settings of the alignment: the stack merge's, and the HDR merge's with
// and without a tripod (the fourth allows exposures of different brightness,
// the fifth keeps the last transform when no match is found).
ShakeMapParams MergeShakeBlock(int32_t a, int32_t b, int32_t c, int32_t wideGate, int32_t refine) {
    ShakeMapParams block;
    block.dialogSettings[0] = a;
    block.dialogSettings[1] = b;
    block.dialogSettings[2] = c;
    block.wideGate = wideGate;
    block.refine = refine;
    return block;
}

uint8_t MergeThumbnailBrightness(const Bitmap32& thumb) {
    const size_t n = size_t(thumb.width) * thumb.height;
    if (!thumb.HasPixels() || n == 0)
        return 0;
    // Green counts six tenths, red three and blue one, so white stays 255; a pixel with blue 50,
    // green 100 and red 200 gives 125. The mean over all pixels fits a byte again.
    uint64_t sum = 0;
    const uint8_t* p = thumb.pixels;
    for (size_t i = 0; i < n; ++i, p += 4)
        sum += (6u * p[1] + 3u * p[2] + p[0]) / 10;
    return uint8_t(sum / n);
}

std::u16string MergePhotoName(const CPhotoItem* item) { return std::u16string(plat::PathFileName(item->m_szPath)); }

void MergeMessage(const char16_t* key, int32_t icon) { ShowMessageBox(LookupText(key), icon, MB_BUTTONS_OK); }

void TellCannotOpen(const CPhotoItem* item) {
    ShowMessageBox(FormatText(u"ErrOpeninbat", u"Cannot open the file \"%s\".", MergePhotoName(item)).c_str(),
                   MB_ICON_INFORMATION, MB_BUTTONS_OK);
}

// The whole photo; false after "ErrOpeninbat" naming it.
bool LoadMergePhoto(const CPhotoItem* item, Bitmap32* picture) {
    if (LoadImageFile(item->m_szPath, picture))
        return true;
    TellCannotOpen(item);
    return false;
}

// The busy indicator of the page's window, when it has one.
class CMergeBusy {
public:
    explicit CMergeBusy(CRenderWindow* window) : window_(window) {}
    // Covers the early returns of the commands, so no path leaves the indicator on screen.
    ~CMergeBusy() { Hide(); }
    void Show() {
        // Show and Hide may be repeated freely: shown_ lets only a change of state reach the
        // window.
        if (window_ && !shown_) {
            plat::Rect centred{};
            window_->ShowBusyIndicator(centred);
        }
        shown_ = true;
    }
    void Hide() {
        if (window_ && shown_)
            window_->HideBusyIndicator();
        shown_ = false;
    }
    void SetPercent(uint32_t percent) {
        // Does nothing without a window, or when its busy object is not a CSProgress.
        if (auto* progress = window_ ? dynamic_cast<CSProgress*>(window_->m_pBusy.get()) : nullptr)
            progress->SetPercent(percent);
    }

private:
    CRenderWindow* window_;
    bool shown_ = false;
};

// The photo's 100-pixel thumbnail; false after the message, with the
// indicator hidden: "unexpect" when none was made, "ErrOpeninbat" naming a
// photo that cannot be read or is too large to be (its square is no picture
// to compare).
bool LoadMergeThumbnail(const CPhotoItem* item, Bitmap32* thumb, CMergeBusy& busy) {
    ThumbnailContext context;
    if (!LoadThumbnail(&context, item->m_szPath, 100, thumb, false)) {
        busy.Hide();
        MergeMessage(u"unexpect", MB_ICON_ERROR);
        return false;
    }
    if (!ThumbnailShowsPicture(context)) {
        busy.Hide();
        TellCannotOpen(item);
        return false;
    }
    return true;
}

}  // namespace

// Collects the selected photos in list order, each checked against the first by its thumbnail. For
// the HDR merge `brightness` gets one entry per photo at the same index. After false the lists may
// be partly filled and must not be used.
bool CSAlbumPage::ChooseMergePhotos(MergeKind kind, std::vector<CPhotoItem*>& photos,
                                    std::vector<uint8_t>* brightness) {
    photos.clear();
    if (brightness)
        brightness->clear();
    CPhotoItem* first = m_list.NextSelectedItem(nullptr);
    if (!first)
        return false;
    CMergeBusy busy(m_pWindow);
    busy.Show();
    OwnedBitmap32 firstThumb;
    // The helper has already hidden the indicator and told the user, so a plain return is enough
    // here and in the loop.
    if (!LoadMergeThumbnail(first, &firstThumb, busy))
        return false;
    photos.push_back(first);
    if (kind == kMergeHdr && brightness)
        brightness->push_back(MergeThumbnailBrightness(firstThumb));
    for (CPhotoItem* item = m_list.NextSelectedItem(first); item; item = m_list.NextSelectedItem(item)) {
        if (item->IsFolder())
            continue;
        if (item->m_nType == IMAGE_FILE_RAW) {
            busy.Hide();
            MergeMessage(u"cannotmergeraw", MB_ICON_ERROR);
            return false;
        }
        OwnedBitmap32 thumb;
        if (!LoadMergeThumbnail(item, &thumb, busy))
            return false;
        // An HDR set is compared by thumbnail size alone. The other kinds need equal widths first,
        // and only then are the pictures themselves compared; their heights are not tested here.
        const bool similar = kind == kMergeHdr
                                 ? thumb.width == firstThumb.width && thumb.height == firstThumb.height
                                 : thumb.width == firstThumb.width && CompareExposurePair(&firstThumb, &thumb, 0);
        if (!similar) {
            // The stack merge asks with the indicator still shown.
            if (kind != kMergeStack)
                busy.Hide();
            const std::u16string question = FormatText(
                u"photonotsame", u"\"%s\" does not seem to show the same scene. Go on anyway?", MergePhotoName(item));
            // Any answer but Yes ends the whole command, not just this photo.
            if (ShowMessageBox(question.c_str(), MB_ICON_WARNING, MB_BUTTONS_YESNO) != MB_RESULT_YES)
                return false;
            // Changes nothing for the stack merge, whose indicator was never hidden.
            busy.Show();
        }
        if (kind == kMergeHdr && brightness)
            brightness->push_back(MergeThumbnailBrightness(thumb));
        photos.push_back(item);
    }
    return true;
}

// Fills one record per photo, at the photo's index, for the merge that follows. `block` is a copy,
// so the caller's settings are not touched by the pictures set in it. After false, with the
// message already shown, the records are incomplete.
bool CSAlbumPage::AlignMergePhotos(const std::vector<CPhotoItem*>& photos, size_t reference,
                                   Bitmap32& referencePicture, ShakeMapParams block, const char16_t* failureKey,
                                   std::vector<MergeSourceRecord>& records) {
    records.clear();
    CShakeMap shake;
    OwnedBitmap32 picture;
    for (size_t i = 0; i < photos.size(); ++i) {
        MergeSourceRecord record;
        if (i == reference) {
            // The reference is not searched against itself; a freshly reset record takes its place
            // so that the indexes still match.
            records.push_back(*ResetMergeSource(&record));
            continue;
        }
        if (!LoadMergePhoto(photos[i], &picture))
            return false;
        // Both pointers refer to pictures owned here and by the caller, which must stay loaded
        // until RunWithProgress returns.
        block.reference = &referencePicture;
        block.picture = &picture;
        // A search that fails with the last transform kept must not keep
        // another photo's alignment.
        ResetMergeSource(&shake.m_result);
        const std::u16string caption = FormatText(u"BuildMap", u"Aligning %s...", MergePhotoName(photos[i]));
        if (!RunWithProgress(&shake, &block, caption.c_str(), nullptr)) {
            MergeMessage(failureKey, MB_ICON_ERROR);
            return false;
        }
        records.push_back(shake.m_result);
    }
    return true;
}

void CSAlbumPage::BuildMergedDocument(const std::vector<CPhotoItem*>& photos,
                                      const std::vector<MergeSourceRecord>& records) {
    const size_t count = std::min(photos.size(), records.size());
    if (count == 0)
        return;
    CMergeBusy busy(m_pWindow);
    busy.Show();
    CStackAccumulator stack;
    OwnedBitmap32 picture;
    // Photos are read again one at a time, so only one full picture is in memory beside the sums.
    for (size_t i = 0; i < count; ++i) {
        if (!LoadImageFile(photos[i]->m_szPath, &picture)) {
            busy.Hide();
            MergeMessage(u"unexpect", MB_ICON_ERROR);
            return;
        }
        // Only lack of memory ends the merge. A photo skipped for its size or an invalid record is
        // left out, and the check of Merged() below decides whether enough remain.
        if (stack.Add(picture, records[i]) == CStackAccumulator::kNoMemory)
            return;
        // Loading takes the first 90 percent and leaves the rest for the averaging: three photos
        // show 30, 60 and 90.
        busy.SetPercent(uint32_t(90 * (i + 1) / count));
    }
    // Frees the last photo before Finish creates two more bitmaps of the full size.
    ReleasePixels(&picture);
    // An average needs at least two photos; one alone would merely be a copy of itself.
    if (stack.Merged() < 2) {
        busy.Hide();
        MergeMessage(u"Cannotalign", MB_ICON_ERROR);
        return;
    }
    // The layer is held by a plain pointer until InsertOwned takes it, so each failure before that
    // has to delete it.
    auto* layer = new (std::nothrow) CZKLayer;
    if (!layer || !stack.Finish(&layer->pixels)) {
        delete layer;
        return;
    }
    busy.Hide();
    MergeMessage(u"Sharpensuggest", MB_ICON_INFORMATION);
    layer->x = layer->y = 0;
    layer->addedLayer = 0;
    CopyStringEllipsis(layer->name, kLayerNameLength, MergePhotoName(photos[0]).c_str());
    CZKDoc doc;
    if (!InsertOwned(doc.layers, 0, layer)) {
        delete layer;
        return;
    }
    doc.width = stack.Width();
    doc.height = stack.Height();
    doc.currentLayer = 0;
    doc.modified = 0;
    const std::u16string path = MergedPhotoPath(photos[0]->m_szPath, LookupText(u"merge"));
    // The path only names the new document, after the first photo; the pixels are passed from
    // memory. `doc` ends with this method, so nothing may keep its address once OpenImagePage has
    // returned.
    plat::StrCopy(doc.path, kDocPathLength, path);
    OpenImagePage(path.c_str(), kOpenFromMemory, &doc);
}

void CSAlbumPage::MergeNoise() {
    std::vector<CPhotoItem*> photos;
    if (!ChooseMergePhotos(kMergeStack, photos, nullptr))
        return;
    // Tested after choosing, because folders in the selection are left out and lower the count.
    if (photos.size() < 2) {
        MergeMessage(u"2photoatleast", MB_ICON_ERROR);
        return;
    }
    // The middle of the selection, index 2 of 5 or 1 of 2, so that in a series shot in order the
    // other photos are as near to the reference as possible.
    const size_t reference = photos.size() / 2;
    OwnedBitmap32 referencePicture;
    if (!LoadMergePhoto(photos[reference], &referencePicture))
        return;
    std::vector<MergeSourceRecord> records;
    if (!AlignMergePhotos(photos, reference, referencePicture, MergeShakeBlock(1, 2, 1, 0, 0), u"unexpect", records))
        return;
    // The merge loads this photo again by its path, so keeping it would hold two full pictures at
    // once.
    ReleasePixels(&referencePicture);
    BuildMergedDocument(photos, records);
}

void CSAlbumPage::MergeHDR() {
    std::vector<CPhotoItem*> photos;
    std::vector<uint8_t> brightness;
    if (!ChooseMergePhotos(kMergeHdr, photos, &brightness))
        return;
    // The equal sizes matter below, where brightness is indexed by photo.
    if (photos.size() < 2 || photos.size() > 3 || brightness.size() != photos.size()) {
        MergeMessage(u"2or3photo", MB_ICON_ERROR);
        return;
    }
    const size_t reference = HdrReferenceIndex(brightness.data(), brightness.size());
    OwnedBitmap32 referencePicture;
    if (!LoadMergePhoto(photos[reference], &referencePicture))
        return;
    // Refused before the tripod question, so the user does not answer it for nothing.
    if (std::min(referencePicture.width, referencePicture.height) < kShakeMinSide) {
        MergeMessage(u"toosmalltoalign", MB_ICON_INFORMATION);
        return;
    }
    // Anything but Yes is taken as shot without a tripod.
    const bool tripod =
        ShowMessageBox(LookupText(u"tripodused"), MB_ICON_WARNING, MB_BUTTONS_YESNO) == MB_RESULT_YES;
    // Both blocks set wideGate, as the exposures differ in brightness; only the tripod block sets
    // refine.
    const ShakeMapParams block = tripod ? MergeShakeBlock(1, 0, 1, 1, 1) : MergeShakeBlock(1, 2, 2, 1, 0);
    std::vector<MergeSourceRecord> records;
    if (!AlignMergePhotos(photos, reference, referencePicture, block, u"Cannotalign", records))
        return;
    ReleasePixels(&referencePicture);

    CHDRDialog dialog;
    plat::Rect rect{};
    // The dialog has to exist before photos are added to it, although it is not run until all of
    // them are in.
    if (!dialog.CreateFromTemplate(CHDRDialog::kTemplateId, rect))
        return;
    {
        // The inner block ends the busy indicator before the dialog starts.
        CMergeBusy busy(m_pWindow);
        busy.Show();
        for (size_t i = 0; i < photos.size(); ++i)
            if (!dialog.AddSource(photos[i]->m_szPath, MergePhotoName(photos[i]).c_str(), brightness[i], records[i])) {
                busy.Hide();
                MergeMessage(u"unexpect", MB_ICON_ERROR);
                return;
            }
    }
    // Any result but 1 drops the merge, and no page is opened.
    if (RunShellDialog(dialog) != 1)
        return;
    // Named after the reference photo, unlike the stack merge, which uses the first.
    const std::u16string path = MergedPhotoPath(photos[reference]->m_szPath, LookupText(u"merge"));
    // The document comes from the dialog object, which lives until the end of this method and so
    // past the call that opens the page.
    CZKDoc* doc = dialog.GetDocument();
    plat::StrCopy(doc->path, kDocPathLength, path);
    OpenImagePage(path.c_str(), kOpenFromMemory, doc);
}

void CSAlbumPage::Merge3D() {
    std::vector<CPhotoItem*> photos;
    if (!ChooseMergePhotos(kMergeStereo, photos, nullptr))
        return;
    // Exactly two photos, used in list order as the first and second of the pair; they are not
    // aligned here.
    if (photos.size() != 2) {
        MergeMessage(u"leftright", MB_ICON_ERROR);
        return;
    }
    C3DMergeDlg dialog;
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(C3DMergeDlg::kTemplateId, rect))
        return;
    {
        CMergeBusy busy(m_pWindow);
        busy.Show();
        if (!dialog.LoadPair(photos[0]->m_szPath, photos[1]->m_szPath)) {
            busy.Hide();
            MergeMessage(u"unexpect", MB_ICON_ERROR);
            return;
        }
    }
    // The result is not looked at: this method opens no page once the dialog has closed.
    RunShellDialog(dialog);
}
