/*
 * Checks how the editor's tools are set up, released and set up again as one group. InitTools cuts
 * the icon strip from the skin folder, then goes through the tool table giving each tool its id,
 * icon, name and, for some, an option panel, and fills the list. It fails as a whole if the strip
 * is too short or a tool refuses, and the list is then empty. ReleaseTools undoes it and may be
 * called in any of these states. The table, list and strip are shared by the whole program, so
 * each test releases them at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/ColorRangeTool.h"
#include "editor/ToolSet.h"
#include "editor/support/EditorFixtures.h"
#include "support/TempFolder.h"
#include "ui/SpriteRegistry.h"
#include "ui/resources/StringTable.h"

namespace {

using edtest::CRecordingTool;
using edtest::ToolTableScope;

// The tool set needs a window for the option panels and the resources for the
// skin folder and the tooltips.
class ToolSetTest : public uitest::WindowFixture {
protected:
    void SetUp() override { OpenWindow(640, 480); }
    // The tools go first, because their option panels are still attached to the window that the
    // base class takes down.
    void TearDown() override {
        ReleaseTools();
        uitest::WindowFixture::TearDown();
    }
    // A skin folder holding a strip of that many cells (0: no strip).
    std::u16string SkinWithStrip(uint32_t cells) {
        const std::string dir = folder.Path() + "/skin" + std::to_string(cells);
        std::filesystem::create_directories(dir);
        // With 0 cells the folder exists but holds no toolbar.png, which tests a missing strip
        // rather than a missing folder.
        if (cells) {
            EXPECT_TRUE(edtest::WriteStrip(plat::FromUtf8(dir + "/toolbar.png"), cells));
        }
        return plat::FromUtf8(dir);
    }

    TempFolder folder{"toolset"};
};

TEST_F(ToolSetTest, InitToolsFillsTheListInTableOrder) {
    ASSERT_TRUE(InitTools());
    const std::vector<CTool*>& list = ToolList();
    ASSERT_EQ(list.size(), kToolCount);
    ASSERT_EQ(ToolStrip().Count(), kToolStripCells);
    // Ids and icon cells follow neither the list order nor each other: the tool at index 8 has id
    // 11 and cell 15. Code that looks a tool up must not mix the three.
    const int32_t ids[kToolCount] = {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 2, 15, 16, 17};
    const int32_t cells[kToolCount] = {0, 3, 12, 13, 8, 9, 10, 14, 15, 16, 4, 1, 2, 7, 6};
    for (size_t i = 0; i < kToolCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i], ToolAt(i));
        EXPECT_EQ(list[i]->m_nToolId, ids[i]);
        EXPECT_EQ(list[i]->m_pIcon, ToolStrip().At(size_t(cells[i])));
        EXPECT_EQ(std::u16string(list[i]->m_szName), std::u16string(LookupText(kToolTable[i].tipKey)));
        // The selection tools answer as such and always accept; the others refuse without a view.
        const bool selection = i == 0 || i == 10 || i == 11 || i == 12;
        EXPECT_EQ(list[i]->GetToolClass(), selection ? kToolClassSelect : kToolClassTool);
        EXPECT_EQ(list[i]->Activate(), selection ? 1 : 0);
        EXPECT_EQ(list[i]->GetBusy(), 0);
        // The crop, free crop and transform tools, the shape change tool, the paint
        // tools (repair, red-eye, free paint, camera) and the text tool have option panels.
        const bool panel = i == 2 || i == 3 || i == 4 || i == 5 || i == 6 || i == 8 || i == 9 || i == 13 || i == 14;
        EXPECT_EQ(list[i]->m_pOptionPanel != nullptr, panel);
    }
    EXPECT_EQ(list[11]->m_nToolId, 2) << "the rectangle selection is twelfth and carries id 2";
    EXPECT_EQ(std::u16string(list[0]->m_szName), u"Polygon");
}

TEST_F(ToolSetTest, InitToolNeedsAnIconAndCutsTheName) {
    CColorRangeTool tool;
    OwnedBitmap32 icon, empty;
    ASSERT_TRUE(icon.Create(24, 24));
    EXPECT_EQ(tool.InitTool(4, nullptr, u"x"), 0);
    // A null icon and a bitmap without pixels are both refused, and the refusal leaves the id at
    // 0. A missing name, by contrast, is accepted and becomes an empty one.
    EXPECT_EQ(tool.InitTool(4, &empty, u"x"), 0);
    EXPECT_EQ(tool.m_nToolId, 0);
    ASSERT_EQ(tool.InitTool(4, &icon, nullptr), 1);  // a key without text
    EXPECT_EQ(tool.m_szName[0], 0);
    const std::u16string longName(80, u'n');
    ASSERT_EQ(tool.InitTool(4, &icon, longName.c_str()), 1);
    // The 80 letters are cut to 61 and two dots, 63 characters before the terminating zero.
    EXPECT_EQ(std::u16string(tool.m_szName), std::u16string(61, u'n') + u"..");
}

TEST_F(ToolSetTest, TheStripMustHoldSeventeenCells) {
    const struct {
        // Cell numbers run up to 16, so 17 cells are the least that serve every tool, and extra
        // ones do no harm.
        uint32_t cells;
        bool ok;
    } cases[] = {{0, false}, {1, false}, {16, false}, {17, true}, {18, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cells);
        edtest::SkinFolderScope skin(SkinWithStrip(c.cells));
        EXPECT_EQ(InitTools(), c.ok);
        EXPECT_EQ(ToolList().size(), c.ok ? kToolCount : 0u);
        if (c.ok) {
            EXPECT_EQ(ToolAt(kToolCount - 1)->m_pIcon, ToolStrip().At(6));
        }
        ReleaseTools();
    }
}

TEST_F(ToolSetTest, ReleaseIsHarmlessTwiceAndTheSetStartsAgain) {
    ASSERT_TRUE(InitTools());
    // The names are copied as strings, so they can be compared once the tools have been released
    // and set up again.
    std::vector<std::u16string> names;
    for (CTool* t : ToolList())
        names.push_back(t->m_szName);
    ReleaseTools();
    EXPECT_TRUE(ToolList().empty());
    EXPECT_EQ(ToolStrip().Count(), 0u);
    EXPECT_EQ(ToolAt(0)->m_pIcon, nullptr);
    ReleaseTools();
    ASSERT_TRUE(InitTools());
    ASSERT_EQ(ToolList().size(), kToolCount);
    for (size_t i = 0; i < kToolCount; ++i) {
        EXPECT_EQ(ToolList()[i]->m_szName, names[i]);
        EXPECT_EQ(ToolList()[i]->m_pIcon, ToolStrip().At(size_t(kToolTable[i].iconCell)));
    }
}

TEST_F(ToolSetTest, ARefusingToolEndsInitAndItsPredecessorsPanelsAreReleased) {
    CRecordingTool withPanel, refusing;
    ToolTableScope scope;  // after the tools: it lets go of them first
    withPanel.makePanel = true;
    refusing.refuseInit = true;
    // The panel tool sits before the refusing one, so its panel already exists when InitTools
    // gives up at index 5. The failure empties the list but leaves that panel alive until
    // ReleaseTools.
    scope.Put(2, &withPanel);
    scope.Put(5, &refusing);
    EXPECT_FALSE(InitTools());
    EXPECT_TRUE(ToolList().empty());
    ASSERT_EQ(withPanel.m_pOptionPanel, &withPanel.panel);
    EXPECT_TRUE(IsSpriteAlive(&withPanel.panel));
    // The 5 is the tool id belonging to table index 2, and has nothing to do with the refusing
    // tool's index.
    EXPECT_EQ(withPanel.panel.m_nId, kToolPanelIdBase + 5);
    EXPECT_EQ(withPanel.panel.m_nLayer, kToolPanelLayer);
    EXPECT_EQ(withPanel.panel.m_bBackground, 0);
    EXPECT_EQ(withPanel.panel.m_pWindow, window.get());

    ReleaseTools();
    EXPECT_FALSE(IsSpriteAlive(&withPanel.panel));
    EXPECT_EQ(withPanel.panel.m_pWindow, nullptr);

    refusing.refuseInit = false;
    ASSERT_TRUE(InitTools());
    EXPECT_TRUE(IsSpriteAlive(&withPanel.panel)) << "a released panel is made again";
    EXPECT_EQ(ToolList().size(), kToolCount);
}

}  // namespace
