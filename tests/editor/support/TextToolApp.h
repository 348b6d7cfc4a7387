// The text tool on a document page of the whole program: DejaVu Sans pinned,
// a small picture opened, the text tool made current; helpers that click the
// canvas, type and read the text back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "editor/TextTool.h"
#include "editor/ToolSet.h"
#include "editor/support/DocumentApp.h"
#include "platform/Font.h"
#include "ui/SpriteMessage.h"

namespace edtest {

inline const char16_t* kDejaVuSans = u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class TextToolApp : public DocumentApp {
protected:
    using Step = uitest::CUiDriver::Step;

    void SetUp() override {
        DocumentApp::SetUp();
        ASSERT_TRUE(plat::PinFontFile(kDejaVuSans));
        picture = Home("small.png");
        WritePicture(picture, 400, 300);
    }
    void TearDown() override {
        plat::PinFontFile(u"");
        DocumentApp::TearDown();
    }

    static CTextTool* Tool() { return static_cast<CTextTool*>(ToolAt(9)); }

    // Starts the program, opens the picture with the text tool current, runs
    // the steps and closes. The exit code.
    int RunWithTool(std::vector<Step> body) {
        std::vector<Step> steps = {Started(), uitest::CUiDriver::Act([this] {
                                       page = OpenDocumentPage(picture.c_str(), nullptr, 0);
                                       ASSERT_NE(page, nullptr);
                                       page->PickTool(12);
                                       ASSERT_EQ(page->m_view.m_pTool, Tool());
                                   })};
        for (Step& s : body)
            steps.push_back(std::move(s));
        steps.push_back(Close());
        return Run({}, std::move(steps));
    }
    // The body as one step.
    int RunWithTool(std::function<void()> body) { return RunWithTool(std::vector<Step>{uitest::CUiDriver::Act(body)}); }
    // Phases as steps of their own, so that what one posts (the history
    // panel's selection after a step) is delivered before the next.
    int RunPhases(std::vector<std::function<void()>> phases) {
        std::vector<Step> steps;
        for (auto& p : phases)
            steps.push_back(uitest::CUiDriver::Act(std::move(p)));
        return RunWithTool(std::move(steps));
    }

    // The point of the canvas area over a canvas point.
    plat::Point Area(plat::Point canvas) const { return page->m_view.CanvasToOverlay(canvas); }
    // A click at a canvas point, with the move before it that sets the hover.
    void Click(plat::Point canvas) {
        const plat::Point a = Area(canvas);
        Tool()->OnMouseMove(0, a, a);
        Tool()->OnLButtonDown(1, a);
        Tool()->OnLButtonUp(1, a);
    }
    static void Type(std::u16string_view text) {
        for (char16_t c : text)
            Tool()->OnChar(c, 0);
    }
    static void Key(int32_t vk) { Tool()->OnChar(vk, 1); }
    static std::u16string Codes() {
        std::u16string out;
        for (const auto& e : Tool()->m_chars)
            out.push_back(char16_t(e->code));
        return out;
    }
    static void Panel(uint32_t code, uint64_t wparam) {
        SpriteMessage m;
        m.code = code;
        m.wparam = wparam;
        Tool()->OnPanelMessage(&m);
    }
    CTextLayer* Layer(size_t i) const {
        return i < page->m_doc.layers.size() && page->m_doc.layers[i]->IsText()
                   ? static_cast<CTextLayer*>(page->m_doc.layers[i])
                   : nullptr;
    }

    CDocumentPage* page = nullptr;
};

}  // namespace edtest
