// A document page through the whole program on the headless backend: the
// tool set at start, a picture shown fitted, the wheel and a scroll bar, the
// history and the crash-status file, the tool contract with a recording tool,
// the close question and the hand-over to a host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "album/MainTabFrame.h"
#include "editor/ToolCursors.h"
#include "editor/support/DocumentApp.h"
#include "editor/support/EditorFixtures.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/WindowMessages.h"
#include "shell/CrashStatus.h"
#include "shell/ProgramEnd.h"
#include "ui/resources/StringTable.h"

namespace {

using uitest::CUiDriver;
using Step = CUiDriver::Step;

// Runs the whole program with a list of steps and looks at one document page from inside. Most
// steps either send input or check what the previous input did, so the window has had its turn in
// between. The members carry the page and a few values from step to step.
class DocumentPageTest : public edtest::DocumentApp {
protected:
    // Links the build's skin folder into the home, without one file.
    void SkinWithout(const std::string& missing) {
        namespace fs = std::filesystem;
        CSkinPaths& paths = UIResources().skinPaths;
        // Kept for TearDown, which takes a filled basicFolder as the sign that the paths were
        // changed.
        savedPaths = paths;
        const fs::path source = plat::ToUtf8(paths.skinFolder), target = root + "/skin.copy";
        fs::create_directories(target);
        // Goes through the top level of the skin folder; a folder in it is linked as a whole, so a
        // file deeper down cannot be left out this way.
        for (const auto& entry : fs::directory_iterator(source))
            if (entry.path().filename() != missing)
                fs::create_symlink(entry.path(), target / entry.path().filename());
        paths.skinFolder = plat::FromUtf8(target.string());
    }
    void TearDown() override {
        // Put back before the base class clears up, because the changed path leads into this
        // test's own folder. A test that never called SkinWithout has nothing saved and skips
        // this.
        if (!savedPaths.basicFolder.empty())
            UIResources().skinPaths = savedPaths;
        DocumentApp::TearDown();
    }
    // Returns a step and does not open anything yet. The page is set when the step runs, so later
    // steps have to read the member then and not copy it while the list is built.
    Step Open(int32_t plugin = 0) {
        return CUiDriver::Act([this, plugin] {
            page = OpenDocumentPage(picture.c_str(), nullptr, plugin);
            ASSERT_NE(page, nullptr);
        });
    }
    // Adds a plain layer step so that the document counts as changed. The result is 1 when the
    // step was recorded.
    static int AddStep(CDocumentPage* p) {
        return p->m_history.AddHistoryStep(kStepLayer, 0, u"Step", 0, 0, nullptr, 0);
    }

    CSkinPaths savedPaths;
    CDocumentPage* page = nullptr;
    // The scroll position before the click, kept for the wait in the step after it.
    int32_t scrolledFrom = 0;
    // Set when the checks of a real save have run, so the test can tell that they were not passed
    // over.
    bool savedOnce = false;
};

TEST_F(DocumentPageTest, TheStartSetsUpTheToolsAndFailsWithoutTheStrip) {
    const int code = Run({}, {Started(), CUiDriver::Act([] {
                                  EXPECT_EQ(ToolList().size(), kToolCount);
                                  EXPECT_EQ(ToolStrip().Count(), kToolStripCells);
                              }),
                              Close()});
    EXPECT_EQ(code, 0);
    // Checked after Run has returned, when the window that owned the tool set is gone.
    EXPECT_TRUE(ToolList().empty()) << "released with the window";

    // Has to come before the second run, since the tools load their images at the start.
    SkinWithout("toolbar.png");
    // No steps are given: the program has to end with this code before a window could run any.
    EXPECT_EQ(Run({}), kExitStartFailed);
    // The message comes through the platform's own box and not through the scripted ones, so it is
    // fetched from the recorder.
    const std::vector<std::u16string> shown = plat::TakeRecordedMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"Tools init failed");
}

TEST_F(DocumentPageTest, APictureShowsFittedZoomsScrollsKeepsItsHistoryAndCloses) {
    // The recording tool takes slot 1, which is tool bar item 4. The scope is declared after the
    // tool, so it ends first, while the tool still exists.
    edtest::CRecordingTool tool;
    edtest::ToolTableScope scope;
    scope.Put(1, &tool);
    // Copied out of the page, because the file is looked for after the page has been closed and
    // can no longer be asked.
    std::u16string historyFile;
    double fit = 0;
    boxes.answers = {MB_RESULT_NO};
    const int code = Run(
        {},
        {Started(), Open(), CUiDriver::Act([&] {
             ASSERT_TRUE(Holds(page));
             EXPECT_EQ(Tabs()->Page(Tabs()->Current()), page);
             CSEditView& v = page->m_view;
             const plat::Rect a = v.m_area.m_area;
             // The smaller of the two ratios makes the whole picture fit. An area of 800 x 600
             // would give min(0.5, 0.6) = 0.5.
             fit = std::min(double(a.right - a.left) / 1600, double(a.bottom - a.top) / 1000);
             // The picture has to be larger than the area, or the zoom would not show whether it
             // was fitted.
             ASSERT_LT(fit, 1.0);
             EXPECT_DOUBLE_EQ(v.m_dZoom, fit);
             EXPECT_EQ(v.m_area.m_visible.right, 1600);
             // Red on the left, blue on the right, on the screen.
             const plat::Rect img = v.m_area.m_image;
             // Twenty pixels in from the corners, so that the sample falls on the picture and not
             // on a blended edge.
             const plat::Point left = driver->ClientPoint(&v, plat::Point{img.left + 20, img.top + 20});
             const plat::Point right = driver->ClientPoint(&v, plat::Point{img.right - 20, img.bottom - 20});
             // The mask drops the top byte, so the comparison is about the colour alone.
             EXPECT_EQ(driver->ComposedPixel(left.x, left.y) & 0xFFFFFF, 0xFF0000u);
             EXPECT_EQ(driver->ComposedPixel(right.x, right.y) & 0xFFFFFF, 0x0000FFu);
             // The first step, in the history panel.
             ASSERT_EQ(page->m_history.entries.size(), 1u);
             EXPECT_EQ(std::u16string(page->m_history.entries[0].description), LookupText(u"hisOpen"));
             ASSERT_EQ(page->m_historyPanel.list.m_root.children.size(), 1u);
             EXPECT_EQ(std::u16string(page->m_historyPanel.list.m_root.children[0]->text), u"Open");
             historyFile = page->m_history.historyPath;
             EXPECT_TRUE(plat::FileExists(historyFile));
             Shot("document-open.png");
             // The wheel zooms in around the pointer.
             driver->Wheel(AreaPoint(page, 100, 100), 1);
             driver->Wheel(AreaPoint(page, 100, 100), 1);
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_dZoom > fit; }), CUiDriver::Act([&] {
             // With a tool the scroll bars show; a click on the track after the thumb pages on.
             ClickAt(ToolItem(page, 4));
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == &tool; }), CUiDriver::Act([&] {
             CSScrollBar& bar = page->m_view.m_hScroll;
             ASSERT_TRUE(bar.m_bVisible.load());
             ASSERT_TRUE(edtest::SelectRect(&page->m_doc, plat::Rect{700, 300, 1100, 700}));
             // The selection was made directly on the document, so the view is told and brought up
             // to date before the picture is taken.
             page->m_view.DocumentChanged();
             page->m_view.FlushUpdates();
             driver->Frames(2);
             Shot("document-page.png");
             EXPECT_GT(page->m_view.m_dZoom, fit);
             const int32_t before = page->m_view.m_area.m_visible.left;
             // The bar's position and the left side of the visible part are the same canvas
             // coordinate, and they must agree before the click.
             EXPECT_EQ(bar.m_nPos.load(), before);
             const plat::Point arrow = driver->ClientPoint(&bar, plat::Point{bar.Width() - 22, bar.Height() / 2});
             driver->MoveTo(arrow);
             driver->Press(arrow);
             driver->Release(arrow);
             // The local value ends with this step, but the wait that follows needs it.
             scrolledFrom = before;
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_area.m_visible.left > scrolledFrom; }),
         CUiDriver::Act([&] {
             // A further step rewrites the crash-status file with both entries.
             EXPECT_EQ(AddStep(page), 1);
             std::vector<uint8_t> bytes;
             ASSERT_TRUE(plat::ReadWholeFile(CrashStatusPath(), bytes));
             // The path takes its full fixed length at two bytes a character, however short it is.
             // The last term is the two entries, the opening and the step just added.
             EXPECT_EQ(bytes.size(), 2u + kHistoryPathLength * 2 + 2 + 2 * sizeof(HistoryEntry));
             // The close button shows over the hovered document tab.
             CSTabFrame* tabs = Tabs();
             int32_t left = 0, right = 0;
             tabs->GetTabExtent(tabs->Current(), &left, &right);
             // The middle of the tab, moved by the start of the tab row and the scroll. With a
             // start of 10, a tab from 100 to 220 and a scroll of 30 that is 10 + 160 - 30 = 140.
             driver->MoveTo(driver->ClientPoint(
                 tabs, plat::Point{tabs->m_nTabLeft + (left + right) / 2 - tabs->m_nShownScroll, 17}));
         }),
         CUiDriver::Act([&] {
             // "No" to the save question.
             CSprite* close = driver->Find(CSMainTabFrame::kCloseId);
             ASSERT_NE(close, nullptr);
             // Shown by the hover of the step before; a hidden button could not take the click.
             ASSERT_TRUE(close->m_bVisible.load());
             driver->Click(close);
         }),
         CUiDriver::WaitFor([&] { return !Holds(page); }), CUiDriver::Act([&] {
             ASSERT_EQ(boxes.boxes.size(), 1u);
             EXPECT_EQ(boxes.boxes[0].text, LookupText(u"onclosesave"));
             EXPECT_FALSE(plat::FileExists(historyFile));
             EXPECT_FALSE(plat::FileExists(CrashStatusPath())) << "no document page is left to list";
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

TEST_F(DocumentPageTest, TheToolContract) {
    // The tool writes down each call with its value and points. The steps clear that list, send
    // some input and compare the list in the next step, so each count covers one piece of input.
    edtest::CRecordingTool tool;
    tool.makePanel = true;
    tool.cursorOnPress = 19;
    edtest::ToolTableScope scope;
    scope.Put(1, &tool);
    const auto named = [&tool](const std::string& name) { return tool.Of(name); };
    boxes.answers = {MB_RESULT_YES};
    const int code = Run(
        {},
        {Started(), Open(), CUiDriver::Act([&] { ClickAt(ToolItem(page, 4)); }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == &tool; }), CUiDriver::Act([&] {
             EXPECT_EQ(named("activate").size(), 1u);
             // Picking a tool marks its item and makes the item for no tool available; leaving the
             // tool at the end of the test undoes both.
             EXPECT_EQ(page->m_toolBar.FindItem(4)->checked, 1);
             EXPECT_EQ(page->m_toolBar.FindItem(CDocumentPage::kNoToolItem)->enabled, 1);
             // The view needs the focus, or the keys sent further down would not get to the tool.
             EXPECT_EQ(window->FocusSprite(), &page->m_view);
             driver->MoveTo(AreaPoint(page, 10, 10));  // leaves the tool bar's hover
         }),
         CUiDriver::Act([&] {
             tool.calls.clear();
             driver->MoveTo(AreaPoint(page, 50, 60));
             driver->Press(AreaPoint(page, 50, 60));
             driver->MoveTo(AreaPoint(page, 70, -30));  // outside the area: the tool holds the capture
             driver->Release(AreaPoint(page, 70, -30));
         }),
         CUiDriver::Act([&] {
             const std::vector<edtest::ToolCall> moves = named("move"), downs = named("down"), ups = named("up");
             // One move before the press and one during it. The value tells them apart: 0 with no
             // button, 1 with the left one held.
             ASSERT_EQ(moves.size(), 2u);
             EXPECT_EQ(moves[0].value, 0);
             EXPECT_EQ(moves[0].point.x, 50);
             EXPECT_EQ(moves[0].point.y, 60);
             EXPECT_EQ(moves[1].value, 1) << "the left button is held";
             // The previous point is where the last move ended, even though a press came in
             // between.
             EXPECT_EQ(moves[1].previous.x, 50);
             EXPECT_EQ(moves[1].previous.y, 60);
             // The point is above the area and arrives unclipped, because the capture keeps the
             // moves coming to the tool.
             EXPECT_EQ(moves[1].point.y, -30);
             ASSERT_EQ(downs.size(), 1u);
             EXPECT_EQ(downs[0].value, 1);
             ASSERT_EQ(ups.size(), 1u);
             EXPECT_EQ(ups[0].point.x, 70);
             EXPECT_TRUE(named("cancel").empty()) << "a release the tool makes itself cancels nothing";
             EXPECT_EQ(wnd->GetCursor(), ToolCursor(19));
             tool.calls.clear();
             driver->MoveTo(AreaPoint(page, 90, 90));
             driver->MoveTo(AreaPoint(page, 95, 92));
         }),
         CUiDriver::Act([&] {
             EXPECT_EQ(wnd->GetCursor(), ToolCursor(19)) << "the cursor stays over the view";
             tool.calls.clear();
             const plat::Point p = AreaPoint(page, 30, 30);
             // The right button is sent through the window directly. The tool gets it through the
             // same calls as the left one, with 0 as the value where the left has 1.
             wnd->InjectButton(1, true, p.x, p.y);
             wnd->InjectButton(1, false, p.x, p.y);
         }),
         CUiDriver::Act([&] {
             ASSERT_EQ(named("down").size(), 1u);
             EXPECT_EQ(named("down")[0].value, 0) << "the right button";
             ASSERT_EQ(named("up").size(), 1u);
             EXPECT_EQ(named("up")[0].value, 0);
             tool.calls.clear();
             const plat::Point p = AreaPoint(page, 40, 40);
             // This time the tool takes no capture when pressed, and the double click still has to
             // reach it.
             tool.captureOnPress = false;
             driver->Press(p);
             driver->Release(p);
             driver->Press(p);
             // Two clicks on one spot without a move between them, which makes the second press a
             // double click.
             driver->Release(p);
         }),
         CUiDriver::Act([&] {
             ASSERT_EQ(named("dblclk").size(), 1u);
             EXPECT_EQ(named("dblclk")[0].value, 1);
             EXPECT_EQ(named("dblclk")[0].point.x, 40);
             // A capture taken away during a gesture cancels it once.
             tool.captureOnPress = true;
             tool.calls.clear();
             driver->Press(AreaPoint(page, 60, 60));
         }),
         CUiDriver::Act([&] {
             ASSERT_EQ(tool.m_bGesture, 1);
             // The window takes the capture away while the gesture is open. The cancel comes
             // during this call, so it can be checked at once.
             window->ReleaseMouseCapture(&page->m_view);
             EXPECT_EQ(named("cancel").size(), 1u);
             driver->Release(AreaPoint(page, 60, 60));
         }),
         CUiDriver::Act([&] {
             // Still one: the late release of the button finds the gesture already closed and must
             // not cancel it again.
             EXPECT_EQ(named("cancel").size(), 1u);
             tool.calls.clear();
             // Ctrl first: the window holds a lone Ctrl back until it knows it is no AltGr.
             driver->KeyDown(plat::VK_CONTROL);
             driver->KeyDown(plat::VK_SHIFT);
             driver->KeyUp(plat::VK_SHIFT);
             driver->KeyUp(plat::VK_CONTROL);
         }),
         CUiDriver::Act([&] {
             const std::vector<edtest::ToolCall> mods = named("modifiers");
             // Four key changes give three reports, since the lone Ctrl is held back until Shift
             // arrives. The first report is therefore 3, both keys; without Shift it is 2, and
             // then 0.
             ASSERT_EQ(mods.size(), 3u);
             EXPECT_EQ(mods[0].value, 3);
             EXPECT_EQ(mods[1].value, 2);
             EXPECT_EQ(mods[2].value, 0);
             tool.calls.clear();
             // The tool claims the right arrow at its first offer and leaves the left arrow alone.
             tool.takenKeys = {plat::VK_RIGHT};
             driver->Type(u"\u00e9");
             driver->Key(plat::VK_LEFT);
             driver->Key(plat::VK_RIGHT);
         }),
         CUiDriver::Act([&] {
             const std::vector<std::string> names = tool.Names();
             // A key is offered as "keydown" first and comes again as "key" only if the tool did
             // not take it. So the left arrow gives two calls and the right arrow one.
             const std::vector<std::string> expected = {"char", "keydown", "key", "keydown"};
             EXPECT_EQ(names, expected);
             ASSERT_EQ(named("char").size(), 1u);
             EXPECT_EQ(named("char")[0].value, 0xE9);
             ASSERT_EQ(named("keydown").size(), 2u);
             EXPECT_EQ(named("keydown")[0].value, plat::VK_LEFT);
             EXPECT_EQ(named("key")[0].value, plat::VK_LEFT);
             EXPECT_EQ(named("keydown")[1].value, plat::VK_RIGHT);
             // The attached option panel's click and a run's message reach the tool.
             tool.calls.clear();
             ASSERT_EQ(page->m_view.m_pAttachedPanel, &tool.panel);
             ClickAt(driver->ClientPoint(&tool.panel, plat::Point{40, 20}));
             // Posted to the view, not to the tool, to show that the view passes it on.
             page->m_view.PostSpriteMessage(SM_ALGORITHM, 1001, 0);
         }),
         CUiDriver::Act([&] {
             std::vector<edtest::ToolCall> panel = named("panel");
             ASSERT_EQ(panel.size(), 2u);
             // The click and the posted message may arrive in either order, so they are sorted by
             // message number before the comparison.
             std::sort(panel.begin(), panel.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
             EXPECT_EQ(panel[0].value, int32_t(SM_PANEL_ITEM_CLICK));
             EXPECT_EQ(panel[0].point.x, edtest::CRecordingTool::kPanelButton);
             EXPECT_EQ(panel[1].value, int32_t(SM_ALGORITHM));
             EXPECT_EQ(panel[1].point.x, 1001);
             // A busy tool stays; then it goes.
             tool.m_nBusy = 5;
             // The tool's busy value comes back as the result and nothing else happens: the tool
             // stays on the view and is not told to leave.
             EXPECT_EQ(DeactivateCurrentTool(page), 5);
             EXPECT_EQ(page->m_view.m_pTool, &tool);
             EXPECT_TRUE(named("deactivate").empty());
             tool.m_nBusy = 0;
             DeactivateCurrentTool(page);
             EXPECT_EQ(named("deactivate").size(), 1u);
             EXPECT_EQ(page->m_view.m_pTool, nullptr);
             EXPECT_EQ(page->m_toolBar.FindItem(4)->checked, 0);
             EXPECT_EQ(page->m_toolBar.FindItem(CDocumentPage::kNoToolItem)->enabled, 0);
             EXPECT_EQ(page->m_view.m_pAttachedPanel, nullptr);
             // The number of draws depends on how many frames were shown, so at least one is asked
             // for.
             EXPECT_GE(tool.overlayDraws, 1);
             EXPECT_EQ(tool.foreignDraws, 0);
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

TEST_F(DocumentPageTest, TheCloseQuestion) {
    // One way of closing: what happens to the page first, the answers to the boxes, the result of
    // the save, the boxes expected in order and whether the page goes. A save answer of 1 means
    // saved and 2 means cancelled.
    struct Case {
        const char* name;
        int32_t plugin;
        std::function<void(CDocumentPage*)> before;
        std::vector<int32_t> answers;
        int32_t saveAnswer;
        std::vector<std::u16string> asked;  // keys
        bool closes;
    };
    // Leaves the saved step at index 1, one after the opening at 0.
    const auto saveAt = [](CDocumentPage* p) {
        ASSERT_EQ(AddStep(p), 1);
        p->MarkSaved();
    };
    const std::vector<Case> cases = {
        {"unchanged", 0, [](CDocumentPage*) {}, {}, 1, {}, true},
        {"back at the saved step", 0, [](CDocumentPage* p) { AddStep(p), p->GoToStep(0); }, {}, 1, {}, true},
        {"undone before the save", 0, [&](CDocumentPage* p) { saveAt(p), p->GoToStep(0); }, {MB_RESULT_NO}, 1,
         {u"onclosesave"}, true},
        {"a new step where the saved one was", 0,
         [&](CDocumentPage* p) {
             // The saved step is index 1. Going back to 0 and adding a step puts a different one
             // at index 1, so equal numbers do not mean an unchanged document, and the question
             // has to come.
             saveAt(p);
             p->GoToStep(0);
             AddStep(p);
             ASSERT_EQ(p->CurrentIndex(), p->m_nSavedIndex);
         },
         {MB_RESULT_NO}, 1, {u"onclosesave"}, true},
        {"yes and saved", 0, [](CDocumentPage* p) { AddStep(p); }, {MB_RESULT_YES}, 1, {u"onclosesave"}, true},
        {"yes and cancelled", 0, [](CDocumentPage* p) { AddStep(p); }, {MB_RESULT_YES}, 2, {u"onclosesave"},
         false},
        {"plug-in, no", 1, [](CDocumentPage* p) { AddStep(p); }, {MB_RESULT_NO}, 1, {u"pluginapplyask"}, true},
        {"plug-in, yes, not flattened", 1,
         [](CDocumentPage* p) {
             AddStep(p);
             // At 8 bytes a pixel this canvas would need about 39 GB, so flattening it cannot
             // succeed. The change is to the numbers alone; the layer keeps its size.
             p->m_doc.width = p->m_doc.height = 70000;
         },
         {MB_RESULT_YES}, 1, {u"pluginapplyask", u"unexpect"}, false},
        {"plug-in, yes, not written", 1,
         [this](CDocumentPage* p) {
             AddStep(p);
             // The folder in this path does not exist, so the flattening works and the writing
             // fails.
             MainCommandLine().exchangePath = Home("no such folder/picture.tmp");
         },
         {MB_RESULT_YES}, 1, {u"pluginapplyask", u"unexpect"}, false},
    };
    std::vector<Step> steps = {Started()};
    for (const Case& c : cases) {
        steps.push_back(Open(c.plugin));
        // The case is copied into the step, because the steps run in Run, after this loop has
        // ended.
        steps.push_back(CUiDriver::Act([&, c] {
            SCOPED_TRACE(c.name);
            c.before(page);
            // The boxes and the save record are shared by all cases and start empty for each, or
            // the counts below would include earlier ones.
            boxes.boxes.clear();
            boxes.answers = {c.answers.begin(), c.answers.end()};
            save = edtest::SaveRecord{};
            save.answer = c.saveAnswer;
            // The result has to match the page's real state, which the next check asks of the
            // window.
            EXPECT_EQ(ClosePage(page), c.closes ? 1 : 0);
            EXPECT_EQ(Holds(page), !c.closes);
            ASSERT_EQ(boxes.boxes.size(), c.asked.size());
            for (size_t i = 0; i < c.asked.size(); ++i)
                EXPECT_EQ(boxes.boxes[i].text, LookupText(c.asked[i])) << i;
            // Of the cases above this picks the one answered with yes and then saved; the
            // cancelled save and the plug-in cases fail one of the conditions.
            if (c.saveAnswer == 1 && c.asked == std::vector<std::u16string>{u"onclosesave"} &&
                c.answers == std::vector<int32_t>{MB_RESULT_YES}) {
                EXPECT_EQ(save.runs, 1);
                EXPECT_EQ(save.path, picture);
                EXPECT_TRUE(save.exif);
                EXPECT_EQ(save.width, 1600u);
                EXPECT_EQ(save.corner[3], 0xFFFF) << "flattened over opaque white";
                savedOnce = true;
            }
            if (!c.closes) {
                // Put right, then closed without a question.
                page->m_doc.width = 1600;
                // The size goes back to that of the layer, the bad path is cleared and the page is
                // marked as saved, so this close succeeds for any of the cases that stayed open.
                page->m_doc.height = 1000;
                MainCommandLine().exchangePath.clear();
                page->MarkSaved();
                EXPECT_EQ(ClosePage(page), 1);
            }
        }));
    }
    // The album relists once, after the save.
    steps.push_back(CUiDriver::WaitFor([&] {
        // One save succeeded among all the cases, so the album must have been told once; the
        // closes without a save send nothing.
        return Album() && std::count(Album()->codes.begin(), Album()->codes.end(), SM_FOLDER_CHANGED) == 1;
    }));
    steps.push_back(Close());
    boxes.answers = {};
    EXPECT_EQ(Run({}, steps), 0);
    // The save checks stand inside a condition. Without this line a changed table could pass them
    // over unnoticed.
    EXPECT_TRUE(savedOnce);
}

TEST_F(DocumentPageTest, PlugInYesHandsTheDocumentToTheHostAndEnds) {
    const std::u16string exchange = Home("host.tmp");
    const int code = Run({u"i1", exchange},
                         {Started(), Open(1), CUiDriver::Act([&] {
                              // Started for a host, the window has no album page.
                              EXPECT_EQ(window->AlbumPage(), nullptr);
                              ASSERT_EQ(AddStep(page), 1);
                              boxes.answers = {MB_RESULT_YES};
                              // The result is not looked at and no closing step follows, since
                              // handing over the document ends the program by itself.
                              ClosePage(page);
                          })});
    EXPECT_EQ(code, 0);
    // Starts at a value that is not a success, so the 0 expected below must have been written by
    // the call.
    int32_t ended = -1;
    EXPECT_TRUE(ProcessEnded(&ended));
    EXPECT_EQ(ended, 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::ReadWholeFile(exchange, bytes));
    // The header, then 8 bytes a pixel: four samples of 16 bits.
    ASSERT_EQ(bytes.size(), kExchangeHeaderBytes + size_t(1600) * 1000 * 8);
    // The low byte comes first: 1600 is 64 + 6 x 256, so the file starts with 64 and 6. The height
    // is read the same way from byte 4.
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 1600);
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 1000);
    EXPECT_EQ(bytes[8], 4);
    // The first pixel: red, opaque (R, G, B, A samples).
    EXPECT_GE(bytes[9] | bytes[10] << 8, 0xFE00);
    EXPECT_LE(bytes[11] | bytes[12] << 8, 0x0100);
    // The samples start at byte 9, so the fourth one is at 9 + 3 x 2 = 15. The colours are given
    // some room, but the alpha must be exactly full.
    EXPECT_EQ(bytes[15] | bytes[16] << 8, 0xFFFF);
}

TEST_F(DocumentPageTest, AWindowWithoutAnAlbumPageIsToldNothingOfASave) {
    const int code = Run({u"\"quoted\""}, {Started(), Open(), CUiDriver::Act([&] {
                                               // The condition this test depends on: with an album
                                               // page in the window, the save would have someone to
                                               // tell.
                                               ASSERT_EQ(window->AlbumPage(), nullptr);
                                               ASSERT_EQ(AddStep(page), 1);
                                               boxes.answers = {MB_RESULT_YES};
                                               save.answer = 1;
                                               // The save runs and the page closes as usual,
                                               // although there is no album to relist afterwards.
                                               EXPECT_EQ(ClosePage(page), 1);
                                               EXPECT_EQ(save.runs, 1);
                                           }),
                                           Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
