#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/ui/UiTestSupport.h"
#include "ui/SpriteRegistry.h"
#include "ui/photos/ListSprite.h"

namespace {

using uitest::Bgra;
using uitest::CFillSprite;

// A render window with its own render thread on the headless window; null
// when it cannot be made.
std::unique_ptr<CRenderWindow> ThreadedWindow(plat::CHeadlessWindow& wnd) {
    auto window = std::make_unique<CRenderWindow>();
    if (!window->Create(&wnd, plat::WindowOptions{}))
        window.reset();
    return window;
}

// The real render thread draws while this thread adds, moves, hides, recolours
// and removes sprites, children included, and deletes them; under the thread
// sanitizer this shows that the two threads share nothing unguarded.
TEST(RenderThread, DrawsWhileTheUiThreadChangesTheTree) {
    setenv("ORBISCA_DPI", "96", 1);
    plat::CHeadlessWindow wnd(uitest::HeadlessOfSize(300, 200));
    auto window = ThreadedWindow(wnd);
    ASSERT_TRUE(window);
    window->SetReady(true);

    std::mt19937 random(7);
    std::vector<std::unique_ptr<CFillSprite>> held;
    std::vector<std::unique_ptr<CFillSprite>> children;
    auto pick = [&](size_t n) { return size_t(random() % n); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    int steps = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++steps;
        const int32_t x = int32_t(random() % 250), y = int32_t(random() % 150);
        switch (random() % 9) {
        case 0: {  // a held sprite
            auto s = std::make_unique<CFillSprite>(Bgra(uint8_t(random()), 0, 0, 255));
            if (s->Create(nullptr, window.get(), 1, plat::Rect{x, y, x + 40, y + 30}, int32_t(random() % 10))) {
                window->AddTopLevelSprite(s.get());
                held.push_back(std::move(s));
            }
            break;
        }
        case 1: {  // an owned sprite the frame deletes once it is finished
            auto* s = new CFillSprite(Bgra(0, uint8_t(random()), 0, 128));
            s->m_bOwned = 1;
            if (!s->Create(nullptr, window.get(), 1, plat::Rect{x, y, x + 70, y + 70}, 5)) {
                delete s;
                break;
            }
            window->AddTopLevelSprite(s);
            window->MarkFinished(s);
            break;
        }
        case 2:
            if (!held.empty()) {
                auto& s = held[pick(held.size())];
                s->SetVisible(!s->m_bVisible.load());
            }
            break;
        case 3:
            if (!held.empty())
                held[pick(held.size())]->SetRect(x, y, 10 + x % 60, 10 + y % 60);
            break;
        case 4:
            if (!held.empty())
                held[pick(held.size())]->SetColour(Bgra(0, 0, uint8_t(random()), 255));
            break;
        case 5:
            if (!held.empty()) {  // removed and deleted at once
                const size_t i = pick(held.size());
                window->RemoveTopLevelSprite(held[i].get());
                held.erase(held.begin() + ptrdiff_t(i));
            }
            break;
        case 6:
            if (!held.empty()) {  // a child, itself with an owned grandchild
                CSprite* parent = held[pick(held.size())].get();
                auto c = std::make_unique<CFillSprite>(Bgra(9, 9, 9, 200));
                if (c->Create(parent, nullptr, 2, plat::Rect{2, 2, 20, 20}, 0)) {
                    parent->AddChild(c.get());
                    auto* g = new CFillSprite;
                    g->m_bOwned = 1;
                    if (g->Create(c.get(), nullptr, 3, plat::Rect{1, 1, 5, 5}, 0))
                        c->AddChild(g);
                    else
                        delete g;
                    children.push_back(std::move(c));
                }
            }
            break;
        case 7:
            if (!children.empty()) {  // a child deleted while its parent is drawn
                const size_t i = pick(children.size());
                children[i]->Detach();
                children.erase(children.begin() + ptrdiff_t(i));
            }
            break;
        default:
            if (!held.empty()) {  // a parent deleted with its children still held
                const size_t i = pick(held.size());
                held[i]->m_nAlpha = int32_t(random() % 256);
                if (random() % 4 == 0) {
                    held[i]->Detach();
                    held.erase(held.begin() + ptrdiff_t(i));
                }
            }
            break;
        }
        wnd.DispatchPending();
        if (steps % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(uitest::DispatchUntilPresented(wnd));
    window.reset();  // joins the render thread before anything it uses goes
    children.clear();  // what outlives the window no longer reaches it
    held.clear();
    unsetenv("ORBISCA_DPI");
}

// The list scrolls on this thread while the render thread moves what it drew,
// in the list and in the window, and draws what the scroll uncovered.
TEST(RenderThread, ScrollsAListWhileItDraws) {
    setenv("ORBISCA_DPI", "96", 1);
    plat::CHeadlessWindow wnd(uitest::HeadlessOfSize(400, 300));
    auto window = ThreadedWindow(wnd);
    ASSERT_TRUE(window);
    auto list = std::make_unique<CListSprite>();
    ASSERT_TRUE(list->Create(nullptr, window.get(), 1, plat::Rect{0, 0, 380, 280}, 1));
    window->AddTopLevelSprite(list.get());
    for (int i = 0; i < 200; ++i)
        list->AddItem(u"item", nullptr, uint64_t(i));
    list->SetRect(0, 0, 380, 280);
    window->SetReady(true);
    std::mt19937 random(11);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < end) {
        list->OnMouseWheel({10, 10}, int32_t(random() % 300) - 150);
        if (random() % 16 == 0)
            list->SetViewMode(int32_t(random() % 4) + 1);
        wnd.DispatchPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(uitest::DispatchUntilPresented(wnd));
    window.reset();
    list.reset();
    unsetenv("ORBISCA_DPI");
}

// Nothing is drawn before the window is ready; once ready, frames follow.
TEST(RenderThread, WaitsForTheReadyFlag) {
    setenv("ORBISCA_DPI", "96", 1);
    plat::CHeadlessWindow wnd(uitest::HeadlessOfSize(100, 100));
    CRenderWindow window;
    ASSERT_TRUE(window.Create(&wnd, plat::WindowOptions{}));
    CFillSprite s(Bgra(1, 2, 3, 255));
    ASSERT_TRUE(s.Create(nullptr, &window, 1, plat::Rect{0, 0, 100, 100}, 5));
    window.AddTopLevelSprite(&s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s.draws.load(), 0);
    window.SetReady(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    uint32_t pixel = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        wnd.ReadScreenPixel(50, 50, pixel);
        if (pixel == Bgra(1, 2, 3, 255))
            break;
        wnd.Sleep(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pixel, Bgra(1, 2, 3, 255));
    window.RemoveTopLevelSprite(&s);
    unsetenv("ORBISCA_DPI");
}

}  // namespace

namespace {

// Draws every frame.
class CBusySprite : public uitest::CFillSprite {
public:
    using CFillSprite::CFillSprite;
    bool Draw(uint32_t now) override {
        m_bDirty = 1;
        return CFillSprite::Draw(now);
    }
};

// A child hidden and shown as fast as possible while its parent is composed
// in every frame: its back buffer is freed and remade between frames only.
TEST(RenderThread, ChildBuffersChangeOnlyBetweenFrames) {
    setenv("ORBISCA_DPI", "96", 1);
    plat::CHeadlessWindow wnd(uitest::HeadlessOfSize(256, 256));
    auto window = std::make_unique<CRenderWindow>();
    ASSERT_TRUE(window->Create(&wnd, plat::WindowOptions{}));
    CBusySprite parent(Bgra(1, 1, 1, 255));
    ASSERT_TRUE(parent.Create(nullptr, window.get(), 1, plat::Rect{0, 0, 256, 256}, 5));
    std::vector<std::unique_ptr<CBusySprite>> children;
    for (int i = 0; i < 4; ++i) {
        auto c = std::make_unique<CBusySprite>(Bgra(2, 2, 2, 128));
        ASSERT_TRUE(c->Create(&parent, nullptr, 2, plat::Rect{i * 60, 0, i * 60 + 60, 256}, 0));
        parent.AddChild(c.get());
        children.push_back(std::move(c));
    }
    window->AddTopLevelSprite(&parent);
    window->SetReady(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        CSprite& c = *children[size_t(i % 4)];
        c.SetVisible(!c.m_bVisible.load());
        if (i % 16 == 0)
            c.SetRect(c.m_rect.left, 0, 60, 200 + i % 56);
        wnd.DispatchPending();
    }
    EXPECT_TRUE(uitest::DispatchUntilPresented(wnd));
    window.reset();
    unsetenv("ORBISCA_DPI");
}

}  // namespace
