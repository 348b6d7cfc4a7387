// The host exchange from end to end, through the whole program: a 16-bit
// exchange file in a folder with a blank, "i0" and its path, the picture
// enlarged 2x in its tab, Apply, and the program's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "enlarger/EnlargerPage.h"
#include "enlarger/OptionPage.h"
#include "platform/File.h"
#include "shell/support/AppFixture.h"
#include "shell/support/ExchangeFiles.h"
#include "support/RunTool.h"

namespace {

using uitest::CUiDriver;

class HostExchange : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        RegisterEnlargerPage();
    }
    CEnlargerPage* Page() {
        CSTabFrame* tabs = window ? window->TabFrame() : nullptr;
        return tabs && tabs->PageCount() == 1 ? dynamic_cast<CEnlargerPage*>(tabs->Page(0)) : nullptr;
    }
    bool Settled() {
        CEnlargerPage* page = Page();
        return page && !theAlgorithmThread.m_bBusy.load() && !page->m_bRunning && page->m_view.HasDisplay();
    }
};

TEST_F(HostExchange, ApplyWritesTheLayerFileAndEndsWithoutSaving) {
    std::filesystem::create_directories(root + "/host dir");
    const std::u16string exchange = Home("host dir/picture 1.tmp");
    const std::vector<uint8_t> bytes = shelltest::ExchangeBytes(64, 48, 3);
    ASSERT_TRUE(plat::WriteFileAtomic(exchange, bytes.data(), bytes.size()));

    const int code = Run({u"i0", exchange},
                         {Started(), CUiDriver::WaitFor([this] { return Page() != nullptr; }),
                          // The page's first preview is shown before the size changes.
                          CUiDriver::WaitFor([this] { return Settled(); }), CUiDriver::Act([this, &exchange] {
                              EXPECT_FALSE(plat::FileExists(exchange));
                              plat::RemoveFile(ConfigPath());  // written at start when missing
                              Page()->m_pOptionPage->m_nMethod = kAdvResizeBicubic;
                              Page()->m_view.SetTargetSize(128, 96);  // 2x
                          }),
                          CUiDriver::WaitFor([this] { return Settled(); }), CUiDriver::Act([this] {
                              CEnlargerPage* page = Page();
                              ASSERT_EQ(page->m_buttons.ItemCount(), 1u);  // Apply only
                              PanelItem* item = page->m_buttons.FindItem(kEnlargerSave);
                              ASSERT_NE(item, nullptr);
                              const plat::Point p = driver->ClientPoint(
                                  &page->m_buttons, plat::Point{(item->rect.left + item->rect.right) / 2,
                                                                (item->rect.top + item->rect.bottom) / 2});
                              driver->MoveTo(p);
                              driver->Press(p);
                              driver->Release(p);
                          })});
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(plat::FileExists(exchange));
    EXPECT_FALSE(plat::FileExists(ConfigPath()));
    const std::string written = plat::ToUtf8(exchange) + ".24bit.psd";
    ASSERT_TRUE(std::filesystem::exists(written));
    const ToolResult id = RunTool({"identify", "-format", "%w %h %[channels]\\n", written});
    ASSERT_EQ(id.exitCode, 0) << id.output;
    EXPECT_NE(id.output.find("128 96 srgba"), std::string::npos) << id.output;
    EXPECT_TRUE(boxes.boxes.empty());
}

// A host file that is cut short or holds a picture too large to open is
// named with the reason and left as it is; once the message is answered the
// program ends, and nothing is written beside the file.
TEST_F(HostExchange, ADamagedOrTooLargeFileIsToldAndKept) {
    std::filesystem::create_directories(root + "/host");
    const struct {
        const char* name;
        int32_t w, h, rows;  // rows written; -1 all
        const char* told;
    } cases[] = {
        {"cut.tmp", 64, 48, 20, "its size does not match the picture it describes"},
        {"wide.tmp", 20001, 2, -1, "too large to be opened"},
        // Whole, 16384 x 16384 with 3 channels: more pixels than a record
        // holds; its rows are a hole in the file, never read.
        {"huge.tmp", 16384, 16384, 0, "too large to be opened"},
    };
    for (const auto& c : cases) {
        const std::u16string exchange = Home(std::string("host/") + c.name);
        const std::vector<uint8_t> bytes = shelltest::ExchangeBytes(c.w, c.h, 3, c.rows);
        ASSERT_TRUE(plat::WriteFileAtomic(exchange, bytes.data(), bytes.size()));
        if (std::string(c.name) == "huge.tmp")
            std::filesystem::resize_file(plat::ToUtf8(exchange), 9 + uint64_t(c.w) * uint64_t(c.h) * 6);
        const uintmax_t size = std::filesystem::file_size(plat::ToUtf8(exchange));
        boxes.boxes.clear();
        EXPECT_EQ(Run({u"i0", exchange}), 0) << c.name;
        EXPECT_TRUE(ProcessEnded()) << c.name;
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.name << ": the reason, no close question";
        const std::string told = plat::ToUtf8(boxes.boxes[0].text);
        EXPECT_NE(told.find(plat::ToUtf8(exchange)), std::string::npos) << told;
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        EXPECT_NE(told.find("left as it is"), std::string::npos) << told;
        ASSERT_TRUE(plat::FileExists(exchange)) << c.name;
        EXPECT_EQ(std::filesystem::file_size(plat::ToUtf8(exchange)), size) << c.name;
        EXPECT_FALSE(plat::FileExists(exchange + u".24bit.psd")) << c.name;
        plat::RemoveFile(exchange);
    }
}

}  // namespace
