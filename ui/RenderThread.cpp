// The render thread and the frame: update the top-level sprites, compose the
// marked tiles of the window in layer order and show them, scaled up on dense
// displays.
#include <algorithm>
#include <cstring>

#include "ui/AlphaTables.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/TileUpscale.h"

bool CRenderWindow::OnInitDialog() {
    if (!m_pWnd)
        return false;
    m_pWnd->ShowWindow(plat::SW_MAXIMIZE);
    m_dScale = ScaleFactorForDensity(m_pWnd->DisplayDensity());
    m_nClientW = 100;
    m_nClientH = 100;
    m_nLogicalW = int32_t(100 / m_dScale);
    m_nLogicalH = int32_t(100 / m_dScale);
    // The maximising above came before any size was known: lay the window out now.
    const plat::Point client = m_pWnd->ClientSize();
    if (client.x > 0 && client.y > 0)
        OnSize(plat::SIZE_RESTORED, client.x, client.y);
    if (!m_bTablesBuilt) {
        if (!BuildAlphaTables())
            return false;
        m_bTablesBuilt = true;
    }
    if (m_bRenderThreadEnabled && !m_renderThread.Joinable()) {
        {
            std::lock_guard<std::mutex> g(m_renderMutex);
            m_bStopRender = false;
        }
        if (!m_renderThread.Start([this] { RenderThreadProc(); }))
            return false;
    }
    // The first frame composes the whole window and may start an effect:
    // the threads of the parallel loops are brought up before it, by the
    // render thread while it waits or else here.
    if (!m_bRenderThreadEnabled)
        plat::WarmParallelism();
    m_pWnd->SetTimer(kHoverTimer, kHoverPeriodMs);
    return true;
}

void CRenderWindow::RenderThreadProc() {
    plat::CEvent* endEvent = CreateThreadEndEvent();
    plat::WarmParallelism();
    {
        std::unique_lock<std::mutex> g(m_renderMutex);
        m_renderCv.wait(g, [this] { return m_bStopRender || m_bReady.load() != 0; });
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_renderMutex);
            if (m_bStopRender)
                break;
        }
        if (!m_pWnd->IsWindow() || !LiveRenderWindow.load())
            break;
        const uint64_t started = plat::TickCount64();
        RenderFrame(m_pWnd->Now());
        if (!LiveRenderWindow.load())
            break;
        // At most one frame per 30 ms; a longer frame is followed at once by the next.
        const uint64_t spent = plat::TickCount64() - started;
        if (spent < kFrameMs) {
            std::unique_lock<std::mutex> g(m_renderMutex);
            m_renderCv.wait_for(g, std::chrono::milliseconds(kFrameMs - spent), [this] { return m_bStopRender; });
        }
    }
    if (endEvent)
        endEvent->Set();
}

void CRenderWindow::StopRenderThread() {
    {
        std::lock_guard<std::mutex> g(m_renderMutex);
        m_bStopRender = true;
    }
    m_renderCv.notify_all();
    if (m_renderThread.Joinable())
        m_renderThread.Join();
}

void CRenderWindow::RenderFrame(uint32_t now) {
    const plat::Point client = m_pWnd ? m_pWnd->ClientSize() : plat::Point{};
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    m_nClientW = client.x;
    m_nClientH = client.y;
    const int32_t lw = int32_t(client.x / m_dScale), lh = int32_t(client.y / m_dScale);
    m_nLogicalW = lw;
    m_nLogicalH = lh;
    if (lw <= 0 || lh <= 0)
        return;
    if (!m_backBuffer.HasPixels() || int32_t(m_backBuffer.width) != lw || int32_t(m_backBuffer.height) != lh) {
        if (!m_backBuffer.Create(uint32_t(lw), uint32_t(lh)))
            return;
        std::fill(m_tiles.begin(), m_tiles.end(), uint8_t(1));
        m_bTilesMarked = true;
    }
    if (++m_nFrameCounter >= kRefreshFrames) {
        MarkAllDirty();
        m_nFrameCounter = 0;
    }

    bool drew = false;
    for (size_t i = 0; i < m_topLevel.size(); ++i) {
        CSprite* s = m_topLevel[i];
        if (IsSpriteAlive(s) && s->m_bVisible.load() && !s->m_bClosing.load() && s->Update(now))
            drew = true;
    }

    // Marks made outside Update (a sprite hidden, the window resized) are shown at once too.
    if (drew || m_bTilesMarked) {
        const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
        int32_t composed = 0;
        for (int32_t r = 0; r < kTileRows && r * kTileSize < bh; ++r) {
            for (int32_t c = 0; c < kTileCols && c * kTileSize < bw; ++c) {
                uint8_t& tile = m_tiles[size_t(r) * kTileCols + size_t(c)];
                if (!tile)
                    continue;
                const int32_t x0 = c * kTileSize, y0 = r * kTileSize;
                const int32_t x1 = std::min(x0 + kTileSize, bw), y1 = std::min(y0 + kTileSize, bh);
                if (tile == kTileCompose) {
                    ComposeTile(x0, y0, x1, y1);
                    ++composed;
                }
                BlitTiles(x0, y0, x1, y1);
                tile = 0;
            }
        }
        m_bTilesMarked = false;
        m_nLastComposedTiles = composed;
    }

    // Finished and closing sprites leave the list; the owned ones are deleted
    // on the user-interface thread, which may still hold pointers to them.
    bool handedOver = false;
    std::erase_if(m_topLevel, [&](CSprite* s) {
        if (!IsSpriteAlive(s))
            return true;
        if (!s->m_bFinished.load() && !s->m_bClosing.load())
            return false;
        if (s->m_bOwned) {
            m_dropped.push_back(s);
            handedOver = true;
        }
        return true;
    });
    RebuildLayerList();
    if (handedOver && m_pWnd)
        m_pWnd->PostMessage(WM_RELEASE_SPRITES);
}

void CRenderWindow::MarkTiles(const plat::Rect& rect) {
    const int64_t c1 = (int64_t(rect.right) + kTileSize - 1) / kTileSize;
    const int64_t r1 = (int64_t(rect.bottom) + kTileSize - 1) / kTileSize;
    if (c1 < 0 || r1 < 0)
        return;
    const int64_t c0 = std::max<int64_t>(rect.left / kTileSize, 0);
    const int64_t r0 = std::max<int64_t>(rect.top / kTileSize, 0);
    if (c0 >= kTileCols || r0 >= kTileRows)
        return;
    const int64_t ce = std::min<int64_t>(c1, kTileCols), re = std::min<int64_t>(r1, kTileRows);
    if (c0 >= ce || r0 >= re)
        return;
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    for (int64_t r = r0; r < re; ++r)
        std::memset(&m_tiles[size_t(r) * kTileCols + size_t(c0)], 1, size_t(ce - c0));
    m_bTilesMarked = true;
}

namespace {

// Calls mark with the window rectangle of every visible sprite of the subtree
// that is composed after `after` (all of them when `after` is null or passed).
template <typename Mark>
void ForSpritesComposedAfter(const CSprite* node, const CSprite* after, bool& passed, const Mark& mark) {
    if (!IsSpriteAlive(node) || !node->m_bVisible.load() || node->m_bClosing.load())
        return;
    if (node == after) {
        passed = true;
    } else if (passed || !after) {
        plat::Rect area{0, 0, node->Width(), node->Height()};
        node->RectToWindow(area);
        mark(area);
    }
    for (const CSprite* child : node->m_children)
        ForSpritesComposedAfter(child, after, passed, mark);
}

}  // namespace

void CRenderWindow::MoveComposed(const CSprite* sprite, plat::Rect rect, int32_t dy) {
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    rect = RectIntersect(rect, {0, 0, bw, bh});
    if (RectIsEmpty(rect) || !m_backBuffer.HasPixels())
        return;
    if (dy <= -(rect.bottom - rect.top) || dy >= rect.bottom - rect.top) {
        MarkTiles(rect);
        return;
    }
    const auto eachTile = [&](const plat::Rect& area, const auto& fn) {
        for (int32_t r = std::max(area.top, 0) / kTileSize; r < kTileRows && r * kTileSize < area.bottom; ++r)
            for (int32_t c = std::max(area.left, 0) / kTileSize; c < kTileCols && c * kTileSize < area.right; ++c)
                fn(m_tiles[size_t(r) * kTileCols + size_t(c)], r, c);
    };
    const auto show = [&](const plat::Rect& area) {
        if (!RectIsEmpty(area))
            eachTile(area, [](uint8_t& tile, int32_t, int32_t) {
                if (!tile)
                    tile = kTileShow;
            });
    };
    // Marks not yet composed or shown travel with the pixels they stand for.
    std::vector<std::pair<plat::Rect, uint8_t>> travel;
    eachTile(rect, [&](uint8_t& tile, int32_t r, int32_t c) {
        if (tile)
            travel.emplace_back(RectIntersect(rect, {c * kTileSize, r * kTileSize + dy, (c + 1) * kTileSize,
                                                     (r + 1) * kTileSize + dy}),
                                tile);
    });
    plat::MoveRows(m_backBuffer.Row32(0), m_backBuffer.width, rect, dy);
    // The screen moves along where each composed pixel is shown as its own
    // block; the 2x up-scaler reads the pixels above and left of each one, so
    // the first moved row and the pixels beside the rectangle are shown again.
    // Otherwise everything moved is shown again.
    const int32_t factor = m_dScale == 1.0                                                     ? 1
                           : m_dScale == 2.0 && m_nClientW == 2 * bw && m_nClientH == 2 * bh ? 2
                                                                                               : 0;
    if (factor && m_pWnd) {
        m_pWnd->MoveScreen({rect.left * factor, rect.top * factor, rect.right * factor, rect.bottom * factor},
                           dy * factor);
        if (factor == 2) {
            const int32_t first = dy > 0 ? rect.top + dy : rect.top;
            show({rect.left, first, rect.right, first + 1});
            show({rect.left, rect.bottom, rect.right, std::min(rect.bottom + 1, bh)});
            show({rect.left, rect.top, rect.left + 1, rect.bottom});
            show({rect.right, rect.top, std::min(rect.right + 1, bw), std::min(rect.bottom + 1, bh)});
        }
    } else {
        show(rect);
    }
    m_bTilesMarked = true;
    for (const auto& [area, tile] : travel) {
        if (RectIsEmpty(area))
            continue;
        if (tile == kTileCompose)
            MarkTiles(area);
        else
            show(area);
    }
    MarkTiles(dy > 0 ? plat::Rect{rect.left, rect.top, rect.right, rect.top + dy}
                     : plat::Rect{rect.left, rect.bottom + dy, rect.right, rect.bottom});
    // What lies over the sprite did not move: where it is, and where the move
    // took its pixels.
    const auto markOver = [&](const plat::Rect& area) {
        for (const plat::Rect& part : {area, plat::Rect{area.left, area.top + dy, area.right, area.bottom + dy}}) {
            const plat::Rect over = RectIntersect(rect, part);
            if (!RectIsEmpty(over))
                MarkTiles(over);
        }
    };
    const CSprite* top = sprite;
    while (top->m_pParent)
        top = top->m_pParent;
    if (m_layerSorted.size() != m_topLevel.size())
        RebuildLayerList();
    bool passed = false;
    ForSpritesComposedAfter(top, sprite, passed, markOver);
    bool above = false;
    for (const CSprite* s : m_layerSorted) {
        if (above) {
            bool all = true;
            ForSpritesComposedAfter(s, nullptr, all, markOver);
        }
        above = above || s == top;
    }
}

void CRenderWindow::MarkAllDirty() {
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    std::fill(m_tiles.begin(), m_tiles.end(), uint8_t(1));
    m_bTilesMarked = true;
}

void CRenderWindow::RebuildLayerList() {
    std::lock_guard<plat::CRecursiveLock> frame(m_frameLock);
    std::lock_guard<plat::CRecursiveLock> layers(m_layerLock);
    m_layerSorted = m_topLevel;
    std::stable_sort(m_layerSorted.begin(), m_layerSorted.end(), [](const CSprite* a, const CSprite* b) {
        return uint32_t(a->m_nLayer) < uint32_t(b->m_nLayer);
    });
}

void CRenderWindow::ComposeTile(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (m_layerSorted.size() != m_topLevel.size())
        RebuildLayerList();
    for (int32_t y = y0; y < y1; ++y)
        std::memset(m_backBuffer.Row32(uint32_t(y)) + x0, 0, size_t(x1 - x0) * 4);
    const plat::Rect tile{x0, y0, x1, y1};
    for (CSprite* s : m_layerSorted) {
        if (!IsSpriteAlive(s) || !s->m_bVisible.load() || s->m_bClosing.load() || !s->IsEffectivelyVisible())
            continue;
        std::lock_guard<plat::CRecursiveLock> own(s->m_lock);
        if (!s->m_backBuffer.HasPixels())
            continue;
        const plat::Rect area{s->m_rect.left, s->m_rect.top, s->m_rect.left + int32_t(s->m_backBuffer.width),
                              s->m_rect.top + int32_t(s->m_backBuffer.height)};
        if (area.left > tile.right || area.right < tile.left || area.top > tile.bottom || area.bottom < tile.top)
            continue;
        s->ComposeSprite(&m_backBuffer, RectIntersect(area, tile), true);
    }
}

void CRenderWindow::BlitTiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (!m_pWnd || !m_backBuffer.HasPixels())
        return;
    if (m_dScale == 1.0) {
        m_pWnd->Blit(x0, y0, x1 - x0, y1 - y0, m_backBuffer.Row32(uint32_t(y0)) + x0, m_backBuffer.width);
        return;
    }
    // The client-to-logical ratios can make a scaled tile a pixel larger than
    // 64 x factor: the buffer has room for that.
    const int32_t side = int32_t(kTileSize * m_dScale) + 2;
    if (!m_upscale.HasPixels() && !m_upscale.Create(uint32_t(side), uint32_t(side)))
        return;
    std::memset(m_upscale.pixels, 0, m_upscale.byteSize);
    const int64_t cw = m_nClientW.load(), ch = m_nClientH.load();
    const int64_t lw = m_backBuffer.width, lh = m_backBuffer.height;
    const int32_t X0 = int32_t(x0 * cw / lw), X1 = int32_t(x1 * cw / lw);
    const int32_t Y0 = int32_t(y0 * ch / lh), Y1 = int32_t(y1 * ch / lh);
    const int32_t w = std::min<int32_t>(X1 - X0, int32_t(m_upscale.width));
    const int32_t h = std::min<int32_t>(Y1 - Y0, int32_t(m_upscale.height));
    if (w <= 0 || h <= 0)
        return;
    uint32_t* dst = m_upscale.Row32(0);
    if (m_dScale == 1.5)
        UpscaleTile15x(m_backBuffer, x0, y0, dst, int32_t(m_upscale.width), w, h);
    else
        UpscaleTile2x(m_backBuffer, x0, y0, dst, int32_t(m_upscale.width), w, h);
    m_pWnd->Blit(X0, Y0, w, h, dst, m_upscale.width);
}
