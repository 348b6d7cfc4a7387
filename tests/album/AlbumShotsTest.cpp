// Pictures of the album page and of its preview, composed on the headless
// window, for a person to look at; written only when ORBISCA_WRITE_SHOTS
// names a folder:
//   ORBISCA_WRITE_SHOTS=/tmp/shots build/plain/test_album --gtest_filter='AlbumShots.*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "album/AlbumPage.h"
#include "album/CatalogDlg.h"
#include "album/ExifDlg.h"
#include "album/PhotoTags.h"
#include "album/SearchCriteria.h"
#include "ui/controls/FlatSimpleList.h"
#include "album/RenameDlg.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/OwnedString.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/TempFolder.h"
#include "ui/AnimationSetting.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Composes album scenes on the fixture's window and saves each one as a picture; the checks only
// guard the set-up. A test first calls ShowAlbum, which writes three generated photos into a
// temporary folder and points a page at it. It then drives the list, the preview or a dialog
// directly, calling Save whenever the scene is ready. An empty `out` marks a skipped test, and
// both SetUp and TearDown depend on it.
class AlbumShots : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        out = ShotsFolder();
        // The skip returns before the base SetUp, so nothing has been built or redirected yet at
        // this point.
        if (out.empty())
            GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        // The old path is kept before the switch to a file in the temporary folder, so that what
        // the page stores stays out of the user's own settings.
        savedSettings = plat::UserSettings().Path();
        plat::UserSettings().SetPath(plat::FromUtf8(settings.Path() + "/user.conf"));
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skip in SetUp; without this return it would undo
        // a set-up that never ran.
        if (out.empty())
            return;
        // Null when ShowAlbum was not reached or failed early. The page leaves its parent here,
        // before the base TearDown takes the fixture apart.
        if (album) {
            album->Detach();
            album->Release(0);
            album.reset();
        }
        plat::UserSettings().SetPath(savedSettings);
        SetAnimationSetting(1);
        ControlsFixture::TearDown();
    }
    // A sky, a sun and a hill.
    void WritePhoto(const std::string& name, double sunX) {
        OwnedBitmap32 image;
        ASSERT_TRUE(image.Create(900, 600));
        for (uint32_t y = 0; y < 600; ++y)
            for (uint32_t x = 0; x < 900; ++x) {
                // Four bytes a pixel and no padding between rows: x 10, y 2 starts at byte (2 *
                // 900 + 10) * 4 = 7240.
                uint8_t* p = image.pixels + (size_t(y) * 900 + x) * 4;
                const bool sun = std::hypot(double(x) - sunX, double(y) - 180) < 70;
                // Rows count downwards, so the hill's edge waves between rows 360 and 480. The
                // sun, centred on row 180 with radius 70, ends above row 250 and never meets it.
                const bool hill = y > 420 + 60 * std::sin(x / 120.0);
                // Blue, green, red, then alpha. The sky's blue falls from 230 at the top to 110 at
                // row 480, so the subtraction stays well within a byte.
                p[0] = uint8_t(hill ? 20 : sun ? 40 : 230 - y / 4);
                p[1] = uint8_t(hill ? 120 : sun ? 200 : 160 - y / 8);
                p[2] = uint8_t(hill ? 30 : sun ? 250 : 60 + y / 10);
                p[3] = 255;
            }
        ASSERT_TRUE(image.SaveFile(plat::FromUtf8(photos / name).c_str(), false));
    }
    // Three photos, the evening one of the type given, shown on an album page.
    void ShowAlbum(const std::string& eveningType) {
        // The photos must exist before GoToPath below reads the folder. A failed assertion in this
        // helper ends only the helper, not the test that called it.
        WritePhoto("morning.png", 250);
        WritePhoto("noon.png", 450);
        WritePhoto("evening" + eveningType, 650);
        album = std::make_unique<CSAlbumPage>(u"Album");
        ASSERT_TRUE(album->Create(page.get(), nullptr, 7, plat::Rect{0, 0, 1000, 660}, 1));
        page->AddChild(album.get());
        album->SetRect(0, 0, 1000, 660);
        album->m_list.m_bAnimatePositions = 0;
        ASSERT_TRUE(album->m_folderPage.InitFolderTree());
        ASSERT_TRUE(album->m_folderPage.GoToPath(plat::FromUtf8(photos.Path() + "/")));
        driver->Frame();
    }
    // As large as the album page, 1000 by 660, but starting 40 pixels further down.
    void Save(const std::string& name) { SaveShot(plat::Rect{0, 40, 1000, 700}, name); }

    std::string out;
    TempFolder settings, photos;
    std::u16string savedSettings;
    std::unique_ptr<CSAlbumPage> album;
};

TEST_F(AlbumShots, PageAndPreview) {
    ShowAlbum(".png");
    Save("album-page.png");

    CPhotoItem* item = album->m_list.PhotoItem(album->m_list.ItemCount() - 1);
    ASSERT_NE(item, nullptr);
    album->OpenItem(album->m_list.ItemCount() - 1, item);
    Save("album-preview.png");
    // The anchor is in the photo's own pixels: 450, 300 is the middle of the 900 by 600 photo, so
    // both steps keep the view centred.
    album->m_preview.ZoomStep(true, plat::Point{450, 300});
    album->m_preview.ZoomStep(true, plat::Point{450, 300});
    Save("album-preview-zoomed.png");
}

// The grid's context menu, the viewer, and the EXIF and rename dialogs.
TEST_F(AlbumShots, GridMenuViewerAndDialogs) {
    ShowAlbum(".jpg");
    CSAlbumPhotoList& list = album->m_list;
    Save("album-grid.png");
    const CListItem* first = list.Item(list.ItemCount() - 1);
    // The handler is called directly, with a point 50 pixels in from the item's corner, so the
    // item must already have its place in the grid.
    list.OnRButtonDown(plat::Point{first->m_nX + 50, first->m_nY + 50}, 0);
    Save("album-grid-menu.png");
    // The menu is taken off the modal stack, or it would still be open when the viewer is entered.
    window->PopModal(window->TopModal());

    ASSERT_TRUE(list.EnterViewer(list.ItemCount() - 1));
    // At most 40 frames, 40 apart, from 2000 to 3560, so a viewer that never settles cannot hang
    // the test. The closing loop starts at 4000, which keeps the time running forwards.
    for (int i = 0; i < 40 && list.m_nViewerState != CSAlbumPhotoList::kIdle; ++i)
        Frame(2000 + 40 * i);
    Save("album-viewer.png");
    list.CloseViewer();
    for (int i = 0; i < 40 && list.m_nViewMode == CSAlbumPhotoList::kViewerMode; ++i)
        Frame(4000 + 40 * i);

    CExifData exif;
    InitExifData(&exif);
    const std::u16string path = plat::FromUtf8(photos / "evening.jpg");
    ASSERT_TRUE(ReadExif(&exif, path.c_str()));
    SetOwnedString(&exif.make, u"Kestrel Optics");
    // Fractions as numerator and denominator: 56/10 is f/5.6, 10/2500 is 1/250 s, and the latitude
    // below is 35 degrees 30 minutes north.
    exif.fNumber = {56, 10};
    exif.exposureTime = {10, 2500};
    exif.isoSpeed = 200;
    exif.latitudeRef = 'N';
    exif.latitude[0] = {35, 1};
    exif.latitude[1] = {30, 1};
    exif.latitude[2] = {0, 1};
    {
        CExifDlg dialog;
        // The dialog keeps plain pointers to `exif` and `path`, so both must outlive it; the inner
        // block ends before ReleaseExifData runs.
        dialog.m_pExif = &exif;
        dialog.m_pPath = path.c_str();
        plat::Rect rect{};
        ASSERT_EQ(dialog.CreateFromTemplate(CExifDlg::kTemplate, rect), 1);
        driver->RunModal(dialog, {[&] { Save("exif-dialog.png"); },
                                  [&] {
                                      // OnOK leaves the dialog open here: a second picture
                                      // follows, and EndDialog is what ends the modal run.
                                      dialog.OnOK();
                                      Save("exif-dialog-edit.png");
                                      dialog.EndDialog(2);
                                  }});
        dialog.Detach();
    }
    ReleaseExifData(&exif);
    for (const bool several : {false, true}) {
        CRenameDlg dialog;
        for (const char* name : {"evening.jpg", "noon.png"}) {
            RenameEntry e;
            plat::StrCopy(e.path, std::size(e.path), plat::FromUtf8(photos / name));
            dialog.m_entries.push_back(e);
            // One pass leaves a single entry, the other adds both, which gives the dialog's two
            // forms.
            if (!several)
                break;
        }
        plat::Rect rect{};
        ASSERT_EQ(dialog.CreateFromTemplate(CRenameDlg::kTemplate, rect), 1);
        driver->RunModal(dialog, {[&] {
            Save(several ? "rename-several.png" : "rename-one.png");
            dialog.EndDialog(2);
        }});
        dialog.Detach();
    }
}

// The tag dialog with known and photo tags, and the catalog dialog with its
// EXIF group open.
TEST_F(AlbumShots, TagAndCatalogDialogs) {
    ShowAlbum(".jpg");
    const std::u16string path = plat::FromUtf8(photos / "evening.jpg");
    CExifData exif;
    InitExifData(&exif);
    ASSERT_TRUE(ReadExif(&exif, path.c_str()));
    SetOwnedString(&exif.photoTags, u"sunset beach holiday");
    // The tags go into the file itself, because the dialog below is given only the path and the
    // tree of known tags.
    ASSERT_TRUE(WriteExif(path.c_str(), &exif, EXIF_WRITE_IN_PLACE));
    ReleaseExifData(&exif);
    CTreeNode tagRoot;
    for (const char16_t* word : {u"harbour", u"mountains", u"family", u"beach", u"a-very-long-tag-from-elsewhere-in-the-index"}) {
        // "beach" is also among the photo's own tags, so one word is both known and already set.
        auto* node = new CSearchNode;
        node->SetText(word);
        tagRoot.AppendChild(node);
    }
    {
        CAddTagDlg dialog(path, &tagRoot);
        plat::Rect rect{};
        ASSERT_EQ(dialog.CreateFromTemplate(CAddTagDlg::kTemplate, rect), 1);
        driver->RunModal(dialog, {[&] {
                                      dialog.m_pKnownList->SelectRow(1, false, false);
                                      dialog.UpdateTagButtons();
                                  },
                                  [&] {
                                      Save("tag-dialog.png");
                                      dialog.EndDialog(2);
                                  }});
        dialog.Detach();
    }
    // Cleared only after the dialog's block, since the dialog was given a pointer to this tree.
    tagRoot.ClearRecursive();

    SearchCriteria criteria{};
    criteria.slots[7] = CriteriaSlot{kCriteriaEqual, 1, 0, {}};
    criteria.slots[14] = CriteriaSlot{kCriteriaRange, 2, 8, {}};
    criteria.slots[16] = CriteriaSlot{kCriteriaRange, 10, 166, {}};
    // Dates are numbers of the form year, month, day, so the end is simply 20150331 + 1 and need
    // not be a real date.
    criteria.slots[8] = CriteriaSlot{kCriteriaDateRange, 20150301, 20150332, {}};  // March, the 31st included
    plat::StrCopy(criteria.tagWords, 256, u"beach sea");
    for (const bool exifOpen : {false, true}) {
        CAddCatalogDlg dialog;
        plat::Rect rect{};
        ASSERT_EQ(dialog.CreateFromTemplate(CAddCatalogDlg::kTemplate, rect), 1);
        dialog.m_criteria = criteria;
        dialog.m_name = u"Spring at the sea";
        driver->RunModal(dialog, {[&] {
                                      if (exifOpen) {
                                          // Changing the flags alone does not alter the rows
                                          // already built; RebuildRows applies them before the
                                          // next step takes the picture.
                                          dialog.m_pBasic->expanded = 0;
                                          dialog.m_pExif->expanded = 1;
                                          dialog.m_list.RebuildRows();
                                      }
                                  },
                                  [&] {
                                      Save(exifOpen ? "catalog-dialog-exif.png" : "catalog-dialog.png");
                                      dialog.EndDialog(2);
                                  }});
        dialog.Detach();
    }
}

}  // namespace
