// uishot --photos FOLDER: a picture view beside a photo list of a folder of
// pictures made here, with a breadcrumb bar above the list, written once per
// view mode of the list (photos-mode-N.png), for a person to look at.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "imagecore/ImageFile.h"
#include "imagecore/PixelRecords.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/controls/Breadcrumb.h"
#include "ui/controls/Tree.h"
#include "ui/photos/PhotoList.h"
#include "ui/photos/PicView.h"
#include "ui/resources/UIResources.h"

namespace {

// Draws sample pictures into a folder, shows them in a picture view, a breadcrumb bar and a photo
// list on one page, and saves the window once for each view mode of the list. The page only paints
// the flat background; the three controls are its children. The caller supplies the window and two
// callbacks, one that runs frames and one that saves the screen. All sprites live on the stack of
// the one entry function, so they are detached before it returns.
class CShotPage : public CMessageSprite {
public:
    CShotPage() { m_nFlags = SF_INPUT; }
    bool Draw(uint32_t) override {
        if (!m_bDirty.load() || !m_backBuffer.HasPixels())
            return false;
        std::fill_n(m_backBuffer.Row32(0), size_t(m_backBuffer.width) * m_backBuffer.height, SkinGrey(40));
        MarkAllDirty();
        return true;
    }
};

// A sky-and-hills picture with a sun, so zoom and navigator are easy to read.
bool MakeLandscape(Bitmap32* p, uint32_t w, uint32_t h, uint32_t tint) {
    // Fills the bitmap with bytes in the order blue, green, red, alpha. The tint shifts the hills
    // and the colours and must stay at 5 or less: 90 + 5 * 30 = 240 still fits a byte, 6 would
    // give 270.
    if (!p->Create(w, h))
        return false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* d = p->pixels + (size_t(y) * w + x) * 4;
            // The horizon swings between 0.48 and 0.72 of the height, with the tint as its phase,
            // so pictures with different tints have different hills.
            const double hill = 0.6 * h + 0.12 * h * __builtin_sin(x * 6.0 / w + tint);
            const double dx = double(x) - 0.72 * w, dy = double(y) - 0.25 * h;
            // The sun is tested first so that it lies over the sky. Its radius is the root of
            // 0.006, about 0.077 of the width: 124 pixels in the 1600 wide picture.
            if (dx * dx + dy * dy < 0.006 * w * w) {
                d[0] = 60, d[1] = 210, d[2] = 250;
            } else if (y < hill) {
                d[0] = uint8_t(250 - 120 * y / h), d[1] = uint8_t(170 + 40 * y / h), d[2] = uint8_t(90 + tint * 30);
            } else {
                d[0] = uint8_t(40 + tint * 20), d[1] = uint8_t(120 + 60 * (h - y) / h), d[2] = uint8_t(50 + (x * 40) / w);
            }
            d[3] = 255;
        }
    return true;
}

// Gives false when the bitmap cannot be made or the file cannot be written.
bool WritePhoto(const std::string& path, uint32_t w, uint32_t h, uint32_t tint) {
    OwnedBitmap32 p;
    return MakeLandscape(&p, w, h, tint) && SaveJpeg(nullptr, plat::FromUtf8(path).c_str(), &p, 85);
}

}  // namespace

int ShotPhotoViews(CRenderWindow& window, const std::function<void(int)>& pump,
                   const std::function<bool(const std::string&)>& saveWindow, const std::string& folder) {
    const std::string pics = folder + "/pictures";
    // The results of mkdir are not looked at, so a second run into the same folder goes on with
    // the folders that exist.
    mkdir(pics.c_str(), 0755);
    mkdir((pics + "/Holiday 2025").c_str(), 0755);
    mkdir((pics + "/archive.old").c_str(), 0755);
    for (uint32_t i = 0; i < 4; ++i)
        WritePhoto(pics + "/Holiday 2025/beach-" + std::to_string(i) + ".jpg", 320 - i * 40, 200 + i * 30, i);
    const char* names[] = {"sunset.jpg", "A very long name for a picture of the harbour.jpg", "portrait.jpg",
                           "wide.jpg", "garden.jpg", "snow.jpg", "market.jpg", "bridge.jpg"};
    // Mixes shapes on purpose: the third picture is 300 x 480, the fourth 900 x 300 and the others
    // 480 x 300.
    for (uint32_t i = 0; i < std::size(names); ++i)
        WritePhoto(pics + "/" + names[i], i == 2 ? 300 : i == 3 ? 900 : 480, i == 2 ? 480 : 300, i % 5);

    const plat::Point size = window.LogicalSize();
    CShotPage page;
    page.Create(nullptr, &window, 10, plat::Rect{8, 40, size.x - 8, size.y - 8}, 1);
    window.AddTopLevelSprite(&page);
    const int32_t pw = page.Width(), ph = page.Height();

    OwnedBitmap32 picture;
    MakeLandscape(&picture, 1600, 1000, 2);
    CSPicView view;
    view.Create(&page, nullptr, 20, plat::Rect{10, 10, pw / 2 - 10, ph - 10}, 0);
    page.AddChild(&view);
    view.SetRect(10, 10, pw / 2 - 20, ph - 20);
    view.SetImage(&picture, u"landscape.jpg");
    view.SetZoom(1);

    // The nodes are made before the bar that points at them, so the root outlives the bar when the
    // function returns.
    auto root = std::make_unique<CTreeNode>();
    root->SetText(u"home");
    auto* user = new CTreeNode;
    user->SetText(u"ann");
    root->AppendChild(user);
    auto* pictures = new CTreeNode;
    pictures->SetText(u"Pictures");
    user->AppendChild(pictures);
    CSTreeTag tag;
    tag.Create(&page, nullptr, 21, plat::Rect{pw / 2 + 10, 10, pw - 10, 30}, 0);
    page.AddChild(&tag);
    tag.SetRect(pw / 2 + 10, 10, pw / 2 - 20, 20);
    tag.SetCurrentNode(pictures);

    CSPhotoList list;
    list.Create(&page, nullptr, 22, plat::Rect{pw / 2 + 10, 40, pw - 10, ph - 10}, 0);
    page.AddChild(&list);
    // SetRect takes a position and a size, whereas the rectangle given to Create holds the four
    // edges.
    list.SetRect(pw / 2 + 10, 40, pw / 2 - 20, ph - 50);
    list.AddPhotoItem(CPhotoItem::kFolderType, plat::FromUtf8(pics + "/..").c_str());
    list.AddPhotoItem(CPhotoItem::kFolderType, plat::FromUtf8(pics + "/Holiday 2025").c_str());
    list.AddPhotoItem(CPhotoItem::kFolderType, plat::FromUtf8(pics + "/archive.old").c_str());
    for (const char* name : names)
        list.AddPhotoItem(IMAGE_FILE_JPEG, plat::FromUtf8(pics + "/" + name).c_str());
    // Must come before the selections, which go by index and would otherwise mark other items.
    list.Sort();
    list.SelectItem(4, CListSprite::kSelectSingle);
    list.SelectItem(6, CListSprite::kSelectToggle);

    int result = 0;
    for (int32_t mode = 1; mode <= 4; ++mode) {
        list.SetViewMode(mode);
        list.Relayout(true);
        // Set by hand because no mouse takes part, and after the new layout of this mode.
        list.m_nHovered = 5;
        // With the caller's pause of 30 ms per frame, 40 frames give the list at least 1.2 seconds
        // before the shot.
        pump(40);
        const std::string path = folder + "/photos-mode-" + std::to_string(mode) + ".png";
        if (!saveWindow(path)) {
            std::fprintf(stderr, "uishot: %s could not be written\n", path.c_str());
            // Leaves the loop instead of the function, so that the sprites below are still
            // detached.
            result = 1;
            break;
        }
        std::printf("uishot: %s written\n", path.c_str());
    }
    page.Detach();
    view.Detach();
    tag.Detach();
    list.Detach();
    page.Release(0);
    return result;
}
