// Fixtures of the document record, history and PSD tests: working-space
// pictures made by code, layered documents, pixel comparisons, running an
// independent reader, and recording fakes of the history's hooks.
#pragma once

#include "imagecore/Document.h"
#include "imagecore/HistoryHooks.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/SavedArea.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testdoc {

// A w x h working-space picture in which neighbouring pixels differ; with
// `translucent` the alpha runs through every 8-bit step, 0 included.
inline bool MakePicture(Bitmap64* picture, uint32_t w, uint32_t h, uint32_t seed = 1, bool translucent = false) {
    if (!picture->Create(w, h))
        return false;
    uint32_t state = seed * 2654435761u + 7;
    for (uint64_t i = 0; i < uint64_t(w) * h; ++i) {
        state = state * 1103515245u + 12345u;
        uint16_t* p = picture->pixels + i * 4;
        p[0] = uint16_t(state >> 8);
        p[1] = uint16_t((i * 2311 + seed * 977) & 0xFFFF);
        p[2] = uint16_t(state >> 15);
        p[3] = translucent ? uint16_t(((i * 37 + seed) % 256) << 8) : 0xFFFF;
    }
    return true;
}

// One colour everywhere.
inline bool MakeSolid(Bitmap64* picture, uint32_t w, uint32_t h, uint16_t b, uint16_t g, uint16_t r,
                      uint16_t a = 0xFFFF) {
    if (!picture->Create(w, h))
        return false;
    for (uint64_t i = 0; i < uint64_t(w) * h; ++i) {
        uint16_t* p = picture->pixels + i * 4;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = a;
    }
    return true;
}

inline bool SamePixels(const Bitmap64& a, const Bitmap64& b) {
    return a.width == b.width && a.height == b.height && !!a.pixels == !!b.pixels &&
           (!a.pixels || std::memcmp(a.pixels, b.pixels, uint64_t(a.width) * a.height * 8) == 0);
}

// The largest colour difference the pixel stream's 12-bit luma and 10-bit
// chroma leave (the corners of the colour cube come to 193).
constexpr int kPixelStreamPrecision = 200;

// Largest difference of one colour channel (B, G, R) between two pictures of
// one size; -1 when the sizes differ.
inline int MaxColourDifference(const Bitmap64& a, const Bitmap64& b) {
    if (a.width != b.width || a.height != b.height || !a.pixels || !b.pixels)
        return -1;
    int most = 0;
    for (uint64_t i = 0; i < uint64_t(a.width) * a.height * 4; ++i)
        if (i % 4 != 3)
            most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return most;
}

// A document of `count` layers over a w x h canvas, each a picture of its
// own; layer i is named "L<i>".
inline bool MakeDocument(CZKDoc* doc, int count, uint32_t w = 8, uint32_t h = 6) {
    for (int i = 0; i < count; ++i) {
        OwnedBitmap64 picture;
        const std::u16string name = u"L" + std::u16string(1, char16_t(u'0' + i % 10));
        if (!MakePicture(&picture, w, h, uint32_t(i + 1)) || !doc->AddLayer(&picture, name.c_str(), -1))
            return false;
    }
    return true;
}

// Three layers over a 12 x 10 canvas: a base layer, a translucent plain
// layer with a mask, a name of 31 units and a blend mode at a negative
// position, and a text layer on top; a selection mask and two saved areas;
// a path; current layer 1.
inline bool MakeRichDocument(CZKDoc* doc) {
    if (!MakeDocument(doc, 1, 12, 10))
        return false;
    OwnedBitmap64 middle, top;
    if (!MakePicture(&middle, 5, 4, 7, true) || !doc->AddLayer(&middle, u"middle", -1))
        return false;
    CZKLayer* layer = doc->layers[1];
    layer->x = -3;
    layer->y = 9;
    layer->opacity = 200;
    layer->blend = 7;
    layer->visible = 0;
    const char16_t longName[] = u"abcdefghijklmnopqrstuvwxyz01234";  // 31 units and the terminator
    std::memcpy(layer->name, longName, sizeof longName);
    if (!layer->mask.Create(5, 4))
        return false;
    std::memset(layer->mask.pixels, 0x40, 20);

    auto* text = new CTextLayer;
    if (!MakePicture(&top, 6, 2, 9) || !text->pixels.CopyFrom(&top)) {
        delete text;
        return false;
    }
    const char16_t words[] = u"Grüße, 世界";
    std::memcpy(text->text, words, sizeof words);
    text->style.bold = 1;
    text->style.size = 33;
    text->style.colour[2] = 0xFFFF;
    std::memcpy(text->name, u"text", 10);
    text->x = 2;
    text->y = 3;
    doc->layers.push_back(text);

    if (!doc->selection.Create(12, 10))
        return false;
    for (uint32_t i = 0; i < 120; ++i)
        doc->selection.pixels[i] = uint8_t(i * 2);
    for (int a = 0; a < 2; ++a) {
        auto* area = new SavedArea;
        std::memcpy(area->name, a ? u"second" : u"first", a ? 14 : 12);
        area->left = a + 1;
        area->top = 2 * a;
        area->canvasWidth = 12;
        area->canvasHeight = 10;
        if (!area->mask.Create(3 + a, 2)) {
            DeleteSavedArea(area);
            return false;
        }
        std::memset(area->mask.pixels, 0x80 + a, area->mask.width * 2);
        doc->areas.push_back(area);
    }
    const char16_t path[] = u"/photos/rich.zkdoc";
    std::memcpy(doc->path, path, sizeof path);
    doc->currentLayer = 1;
    return true;
}

// The standard output of a command (run through the shell); empty on failure.
inline std::vector<uint8_t> RunCapture(const std::string& command) {
    std::vector<uint8_t> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    if (pclose(pipe) != 0)
        out.clear();
    return out;
}

// Records every call of the history's hooks, in order, as short words.
class HookRecorder {
public:
    static HookRecorder& Get() {
        static HookRecorder recorder;
        return recorder;
    }
    static void Install() {
        InstallRefreshHistoryPanelHook(&Refresh);
        InstallSaveCrashStatusHook(&CrashStatus);
        InstallBusyIndicatorHook(&Busy);
        InstallFrameLockHook(&Frame);
        Get().calls.clear();
    }
    static void Uninstall() {
        InstallRefreshHistoryPanelHook(nullptr);
        InstallSaveCrashStatusHook(nullptr);
        InstallBusyIndicatorHook(nullptr);
        InstallFrameLockHook(nullptr);
    }
    int Count(const std::string& word) const { return int(std::count(calls.begin(), calls.end(), word)); }

    std::vector<std::string> calls;
    int lastRefreshCount = -1;    // entries the panel saw at its last refresh
    int lastRefreshCurrent = -2;  // and the current index

private:
    static void Refresh(CHistoryPanel*, const IHistoryView* history) {
        Get().calls.push_back("refresh");
        Get().lastRefreshCount = int(history->HistoryEntryCount());
        Get().lastRefreshCurrent = history->HistoryCurrentIndex();
    }
    static void CrashStatus() { Get().calls.push_back("crash"); }
    static void Busy(bool show) { Get().calls.push_back(show ? "busy" : "idle"); }
    static void Frame(bool lock) { Get().calls.push_back(lock ? "lock" : "unlock"); }
};

// An address that stands for the editor's history panel.
inline CHistoryPanel* FakePanel() {
    static int anchor;
    return reinterpret_cast<CHistoryPanel*>(&anchor);
}

}  // namespace testdoc
