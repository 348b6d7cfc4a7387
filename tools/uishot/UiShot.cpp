// Opens the program's window on SDL with the frame and a page of the basic
// controls above a tab frame whose page holds a panel, a tool bar, vertical
// frames and two scroll bars, renders a few frames and writes what the screen
// shows as a PNG, for a person to look at. Usage: uishot OUTPUT.png
// With --dialogs it writes one PNG of each dialog template laid out by us
// instead, built from the program folder's dialogs/: uishot --dialogs FOLDER
// With --photos it writes the picture view and the photo list in each of its
// view modes (tools/uishot/PhotoShots.cpp): uishot --photos FOLDER
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <mutex>

#include "imagecore/PixelRecords.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/AnimationSetting.h"
#include "ui/DialogSprite.h"
#include "ui/RenderWindow.h"
#include "ui/controls/Button.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/Edit.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Panel.h"
#include "ui/controls/Progress.h"
#include "ui/controls/PropertyList.h"
#include "ui/controls/RadioButton.h"
#include "ui/controls/ScrollBar.h"
#include "ui/controls/Slider.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/TabFrame.h"
#include "ui/controls/ToolBar.h"
#include "ui/controls/Tree.h"
#include "ui/controls/VerticalFrames.h"
#include "ui/resources/UIResources.h"
#if UISHOT_ALBUM
#include "album/Favourites.h"
#include "album/SearchScopeDlg.h"
#include "platform/Folders.h"
#include "shell/AppData.h"
#endif
#if UISHOT_SHELL
#include "shell/AboutBox.h"
#include "shell/MessageDlg.h"
#include "shell/PictureDemo.h"
#include "shell/SettingsDialog.h"
#include "shell/UpdateDialog.h"
#endif

// Builds the program's real window and fills it with sample content, then reads the pixels back
// from the screen into PNG files. main parses the mode, opens the window and defines the frame
// pump; then it hands over to the dialog shots or the photo shots, or lays out the page of
// controls itself. With the render thread off, a change shows only after pump has run some frames,
// so each shot is preceded by a pump. Sprites must be gone before the render window, and that
// before the platform window.
int ShotPhotoViews(CRenderWindow& window, const std::function<void(int)>& pump,
                   const std::function<bool(const std::string&)>& saveWindow, const std::string& folder);

namespace {

// The page behind the controls: one flat colour.
class CPage : public CMessageSprite {
public:
    CPage() { m_nFlags = SF_INPUT; }
    bool Draw(uint32_t) override {
        // Paints only when something has changed and the buffer exists; false tells that nothing
        // was drawn.
        if (!m_bDirty.load() || !m_backBuffer.HasPixels())
            return false;
        const uint32_t colour = SkinGrey(40);
        // Treats the buffer as one run of pixels from row 0, so it counts on rows without gaps
        // between them.
        const size_t n = size_t(m_backBuffer.width) * m_backBuffer.height;
        uint32_t* p = m_backBuffer.Row32(0);
        for (size_t i = 0; i < n; ++i)
            p[i] = colour;
        MarkAllDirty();
        return true;
    }
};

// A new sprite kept alive by the list until the end.
template <typename T>
T* Keep(std::vector<std::unique_ptr<CSprite>>& keep) {
    // The list holds pointers, so the sprite stays where it is when the list grows and the
    // returned pointer remains valid until the list is cleared.
    keep.push_back(std::make_unique<T>());
    return static_cast<T*>(keep.back().get());
}

// Copies the window's client rectangle (device pixels) from the screen.
bool SaveScreenArea(plat::CWindow& wnd, plat::Rect area, const std::string& path) {
    OwnedBitmap32 shot;
    // The size is checked before the casts, as a negative width would turn into a huge unsigned
    // one.
    if (area.Width() <= 0 || area.Height() <= 0 || !shot.Create(uint32_t(area.Width()), uint32_t(area.Height())))
        return false;
    for (int32_t y = 0; y < area.Height(); ++y) {
        uint32_t* row = shot.Row32(uint32_t(y));
        for (int32_t x = 0; x < area.Width(); ++x) {
            // Starts at 0, so a read that leaves the pixel untouched gives black.
            uint32_t pixel = 0;
            wnd.ReadScreenPixel(area.left + x, area.top + y, pixel);
            // Forces full opacity, so that the PNG does not depend on what the screen read puts in
            // the top byte.
            row[x] = pixel | 0xFF000000u;
        }
    }
    return shot.SaveFile(plat::FromUtf8(path).c_str(), false);
}

// Shows a built dialog alone over the page and writes what the screen shows.
int ShotDialog(plat::CWindow& wnd, CRenderWindow& window, const std::function<void(int)>& pump,
               CDialogSprite& dialog, const std::string& path) {
    // Full opacity is set directly, so that the shot does not show a dialog that is only partly
    // faded in.
    dialog.m_nAlpha = 255;
    dialog.SetVisible(true);
    pump(6);
    const double scale = window.ScaleFactor();
    // Read after the frames have run, so that it is the place where the dialog stands at the
    // moment of the shot.
    const plat::Rect rect = dialog.m_rect;
    // Sprites are placed in logical units and the screen is read in device pixels. At a scale of
    // 1.5 an edge at 101 becomes 151.5 and is cut to 151.
    const plat::Rect area{int32_t(rect.left * scale), int32_t(rect.top * scale), int32_t(rect.right * scale),
                          int32_t(rect.bottom * scale)};
    if (!SaveScreenArea(wnd, area, path)) {
        std::fprintf(stderr, "uishot: %s could not be written\n", path.c_str());
        return 1;
    }
    std::printf("uishot: %s written\n", path.c_str());
    // Taken off the window, with two more frames, so that this dialog does not show in the next
    // shot.
    dialog.Detach();
    pump(2);
    return 0;
}

// Each new layout shown alone over the page, as its dialog first appears.
int ShotDialogs(plat::CWindow& wnd, CRenderWindow& window, const std::function<void(int)>& pump,
                const std::string& folder) {
    for (int32_t id : {131, 134, 135, 139, 142, 160, 183, 211}) {
        // A fresh dialog for each template; it goes out of scope only after ShotDialog has
        // detached it.
        CDialogSprite dialog;
        plat::Rect rect{};
        // The first template that cannot be built ends the whole run, so the folder may then hold
        // only the shots made before it.
        if (!dialog.CreateFromTemplate(id, rect)) {
            std::fprintf(stderr, "uishot: dialog %d: %s\n", id, plat::ToUtf8(dialog.LastError()).c_str());
            return 1;
        }
        if (ShotDialog(wnd, window, pump, dialog, folder + "/dialog-" + std::to_string(id) + ".png"))
            return 1;
    }
#if UISHOT_SHELL
    // The message boxes and the text question, laid out as they open.
    const struct {
        const char* name;
        // A doubled backslash in these texts puts a backslash and an "n" into the string, not a
        // line break.
        const char16_t* text;
        int32_t icon, buttons;
    } boxes[] = {
        {"messagebox-info", u"The picture was saved.", MB_ICON_INFORMATION, MB_BUTTONS_OK},
        {"messagebox-question", u"The file \"holiday.jpg\" already exists. Do you want to replace it?",
         MB_ICON_QUESTION, MB_BUTTONS_YESNOCANCEL},
        {"messagebox-long", u"The picture could not be read.\\nThe file may be damaged, or its format is one this "
                            u"program does not know.\\nTry another file.\\nThe folder may also have been removed.",
         MB_ICON_ERROR, MB_BUTTONS_YESNO},
    };
    for (const auto& b : boxes) {
        CSMessageDlg box;
        // Init has to come first, since it supplies the text, icon and buttons; the short circuit
        // skips OnInitDialog when it fails.
        if (!box.Init(b.text, b.icon, b.buttons) || !box.OnInitDialog()) {
            std::fprintf(stderr, "uishot: the message box could not be built\n");
            return 1;
        }
        if (ShotDialog(wnd, window, pump, box, folder + "/" + b.name + ".png"))
            return 1;
    }
    CSStringDialog question;
    if (!question.Init(u"Favourite", u"Type a name for the favourite folder:", u"Holidays 2026", 30) ||
        !question.OnInitDialog()) {
        std::fprintf(stderr, "uishot: the text question could not be built\n");
        return 1;
    }
    // Called by hand, because ShotDialog only sets the dialog visible and does not make this call
    // itself.
    question.OnShow();
    if (ShotDialog(wnd, window, pump, question, folder + "/inputstring.png"))
        return 1;

    // The about box, then the settings, the picture demo (with a made-up
    // picture) and the update dialog (which never shows in the program).
    {
        // A plain top-level sprite rather than a template dialog, so it is added to the window
        // here and the steps of ShotDialog are repeated for it.
        CAboutSprite about;
        if (!about.Create(nullptr, &window, CAboutSprite::kId, plat::Rect{0, 0, 100, 100}, CAboutSprite::kLayer)) {
            std::fprintf(stderr, "uishot: the about box could not be made\n");
            return 1;
        }
        window.AddTopLevelSprite(&about);
        pump(6);
        const double scale = window.ScaleFactor();
        // The 100 x 100 rectangle given to Create is not used for the shot; the sprite's own
        // rectangle is read once six frames have run.
        const plat::Rect r = about.m_rect;
        const std::string path = folder + "/about.png";
        if (!SaveScreenArea(wnd, plat::Rect{int32_t(r.left * scale), int32_t(r.top * scale),
                                            int32_t(r.right * scale), int32_t(r.bottom * scale)},
                            path)) {
            std::fprintf(stderr, "uishot: %s could not be written\n", path.c_str());
            return 1;
        }
        std::printf("uishot: %s written\n", path.c_str());
        about.Detach();
        pump(2);
    }
    // Kept in a variable of its own because the demo dialog below stores only a pointer to its
    // characters. It is declared before the dialog and so outlives it.
    const std::u16string picturePath = plat::FromUtf8(folder + "/demo-picture.png");
    {
        OwnedBitmap32 picture;
        if (!picture.Create(300, 200))
            return 1;
        // Red grows from left to right and green from top to bottom. Dividing by 299 and 199 makes
        // the last column and row reach exactly 255, so no channel spills into its neighbour.
        for (uint32_t y = 0; y < 200; ++y)
            for (uint32_t x = 0; x < 300; ++x)
                picture.Row32(y)[x] = 0xFF000000u | ((x * 255 / 299) << 16) | ((y * 255 / 199) << 8) | 0x60;
        if (!picture.SaveFile(picturePath.c_str(), false))
            return 1;
    }
    CSettingsDlg settings;
    CPicDemoDlg demo;
    // The path and the caption are set before the dialog is built and initialised in the loop
    // below.
    demo.m_pszPath = picturePath.c_str();
    demo.m_pszCaption = u"A picture with its caption";
    CUpdateDlg update;
    const struct {
        CDialogSprite* dialog;
        int32_t id;
        const char* name;
    } shots[] = {{&settings, CSettingsDlg::kTemplate, "settings"},
                 {&demo, CPicDemoDlg::kTemplate, "picture-demo"},
                 {&update, CUpdateDlg::kTemplate, "update"}};
    // The dialogs are built one at a time, so each shot is taken and its dialog detached before
    // the next one is created.
    for (const auto& shot : shots) {
        plat::Rect rect{};
        if (!shot.dialog->CreateFromTemplate(shot.id, rect)) {
            std::fprintf(stderr, "uishot: dialog %d: %s\n", shot.id, plat::ToUtf8(shot.dialog->LastError()).c_str());
            return 1;
        }
        // The update dialog refuses its initialisation: it is shown as laid out.
        if (shot.dialog != &update && !shot.dialog->OnInitDialog()) {
            std::fprintf(stderr, "uishot: dialog %d refused to open\n", shot.id);
            return 1;
        }
        if (ShotDialog(wnd, window, pump, *shot.dialog, folder + "/" + shot.name + ".png"))
            return 1;
    }
#endif
#if UISHOT_ALBUM
    // The favourites manager with two favourites, and the search scope over
    // the mounts of this machine with the home folder checked.
    {
        // The sample entries go into the program's shared data, which must be filled before the
        // two dialogs are initialised further down.
        const std::u16string home = plat::HomeFolder() + u"/";
        FavouriteEntry fav{};
        plat::StrCopy(fav.name, std::size(fav.name), u"Holidays 2026");
        plat::StrCopy(fav.path, std::size(fav.path), home);
        // Both entries start as copies of the same favourite; the next line renames the second, so
        // they differ in name but share the path.
        AppData().favourites = {fav, fav};
        plat::StrCopy(AppData().favourites[1].name, std::size(fav.name), u"Family");
        ScopeFolder scope{};
        plat::StrCopy(scope.path, std::size(scope.path), home);
        AppData().scopeFolders = {scope};
        CFavManageDlg favourites;
        CSearchScopeDlg searchScope;
        const struct {
            CDialogSprite* dialog;
            int32_t id;
            const char* name;
        } albumShots[] = {{&favourites, CFavManageDlg::kTemplateId, "favourites"},
                          {&searchScope, CSearchScopeDlg::kTemplateId, "search-scope"}};
        for (const auto& shot : albumShots) {
            plat::Rect rect{};
            // OnInitDialog runs only on a dialog whose template was built.
            if (!shot.dialog->CreateFromTemplate(shot.id, rect) || !shot.dialog->OnInitDialog()) {
                std::fprintf(stderr, "uishot: dialog %d could not be built\n", shot.id);
                return 1;
            }
            if (ShotDialog(wnd, window, pump, *shot.dialog, folder + "/" + shot.name + ".png"))
                return 1;
        }
    }
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The mode words count only together with a folder, that is with exactly two arguments.
    const bool dialogs = argc == 3 && std::strcmp(argv[1], "--dialogs") == 0;
    const bool photos = argc == 3 && std::strcmp(argv[1], "--photos") == 0;
    if (argc != 2 && !dialogs && !photos) {
        std::fprintf(stderr, "usage: uishot OUTPUT.png | uishot --dialogs FOLDER | uishot --photos FOLDER\n");
        return 2;
    }
    std::unique_ptr<plat::CWindow> wnd = plat::CreateSdlWindow();
    if (!wnd) {
        std::fprintf(stderr, "uishot: no SDL window\n");
        return 1;
    }
    // Declared after the platform window it draws on, so an early return destroys it first; the
    // normal paths do the same with reset.
    auto window = std::make_unique<CRenderWindow>();
    // Switched off before the window is created. From here on frames are drawn on this thread by
    // pump, which keeps the shots in step with the changes made to the controls.
    window->SetRenderThreadEnabled(false);
    if (!window->Create(wnd.get(), CRenderWindow::DefaultWindowOptions())) {
        std::fprintf(stderr, "uishot: the window could not be created\n");
        return 1;
    }
    window->SetReady(true);
    // One round handles all waiting messages, draws a frame and pauses for 30 ms. The pause gives
    // the window system time as well: pump(15) takes at least 450 ms.
    auto pump = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            plat::Message m;
            while (wnd->PeekMessage(m))
                wnd->DispatchMessage(m);
            window->RenderFrame(wnd->Now());
            wnd->Sleep(30);
        }
    };
    // Without a window manager the maximising is emulated a moment later.
    pump(15);
    // Some bare X servers keep the restored size although the window reports maximised.
    const plat::Rect work = wnd->GetWorkArea();
    const plat::Point restored = wnd->ClientSize();
    // Moves the window when either side falls short of the work area, so that the page gets the
    // room its fixed positions need.
    if (work.Width() > restored.x || work.Height() > restored.y)
        wnd->MoveWindow(work.left, work.top, work.Width(), work.Height());
    pump(3);
    // Taken after the move and the extra frames, because the page and the tab frame are sized from
    // it.
    const plat::Point size = window->LogicalSize();
    if (dialogs) {
        // Without animation a dialog reaches its final look within the few frames that ShotDialog
        // runs.
        SetAnimationSetting(0);
        const int result = ShotDialogs(*wnd, *window, pump, argv[2]);
        window.reset();
        return result;
    }
    if (photos) {
        // The photo shots save the whole client area, measured in device pixels, and not just the
        // page.
        const plat::Point client = wnd->ClientSize();
        const int result = ShotPhotoViews(*window, pump, [&](const std::string& path) {
            return SaveScreenArea(*wnd, plat::Rect{0, 0, client.x, client.y}, path);
        }, argv[2]);
        window.reset();
        return result;
    }

    // Declared after the window, so that on an early return the controls are destroyed before the
    // window that shows them.
    std::vector<std::unique_ptr<CSprite>> keep;
    auto* page = Keep<CPage>(keep);
    page->Create(nullptr, window.get(), 10, plat::Rect{8, 40, size.x - 8, size.y - 8}, 1);
    window->AddTopLevelSprite(page);

    const int32_t left = 32;
    int32_t y = 32;
    struct ShownButton {
        const char16_t* caption;
        const char16_t* picture;
        int32_t width;
        // Four independent states, in this order in the table: acts as a toggle, is held down, is
        // disabled, carries the drop mark.
        bool toggle, down, disabled, mark;
    };
    const ShownButton buttons[] = {
        {u"Open", nullptr, 110, false, false, false, false},
        {u"Enlarge", nullptr, 110, false, false, false, false},
        {u"Save the enlarged picture as", nullptr, 130, false, false, false, false},
        {u"Toggle", nullptr, 110, true, true, false, false},
        {u"Disabled", nullptr, 110, false, false, true, false},
        {u"Options", nullptr, 130, false, false, false, true},
    };
    int32_t x = left;
    // Will point to a button whose caption did not fit, for the tooltip at the end; it stays null
    // when all captions fit.
    CSButton* cut = nullptr;
    for (size_t i = 0; i < std::size(buttons); ++i) {
        const ShownButton& b = buttons[i];
        auto* button = Keep<CSButton>(keep);
        if (b.mark)
            button->m_bDropMark = 1;
        if (!button->Create(page, nullptr, int32_t(100 + i), plat::Rect{x, y, x + b.width, y + 32}, 0, b.caption,
                            b.picture, 0)) {
            std::fprintf(stderr, "uishot: a button could not be created\n");
            return 1;
        }
        button->m_bToggleMode = b.toggle ? 1 : 0;
        button->m_bDown = b.down ? 1 : 0;
        // A held button gets the pressed level directly, so it is shown fully pressed without
        // waiting for a transition.
        button->m_nLevel = b.down ? CSButton::kPressedLevel : 0;
        button->m_bEnabled = b.disabled ? 0 : 1;
        page->AddChild(button);
        // A tip text is taken as the sign of a shortened caption. The last such button wins.
        if (button->TipText()[0])
            cut = button;
        // Leaves a gap of 12 after each button: the first four start at 32, 154, 276 and 418.
        x += b.width + 12;
    }

    y += 64;
    const struct {
        const char16_t* text;
        bool radio, checked, disabled;
    } checks[] = {
        {u"Keep the original picture", false, true, false},
        {u"Sharpen after enlarging", false, false, false},
        {u"Print the picture (no printer)", false, true, true},
        {u"Fit to the page", true, true, false},
        {u"Keep the size", true, false, false},
        {u"Custom size (locked)", true, false, true},
    };
    for (size_t i = 0; i < std::size(checks); ++i) {
        // The cast gives both branches the same pointer type; a radio button is a kind of check
        // box here, so the code below treats them alike.
        CSCheckBox* box = checks[i].radio ? static_cast<CSCheckBox*>(Keep<CSRatioButton>(keep))
                                          : Keep<CSCheckBox>(keep);
        // Fills columns of three, which puts the check boxes on the left and the radio buttons on
        // the right. Item 4 gets column 1, row 1, and so stands at x = 332, y = 126.
        const int32_t column = int32_t(i / 3), row = int32_t(i % 3);
        const plat::Rect r{left + column * 300, y + row * 30, left + column * 300 + 280, y + row * 30 + 26};
        if (!box->Create(page, nullptr, int32_t(200 + i), r, 0, checks[i].text))
            return 1;
        box->m_nChecked = checks[i].checked ? 1 : 0;
        box->m_bEnabled = checks[i].disabled ? 0 : 1;
        page->AddChild(box);
    }

    y += 110;
    auto* separator = Keep<CSStaticText>(keep);
    // A static text without a text and only two units high serves as the dividing line.
    separator->Create(page, nullptr, 300, plat::Rect{left, y, left + 580, y + 2}, 0, nullptr);
    page->AddChild(separator);
    y += 16;
    auto* text = Keep<CSStaticText>(keep);
    text->Create(page, nullptr, 301, plat::Rect{left, y, left + 580, y + 60}, 0,
                 u"A static text wraps at the width of its control. It is drawn in the text grey and centred "
                 u"vertically in its rectangle.");
    page->AddChild(text);

    // The spinner at 42 per cent.
    auto* spinner = Keep<CSProgress>(keep);
    spinner->Create(page, nullptr, 400, plat::Rect{680, 32, 880, 232}, 0);
    page->AddChild(spinner);
    spinner->SetPercent(42);

    // A tab frame: its first page holds a panel, a tool bar, vertical frames and scroll bars.
    SetAnimationSetting(0);  // frames are rendered on this thread: a switch must not wait for them
    auto* tabs = Keep<CSTabFrame>(keep);
    // Below the row of the edit and the slider.
    const plat::Rect tabRect{left, y + 134, size.x - 8 - 40, size.y - 8 - 40 - 20};
    if (!tabs->Create(page, nullptr, 500, tabRect, 0))
        return 1;
    page->AddChild(tabs);
    // The same area once more, but as position and size instead of edges.
    tabs->SetRect(tabRect.left, tabRect.top, tabRect.right - tabRect.left, tabRect.bottom - tabRect.top);
    CSTabPage* shown = nullptr;
    for (const char16_t* title : {u"Controls", u"icon:[exif.png]Details", u"Print", u"A longer tab title",
                                  u"Batch conversion", u"Options"}) {
        auto* tab = Keep<CSTabPage>(keep);
        // The title buffer has a fixed size, so the copy is bounded by its length in units.
        CopyStringEllipsis(tab->m_szTitle, CSTabPage::kTitleUnits, title);
        // A negative result means that the page was not taken.
        if (tabs->AddPage(tab) < 0) {
            std::fprintf(stderr, "uishot: a tab page could not be created\n");
            return 1;
        }
        // Keeps the first page only; everything placed inside the tab frame below becomes a child
        // of it.
        shown = shown ? shown : tab;
    }
    auto* panel = Keep<CPanelSprite>(keep);
    if (!panel->Create(shown, nullptr, 510, plat::Rect{10, 10, 610, 60}, 0))
        return 1;
    shown->AddChild(panel);
    OwnedBitmap32 copyIcon;
    LoadSkinPicture(&copyIcon, u"exif.png");
    panel->AddItem(1, {0, 0, 60, 50}, PanelItem::kLabel, u"Panel", nullptr, nullptr);
    panel->AddItem(2, {60, 0, 180, 50}, PanelItem::kButton, u"Copy", u"Copy the picture", &copyIcon);
    panel->AddItem(3, {180, 0, 300, 50}, PanelItem::kToggle, u"Checked", nullptr, nullptr);
    panel->AddItem(4, {300, 0, 420, 50}, PanelItem::kButton, u"Disabled", nullptr, &copyIcon);
    panel->AddItem(5, {420, 0, 520, 50}, PanelItem::kButton, u"A caption that wraps", nullptr, nullptr);
    // Items are addressed by the number given to AddItem, not by their position: 3 is "Checked"
    // and 4 is "Disabled".
    panel->SetItemChecked(3, 1);
    panel->SetItemEnabled(4, 0);
    auto* tools = Keep<CSToolBar>(keep);
    // The items are added before Create, and the width is set from the bar's preferred length once
    // it exists. The 130 in the rectangle is only a first value.
    tools->AddItem(0, u"Zoom in", 0);
    tools->AddItem(1, u"Zoom out", 0);
    tools->AddItem(3, u"Real size", 1);
    tools->AddItem(4, u"Best fit", 0);
    if (!tools->Create(shown, plat::Rect{630, 20, 630 + 130, 44}))
        return 1;
    shown->AddChild(tools);
    tools->SetRect(630, 20, int32_t(tools->GetPreferredLength()), 24);
    auto* frames = Keep<CSVerticalFrames>(keep);
    // The height comes from the content area of the tab frame, which is known only after that
    // frame has been created and placed.
    if (!frames->Create(shown, nullptr, 520, plat::Rect{10, 80, 310, tabs->m_content.Height() - 10}, 0))
        return 1;
    shown->AddChild(frames);
    auto* sizeFrame = Keep<CSTabPage>(keep);
    CopyStringEllipsis(sizeFrame->m_szTitle, CSTabPage::kTitleUnits, u"Size (closed)");
    auto* optionFrame = Keep<CSTabPage>(keep);
    CopyStringEllipsis(optionFrame->m_szTitle, CSTabPage::kTitleUnits, u"Options (open)");
    frames->AddFrame(sizeFrame, 1, 120);
    frames->AddFrame(optionFrame, 5, 150);
    const int32_t contentW = tabs->m_content.Width(), contentH = tabs->m_content.Height();
    auto* vertical = Keep<CSScrollBar>(keep);
    // The bar is 17 wide and ends 10 short of the right edge of the content. The horizontal one
    // below stops at contentW - 37, which leaves a gap of 10 between the two.
    if (!vertical->Create(shown, nullptr, 530, plat::Rect{contentW - 27, 10, contentW - 10, contentH - 10}, 0))
        return 1;
    vertical->m_nMax = 1000;
    vertical->m_nPage = 200;
    vertical->m_nPos = 300;
    shown->AddChild(vertical);
    auto* horizontal = Keep<CSScrollBar>(keep);
    if (!horizontal->Create(shown, nullptr, 531, plat::Rect{330, contentH - 27, contentW - 37, contentH - 10}, 0))
        return 1;
    horizontal->m_nMax = 1000;
    horizontal->m_nPage = 100;
    horizontal->m_nPos = 600;
    horizontal->m_nPressedPart = 2;  // the lit arrow of a held button
    shown->AddChild(horizontal);

    // Right of the spinner: an edit with a selection, a slider and, later, an
    // open menu with a sub-menu.
    const int32_t column = 920;
    y = 40;
    auto* edit = Keep<CEditSprite>(keep);
    if (!edit->Create(page, nullptr, 540, plat::Rect{column, y, column + 300, y + 24}, 2, u"Gr\u00fc\u00dfe aus Z\u00fcrich"))
        return 1;
    page->AddChild(edit);
    // Puts the caret at 6 and then extends the selection to 9, which marks "aus": the five letters
    // of the first word and a blank come before it.
    edit->MoveCaret(6, false, true);
    edit->MoveCaret(9, true, false);
    window->SetFocusSprite(edit, false);
    auto* slider = Keep<CSliderSprite>(keep);
    if (!slider->Create(page, nullptr, 541, plat::Rect{column, y + 40, column + 300, y + 60}, 2))
        return 1;
    slider->m_nMax = 200;
    slider->m_nValue = 120;
    // The range and the value were written straight into the fields, so the label has to be
    // brought up to date by hand.
    slider->UpdateValueLabel();
    page->AddChild(slider);
    // Below them: a tree with an open branch, and a property list with an
    // item of each kind and a group.
    static CTreeNode treeRoot;
    const char16_t* folders[] = {u"Pictures", u"Holidays 2024", u"Family", u"A folder whose name is too long to show",
                                 u"Scans"};
    for (const char16_t* name : folders) {
        // The node is handed to the tree root and not deleted here. The root is static, so it
        // outlives the tree control, which goes when the list of kept sprites is cleared.
        auto* node = new CTreeNode;
        node->SetText(name);
        treeRoot.AppendChild(node);
    }
    for (const char16_t* name : {u"Coast", u"Mountains", u"City"}) {
        auto* node = new CTreeNode;
        node->SetText(name);
        // Index 1 is the second folder, "Holidays 2024", and index 2 below is "Family"; a change
        // in the order of the names moves the branches.
        treeRoot.children[1]->AppendChild(node);
    }
    treeRoot.children[1]->expanded = 1;
    // This branch gets a child but is not expanded, so the picture shows a closed branch beside
    // the open one.
    treeRoot.children[2]->AppendChild(new CTreeNode);
    treeRoot.children[2]->children[0]->SetText(u"Birthdays");
    auto* tree = Keep<CSTree>(keep);
    // The tree and the property list sit in the tab page, right of the frames.
    if (!tree->Create(shown, nullptr, 544, plat::Rect{340, 80, 620, 280}, 2))
        return 1;
    shown->AddChild(tree);
    tree->SetRect(340, 80, 280, 200);
    tree->SetRoot(&treeRoot);
    tree->SelectRow(2, false, false);
    tree->m_nAlpha = 255;
    static CTreeNode propRoot;
    auto* camera = new CPropItem;
    camera->SetText(u"Camera");
    camera->expanded = 1;
    propRoot.AppendChild(camera);
    AddUnsignedProperty(1, 200, u"ISO", camera, 0xFFFFFFFFu, false);
    AddSignedProperty(2, -1, u"Exposure bias", camera, 0, false);
    // Packs the two parts of the fraction into one 64-bit value, 10 in the low half and 2500 in
    // the high half: 10/2500 is an exposure of 1/250.
    AddRationalProperty(3, uint64_t(10) | (uint64_t(2500) << 32), u"Exposure", camera, false);
    AddTextProperty(4, u"A title long enough to be cut at the right edge of the list", u"Title", &propRoot, false);
    // The members run year, month, day of the week, day, hour, minute, second, millisecond, so
    // this is Sunday, 14 July 2024, 9:41:05.
    SYSTEMTIME taken{2024, 7, 0, 14, 9, 41, 5, 0};
    AddDateProperty(5, taken, u"Taken", &propRoot, false);
    // Choices are separated by "|", each a label and its value joined by "^". The current value 1
    // therefore stands for "sRGB".
    AddChoiceProperty(6, u"Colour space", u"sRGB^1|Uncalibrated^65535", 1, &propRoot, false);
    for (CTreeNode* n : propRoot.children)
        if (auto* item = dynamic_cast<CPropItem*>(n); item && item->kind != kPropText)
            item->editable = 1;
    // Index 1 is the title, the item after the camera group. The loop above passes over text
    // items, so it is made editable here.
    static_cast<CPropItem*>(propRoot.children[1])->editable = 1;
    for (CTreeNode* n : camera->children)
        static_cast<CPropItem*>(n)->editable = 1;
    auto* properties = Keep<CSPropertyList>(keep);
    if (!properties->Create(shown, nullptr, 545, plat::Rect{640, 80, 1000, 280}, 2))
        return 1;
    shown->AddChild(properties);
    properties->SetRect(640, 80, 360, 200);
    properties->SetRoot(&propRoot);
    auto* menu = Keep<CSMenu>(keep);
    auto* more = Keep<CSMenu>(keep);
    // The menus belong to the window and not to the page. The sub-menu gets the higher layer
    // number, 202 against 201.
    if (!menu->Create(nullptr, window.get(), 542, plat::Rect{0, 0, 100, 100}, 201) ||
        !more->Create(nullptr, window.get(), 543, plat::Rect{0, 0, 100, 100}, 202))
        return 1;
    menu->AddItem(u"C", 1, u"Copy", u"menucopy.png", u"Ctrl+C", nullptr);
    menu->AddItem(u"T", 2, u"Cut", u"menucut.png", u"Ctrl+X", nullptr);
    menu->AddItem(u"P", 3, u"Paste", u"menupaste.png", u"Ctrl+V", nullptr);
    menu->AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    menu->AddItem(u"U", 4, u"Undo", u"menuundo.png", u"Ctrl+Z", nullptr);
    menu->AddItem(u"R", 5, u"Redo (nothing to redo)", u"menuredo.png", u"Ctrl+Y", nullptr);
    menu->AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    menu->AddItem(u"G", 6, u"Show the grid", nullptr, nullptr, nullptr);
    // The sub-menu is linked by pointer and may still be empty here; its own items are added
    // below, before the menu is opened.
    menu->AddItem(u"M", 7, u"More", nullptr, nullptr, more);
    // Goes by the item's number, like CheckItem: 5 is "Redo" and 6 is "Show the grid".
    // SetHighlight further down goes by position instead, where the two empty entries count too.
    menu->EnableItem(5, 0);
    menu->CheckItem(6, 1);
    more->AddItem(u"A", 10, u"First choice", nullptr, nullptr, nullptr);
    more->AddItem(u"B", 11, u"Second choice", nullptr, nullptr, nullptr);

    pump(8);
    // Opened only after some frames with the finished page, so the menu comes up over controls
    // that are already drawn.
    window->PopupMenuAt(menu, plat::Point{640, 110}, true, true, page);
    pump(10);
    menu->SetHighlight(8);  // opens the sub-menu
    pump(10);
    // The frames in between let the sub-menu open first; position 1 is its second choice.
    more->SetHighlight(1);
    pump(8);
    // The full caption of the cut button shows as its tooltip.
    // The hover timer would hide it: no mouse is over the button here.
    wnd->KillTimer(CRenderWindow::kHoverTimer);
    if (cut) {
        plat::Point corner{cut->Width(), cut->Height()};
        // Turns the button's lower right corner into window coordinates in place, since the
        // tooltip is positioned in the window and not in the button.
        cut->PointToWindow(corner);
        window->ShowTooltip(corner.x, corner.y, cut->TipText(), 0, false);
    }
    pump(4);

    const plat::Point client = wnd->ClientSize();
    OwnedBitmap32 shot;
    // Stops on an empty client area before the sizes are cast to unsigned. The size is asked for
    // again here, in device pixels, because the screen is read pixel by pixel.
    if (client.x <= 0 || client.y <= 0 || !shot.Create(uint32_t(client.x), uint32_t(client.y)))
        return 1;
    for (int32_t py = 0; py < client.y; ++py) {
        uint32_t* row = shot.Row32(uint32_t(py));
        for (int32_t px = 0; px < client.x; ++px) {
            uint32_t pixel = 0;
            wnd->ReadScreenPixel(px, py, pixel);
            row[px] = pixel | 0xFF000000u;
        }
    }
    const std::u16string out = plat::FromUtf8(argv[1]);
    if (!shot.SaveFile(out.c_str(), false)) {
        std::fprintf(stderr, "uishot: %s could not be written\n", argv[1]);
        return 1;
    }
    std::printf("uishot: %d x %d written to %s\n", client.x, client.y, argv[1]);
    // The controls go before the window that holds them.
    page->Detach();
    page->Release(0);
    // Destroys the sprites after the page has been taken off the window, and the window only after
    // them.
    keep.clear();
    window.reset();
    return 0;
}
