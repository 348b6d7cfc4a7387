// The viewer mode of the album grid: the strip of thumbnails at the right,
// the large picture beside it, the cross-fade between pictures and the way
// back to the grid. Members of CSAlbumPhotoList (AlbumPhotoList.h).
#include <algorithm>
#include <cstring>

#include "album/AlbumPage.h"
#include "album/AlbumPhotoList.h"
#include "album/PhotoIndex.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFile.h"
#include "imagecore/Resample.h"
#include "platform/WindowMessages.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/Primitives.h"

namespace {

// Every animated value moves a third of the way at each frame.
int32_t Ease(int32_t from, int32_t to) { return (from + 2 * to) / 3; }

}  // namespace

// Scales the image to the largest size that fits the frame with its proportions kept, enlarging if
// need be, and centres it. The two products compare the aspect ratios without division, in 64 bits
// so they cannot overflow. A 4000x3000 image in an 800x800 frame gives 3200000 > 2400000, so the
// width rules: h = 800 * 3000 / 4000 = 600, with 100 pixels free above and below. An image with an
// empty side yields the whole frame.
void CSAlbumPhotoList::FitRect(const Bitmap32& image, const plat::Rect& frame, plat::Rect& out) const {
    const int64_t fw = frame.right - frame.left, fh = frame.bottom - frame.top;
    const int64_t iw = image.width, ih = image.height;
    int64_t w = fw, h = fh;
    if (iw > 0 && ih > 0) {
        if (fh * iw > ih * fw)
            h = fw * ih / iw;
        else
            w = fh * iw / ih;
    }
    out.left = frame.left + int32_t((fw - w) / 2);
    out.top = frame.top + int32_t((fh - h) / 2);
    out.right = out.left + int32_t(w);
    out.bottom = out.top + int32_t(h);
}

// Returns false, with nothing changed, when the viewer is already open or no item can go into the
// strip. Otherwise it builds the strip, loads the picture and leaves the motion to AnimateViewer,
// which Draw calls once a frame.
bool CSAlbumPhotoList::EnterViewer(int32_t index) {
    if (m_nViewMode == kViewerMode)
        return false;
    std::vector<StripEntry> strip;
    int32_t current = -1;
    for (int32_t i = 0; i < ItemCount(); ++i) {
        CPhotoItem* item = PhotoItem(i);
        // Items of negative type stay out of the strip, so a strip position and a list index may
        // differ. Each entry keeps its list index in itemIndex for the way back.
        if (item->m_nType < 0)
            continue;
        if (i == index)
            current = int32_t(strip.size());
        strip.push_back(StripEntry{item, 100, item->m_nHeight, i});
    }
    if (strip.empty())
        return false;
    // The requested item was not taken into the strip, so the viewer opens at the first entry.
    if (current < 0)
        current = 0;
    {
        CDrawLock g(this);
        m_strip = std::move(strip);
        // The grid's mode has to be saved before the next line overwrites it; the end of the
        // leaving motion restores it from here.
        m_nSavedViewMode = m_nViewMode;
        m_nViewMode = kViewerMode;
        const int32_t w = Width(), h = Height();
        // For a 1000x700 control this is {5, 1, 860, 699}: the rightmost 140 pixels stay free for
        // the strip.
        m_pictureTarget = plat::Rect{5, 1, w - 140, h - 1};
        CPhotoItem* item = m_strip[size_t(current)].item;
        // The picture grows out of the item's cell in the grid. The cell is read here, less the
        // scroll offset, because LayoutStrip below changes both the item's size and the scroll
        // position.
        m_pictureFrame = plat::Rect{item->m_nX - m_nScrollX, item->m_nY - m_nScrollY,
                                    item->m_nX - m_nScrollX + item->m_nWidth, item->m_nY - m_nScrollY + item->m_nHeight};
        m_nCurrentStrip = current;
    }
    // The selection comes before the load: LoadViewerImage returns at once while nothing is
    // selected.
    SelectItem(m_strip[size_t(current)].itemIndex, kSelectSingle);
    LoadViewerImage();
    LayoutStrip();
    m_nViewerState = kEntering;
    m_bDirty = 1;
    return true;
}

// Sets where each strip item shall go, not where it is: AnimateViewer moves the items to these
// targets step by step. Width and height of the items do change at once.
void CSAlbumPhotoList::LayoutStrip() {
    {
        CDrawLock g(this);
        m_nCellWidth = kStripCellW;
        m_nCellHeight = kStripCellH;
        const int32_t x = Width() - kStripCellW - kScrollBarWidth;
        for (size_t i = 0; i < m_strip.size(); ++i) {
            StripEntry& e = m_strip[i];
            e.targetSize = 100;
            e.item->m_nTargetX = x;
            e.item->m_nTargetY = int32_t(i) * kStripCellH;
            // Takes the height the item had in its former layout as the starting size, so it must
            // run before m_nHeight is overwritten two lines below.
            e.currentSize = e.item->m_nHeight;
            e.item->m_nWidth = kStripCellW;
            e.item->m_nHeight = kStripCellH;
        }
        m_nContentHeight = int32_t(m_strip.size()) * kStripCellH;
        const int32_t before = m_nScrollY;
        int32_t after = 0;
        // Puts the top of the current entry at half the view's height, but never scrolls above the
        // start: a target of 1200 in a view 600 high gives 900, a target of 100 gives 0.
        if (m_nCurrentStrip >= 0 && m_nCurrentStrip < int32_t(m_strip.size()))
            after = std::max(0, m_strip[size_t(m_nCurrentStrip)].item->m_nTargetY - Height() / 2);
        m_nScrollY = after;
        // Shifts the items by as much as the scroll position moved, so that none jumps on the
        // screen. With the scroll going from 200 to 900, an item at 350 moves to 1050 and is still
        // seen at 150.
        for (StripEntry& e : m_strip)
            e.item->m_nY += after - before;
    }
    UpdateScrollBar();
}

// Makes one step of each motion and returns true once all have come to rest; that call also
// carries out the change of state that ends the motion. Draw calls it with the draw lock held. In
// the idle state with nothing to move it changes no state.
bool CSAlbumPhotoList::AnimateViewer() {
    bool finished = true;
    const auto easePosition = [&](CListItem* item) {
        if (item->m_nX == item->m_nTargetX && item->m_nY == item->m_nTargetY)
            return;
        // The jump over the last pixels is needed because Ease divides whole numbers and may stop
        // short: from 0 to 1 it gives 2 / 3 = 0 for ever. From 0 to 100 the steps are 66, 88, 96
        // and then 100.
        if (std::abs(item->m_nX - item->m_nTargetX) < 8 && std::abs(item->m_nY - item->m_nTargetY) < 8) {
            item->m_nX = item->m_nTargetX;
            item->m_nY = item->m_nTargetY;
        } else {
            item->m_nX = Ease(item->m_nX, item->m_nTargetX);
            item->m_nY = Ease(item->m_nY, item->m_nTargetY);
        }
        item->m_bDirty = 1;
        // Set for the final jump too, so the item is drawn at its target once before the state
        // changes on a later call.
        finished = false;
    };
    for (int32_t i = 0; i < ItemCount(); ++i)
        if (PhotoItem(i)->IsFolder())
            easePosition(PhotoItem(i));
    for (StripEntry& e : m_strip) {
        easePosition(e.item);
        if (e.currentSize != e.targetSize) {
            e.currentSize = std::abs(e.currentSize - e.targetSize) < 8 ? e.targetSize : Ease(e.currentSize, e.targetSize);
            e.item->m_bDirty = 1;
            finished = false;
        }
    }
    if (m_nViewerState == kEntering) {
        plat::Rect& f = m_pictureFrame;
        const plat::Rect& t = m_pictureTarget;
        if (f.left != t.left || f.top != t.top || f.right != t.right || f.bottom != t.bottom) {
            // The frame jumps when all four edges are within 64 pixels. Unlike the items, this
            // jump does not hold up the end of the motion.
            if (std::abs(f.left - t.left) < 64 && std::abs(f.top - t.top) < 64 && std::abs(f.right - t.right) < 64 &&
                std::abs(f.bottom - t.bottom) < 64) {
                f = t;
            } else {
                f = plat::Rect{Ease(f.left, t.left), Ease(f.top, t.top), Ease(f.right, t.right), Ease(f.bottom, t.bottom)};
                finished = false;
            }
        }
    } else if (m_nViewerState == kCrossFading) {
        ++m_nFadeStep;
        // SelectStripIndex starts the count at 0 and it is raised before drawing, so steps 1 to 4
        // are blended and the fifth frees both buffers.
        if (m_nFadeStep >= 5) {
            ReleasePixels(&m_fadeNew);
            ReleasePixels(&m_fadeOld);
            m_bDirty = 1;
        } else {
            finished = false;
        }
    }
    // Moving items and the growing picture leave their old pixels behind, so each step of these
    // two motions repaints the whole buffer.
    if (m_nViewerState == kEntering || m_nViewerState == kLeaving)
        m_bDirty = 1;
    if (!finished)
        return false;
    if (m_nViewerState == kEntering || m_nViewerState == kCrossFading) {
        // From here on the picture control shows the image. DrawCrossFade hid it for the time of
        // the fade, so it must be made visible again.
        m_picView.SetVisible(true);
        if (m_nCurrentStrip >= 0 && m_nCurrentStrip < int32_t(m_strip.size()))
            m_picView.SetImage(&m_viewerImage, m_strip[size_t(m_nCurrentStrip)].item->m_szPath);
    } else if (m_nViewerState == kLeaving) {
        // End of the way back: the control lets go of the image, the grid's mode returns and the
        // strip is emptied. Draw tests the mode again for this reason.
        m_picView.SetImage(nullptr, nullptr);
        m_bDirty = 1;
        m_nViewMode = m_nSavedViewMode;
        m_strip.clear();
        m_nCurrentStrip = -1;
    }
    m_nViewerState = kIdle;
    return true;
}

// Hands the frame to the base class in the grid modes. In the viewer it advances the motion,
// repaints what is marked dirty and draws the moving or fading picture on top. Returns whether
// anything was drawn.
bool CSAlbumPhotoList::Draw(uint32_t now) {
    if (m_nViewMode != kViewerMode)
        return CSPhotoList::Draw(now);
    if (m_nCellWidth == 0 || m_items.empty() || !m_backBuffer.HasPixels())
        return false;
    CDrawLock g(this);
    AnimateViewer();
    // AnimateViewer may just have ended the viewer; the strip is then empty and this frame already
    // belongs to the grid.
    if (m_nViewMode != kViewerMode)
        return CSPhotoList::Draw(now);
    bool drew = false;
    const int32_t w = int32_t(m_backBuffer.width), h = int32_t(m_backBuffer.height);
    if (m_bDirty.load()) {
        std::memset(m_backBuffer.pixels, 0, size_t(w) * h * 4);
        // The clearing wiped the strip as well, so each entry has to be drawn again even if it did
        // not change.
        for (StripEntry& e : m_strip)
            e.item->m_bDirty = 1;
        if (m_nViewerState == kIdle)
            for (int32_t x : {w - 140, 0})
                DrawGradientLine(&m_backBuffer, plat::Point{x, 1}, plat::Point{x, h - 1}, 0xFF808080, 0xFF000000, true,
                                 2.0);
        MarkAllDirty();
        drew = true;
    }
    if (m_nViewerState == kIdle || m_nViewerState == kCrossFading) {
        if (!PrepareFrameImages())
            return false;
    } else {
        for (int32_t i = 0; i < ItemCount(); ++i)
            if (PhotoItem(i)->IsFolder() && PhotoItem(i)->m_bDirty) {
                DrawItem(i);
                PhotoItem(i)->m_bDirty = 0;
                drew = true;
            }
    }
    for (size_t i = 0; i < m_strip.size(); ++i) {
        AnimateHover(m_strip[i].itemIndex);
        if (m_strip[i].item->m_bDirty) {
            // The call stands before the || on purpose: the other way round, a true drew would
            // skip the drawing of the later entries. The mark is cleared below even when the entry
            // lies out of view.
            drew = DrawStripItem(int32_t(i)) || drew;
            m_strip[i].item->m_bDirty = 0;
        }
    }
    if (m_nViewerState == kEntering && m_viewerImage.HasPixels()) {
        const plat::Rect& f = m_pictureFrame;
        // A picture smaller than the frame both ways is centred at its own size: 300x200 in a
        // 400x300 frame is set in by 50 pixels on each side. Otherwise it is scaled to fit the
        // frame of this step.
        if (int32_t(m_viewerImage.width) < f.right - f.left && int32_t(m_viewerImage.height) < f.bottom - f.top) {
            AlphaBlendOnto(&m_backBuffer, &m_viewerImage,
                           f.left + (f.right - f.left - int32_t(m_viewerImage.width)) / 2,
                           f.top + (f.bottom - f.top - int32_t(m_viewerImage.height)) / 2, false, nullptr, 256);
        } else {
            plat::Rect fit;
            FitRect(m_viewerImage, f, fit);
            OwnedBitmap32 scaled;
            PixelRect all{};
            // A very long, thin picture can round to nothing: 5000x1 in a frame 800 wide gets the
            // height 800 * 1 / 5000 = 0. Such a result is not scaled or drawn.
            if (fit.right > fit.left && fit.bottom > fit.top &&
                m_viewerImage.ScaleTo(&scaled, uint32_t(fit.right - fit.left), uint32_t(fit.bottom - fit.top), 1, &all))
                AlphaBlendOnto(&m_backBuffer, &scaled, fit.left, fit.top, false, nullptr, 256);
        }
        drew = true;
    } else if (m_nViewerState == kCrossFading) {
        DrawCrossFade();
        drew = true;
    }
    return drew;
}

// At rest and during a cross-fade an entry is drawn like any list item. While the strip moves,
// only its thumbnail is drawn, at the size the motion has reached.
bool CSAlbumPhotoList::DrawStripItem(int32_t stripIndex) {
    if (stripIndex < 0 || stripIndex >= int32_t(m_strip.size()))
        return false;
    StripEntry& e = m_strip[size_t(stripIndex)];
    if (m_nViewerState == kIdle || m_nViewerState == kCrossFading)
        return DrawItem(e.itemIndex);
    const Bitmap32* thumb = e.item->GetThumbnail(e.currentSize, false);
    const plat::Rect cell{e.item->m_nX - m_nScrollX, e.item->m_nY - m_nScrollY, e.item->m_nX - m_nScrollX + e.currentSize,
                          e.item->m_nY - m_nScrollY + e.currentSize};
    if (cell.right <= 0 || cell.bottom <= 0 || cell.left >= int32_t(m_backBuffer.width) ||
        cell.top >= int32_t(m_backBuffer.height)) {
        // An entry wholly outside the buffer gives up its images instead of being drawn.
        e.item->ReleaseImages();
        return false;
    }
    plat::Rect dirty = cell;
    MarkDirty(dirty);
    // The thumbnail is centred across the cell and stands on its lower edge: one of 100x75 in a
    // cell of 100 starts 25 pixels down.
    if (thumb)
        AlphaBlendOnto(&m_backBuffer, thumb, cell.left + (e.currentSize - int32_t(thumb->width)) / 2,
                       cell.bottom - int32_t(thumb->height), false, nullptr, 200);
    return true;
}

// Blends the previous picture into the new one over the picture area. Both are scaled once into
// buffers of that area's size, so the later steps only mix pixels. Without a previous picture
// there is nothing to fade from and it draws nothing.
void CSAlbumPhotoList::DrawCrossFade() {
    if (!m_viewerImage.HasPixels() || !m_previousViewerImage.HasPixels())
        return;
    const plat::Rect& t = m_pictureTarget;
    const int32_t tw = t.right - t.left, th = t.bottom - t.top;
    if (tw <= 0 || th <= 0)
        return;
    // The first step always rebuilds the buffers, since they may still hold the pair of a fade
    // that was cut short by the next key.
    if (m_nFadeStep == 1 || !m_fadeNew.HasPixels() || !m_fadeOld.HasPixels()) {
        if (!m_fadeNew.Create(uint32_t(tw), uint32_t(th)) || !m_fadeOld.Create(uint32_t(tw), uint32_t(th)))
            return;
        // The fitted pictures seldom cover the whole area; the margins must be black and not what
        // the memory held.
        std::memset(m_fadeNew.pixels, 0, size_t(tw) * th * 4);
        std::memset(m_fadeOld.pixels, 0, size_t(tw) * th * 4);
        const auto place = [&](const Bitmap32& image, Bitmap32& buffer) {
            plat::Rect fit;
            FitRect(image, plat::Rect{0, 0, tw, th}, fit);
            OwnedBitmap32 scaled;
            PixelRect all{};
            if (fit.right > fit.left && fit.bottom > fit.top &&
                image.ScaleTo(&scaled, uint32_t(fit.right - fit.left), uint32_t(fit.bottom - fit.top), 2, &all))
                AlphaBlendOnto(&buffer, &scaled, fit.left, fit.top, false, nullptr, 256);
        };
        place(m_viewerImage, m_fadeNew);
        place(m_previousViewerImage, m_fadeOld);
        // Hidden so that the control does not show its picture in place of the blend;
        // AnimateViewer shows it again at the end.
        m_picView.SetVisible(false);
    }
    plat::Rect dirty = t;
    MarkDirty(dirty);
    // Steps 1 to 4 give 63, 126, 189 and 252 parts of 256. At step 2 an old value of 100 and a new
    // one of 200 give 100 + (100 * 126 >> 8) = 149.
    const int32_t weight = m_nFadeStep * 63;
    for (int32_t y = 0; y < th; ++y) {
        const int32_t by = t.top + y;
        // The target rectangle is not cut to the back buffer, so rows and columns outside it must
        // be skipped before writing.
        if (by < 0 || by >= int32_t(m_backBuffer.height))
            continue;
        const uint8_t* n = reinterpret_cast<const uint8_t*>(m_fadeNew.Row32(uint32_t(y)));
        const uint8_t* o = reinterpret_cast<const uint8_t*>(m_fadeOld.Row32(uint32_t(y)));
        uint8_t* d = reinterpret_cast<uint8_t*>(m_backBuffer.Row32(uint32_t(by)));
        for (int32_t x = 0; x < tw; ++x) {
            const int32_t bx = t.left + x;
            if (bx < 0 || bx >= int32_t(m_backBuffer.width))
                continue;
            for (int c = 0; c < 3; ++c) {
                const int32_t ov = o[x * 4 + c], nv = n[x * 4 + c];
                d[bx * 4 + c] = uint8_t(ov + (((nv - ov) * weight) >> 8));
            }
            d[bx * 4 + 3] = 255;
        }
    }
}

// Scrolls just far enough to show the entry, loads its picture and starts the fade. The index is
// stored first because LoadViewerImage reads it from m_nCurrentStrip.
void CSAlbumPhotoList::SelectStripIndex(int32_t stripIndex) {
    m_nCurrentStrip = stripIndex;
    if (stripIndex >= 0 && stripIndex < int32_t(m_strip.size())) {
        const StripEntry& e = m_strip[size_t(stripIndex)];
        const int32_t top = e.item->m_nY, bottom = top + e.currentSize, view = Height();
        int32_t scroll = m_nScrollY;
        // With the view showing 0 to 500, an entry from 480 to 580 scrolls to 80. The min keeps
        // the top edge in sight when the entry is taller than the view.
        if (bottom > scroll + view)
            scroll = std::min(top, bottom - view);
        else if (top < scroll)
            scroll = top;
        if (scroll != m_nScrollY) {
            {
                CDrawLock g(this);
                m_nScrollY = std::max(0, scroll);
            }
            UpdateScrollBar();
            m_bDirty = 1;
        }
    }
    LoadViewerImage();
    m_nViewerState = kCrossFading;
    m_nFadeStep = 0;
}

// Keeps the picture on show as the previous one, then loads that of the current strip entry. With
// nothing selected or no valid entry, both pictures stay as they are.
void CSAlbumPhotoList::LoadViewerImage() {
    if (FirstSelectedIndex() < 0 || m_nCurrentStrip < 0 || m_nCurrentStrip >= int32_t(m_strip.size()))
        return;
    plat::Rect busy{};
    if (m_pWindow)
        m_pWindow->ShowBusyIndicator(busy);
    {
        CDrawLock g(this);
        // The copy must precede the load, which overwrites m_viewerImage. With no picture on show
        // the previous one is dropped, so that no fade starts from an outdated image.
        if (m_viewerImage.HasPixels())
            m_previousViewerImage.CopyFrom(&m_viewerImage);
        else
            ReleasePixels(&m_previousViewerImage);
        CPhotoItem* item = m_strip[size_t(m_nCurrentStrip)].item;
        // Every picture the viewer shows is a view of the photo, loaded or not.
        ThePhotoIndex().CountView(item->m_szPath);
        // If the file cannot be read, the thumbnail stands in for it, and failing that a black
        // 200x200 image, so the viewer still has something to show.
        if (!LoadImageFile(item->m_szPath, &m_viewerImage)) {
            const Bitmap32* thumb = item->GetThumbnail(200, false);
            if (!thumb || !m_viewerImage.CopyFrom(thumb)) {
                if (m_viewerImage.Create(200, 200))
                    std::memset(m_viewerImage.pixels, 0, size_t(200) * 200 * 4);
            }
        }
        // The loader may be storing the item's metadata at this moment.
        if (item->Metadata(CBothLoaderLocks{}).colourSpace == 2)
            AdobeRgbToSrgb8(&m_viewerImage);
        m_bDirty = 1;
    }
    if (m_pWindow)
        m_pWindow->HideBusyIndicator();
}

// Escape closes the viewer; the arrow keys go one entry back or on and stop at both ends without
// wrapping round.
void CSAlbumPhotoList::ViewerKey(int32_t key) {
    if (m_nCurrentStrip < 0 || m_nCurrentStrip >= int32_t(m_strip.size()))
        return;
    int32_t next = m_nCurrentStrip;
    switch (key) {
    case plat::VK_ESCAPE: CloseViewer(); return;
    case plat::VK_LEFT:
    case plat::VK_UP: next = m_nCurrentStrip - 1; break;
    case plat::VK_RIGHT:
    case plat::VK_DOWN: next = m_nCurrentStrip + 1; break;
    default: return;
    }
    if (next < 0 || next >= int32_t(m_strip.size()))
        return;
    // The old selection still stands while the picture loads, which LoadViewerImage needs; only
    // then does the selection follow, by list index and not by strip position.
    SelectStripIndex(next);
    SelectItem(m_strip[size_t(next)].itemIndex, kSelectSingle);
}

// Starts the way back: the grid is laid out first, then viewer mode is put back so that Draw keeps
// moving the strip items to their grid places. AnimateViewer ends it.
void CSAlbumPhotoList::CloseViewer() {
    if (m_nViewMode != kViewerMode)
        return;
    // The grid's layout first, so that a listing that waited for the viewer runs now.
    SetViewMode(m_nSavedViewMode);
    if (m_pAlbum)
        m_pAlbum->RestoreListLayout();
    m_picView.SetVisible(false);
    if (m_pAlbum)
        m_pAlbum->m_returnButton.SetVisible(false);
    CDrawLock g(this);
    // The listing may have freed items: the strip keeps only those still listed.
    std::vector<StripEntry> kept;
    for (const StripEntry& e : m_strip)
        for (int32_t i = 0; i < ItemCount(); ++i)
            if (m_items[size_t(i)] == e.item) {
                // The entry now grows or shrinks to the grid's cell height, and its index is taken
                // anew since the listing may have changed the order.
                kept.push_back(StripEntry{e.item, m_nCellHeight, e.currentSize, i});
                break;
            }
    m_strip = std::move(kept);
    m_nCurrentStrip = -1;
    m_nScrollY = 0;
    if (m_strip.empty()) {
        m_nViewerState = kIdle;  // nothing to move back
        return;
    }
    // The items glide back into the grid; the last step restores the mode.
    m_nViewMode = kViewerMode;
    m_nViewerState = kLeaving;
    m_bDirty = 1;
}
