/*
 * Hands out layer ids, and copies and frees what layers hold. Each new layer takes the next id
 * from one shared counter, and copying leaves the target's id as it was. CTextLayer's copy runs
 * the plain one first, then adds text and style when the source has them.
 */
#include "imagecore/Layer.h"


#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Layers are made on the user-interface thread, but an operation may copy a
// document on its own thread; the counter is atomic so ids stay unique.
std::atomic<uint32_t> gLayerCounter{0};

}  // namespace

uint32_t PeekNextLayerId() { return gLayerCounter.load(); }

// The counter only rises here: for a stored id of 7, a counter at 3 becomes 8 and one at 12 stays.
// A failed exchange reloads `current`, so the loop also ends once another thread has raised it far
// enough.
void RaiseLayerCounterPast(uint32_t storedId) {
    const uint32_t wanted = storedId + 1;
    uint32_t current = gLayerCounter.load();
    while (current < wanted && !gLayerCounter.compare_exchange_weak(current, wanted)) {
    }
}

void InitTextStyle(TextStyle* style) {
    std::memset(style, 0, sizeof *style);
    const char16_t face[] = u"Tahoma";
    std::memcpy(style->faceName, face, sizeof face);
    style->size = 20;
    style->lineSpacing = 20;
    style->antialias = 1;
}

// Copies field by field, so a field added to TextStyle must be added here too.
void CopyTextStyle(TextStyle* dst, const TextStyle* src) {
    std::memcpy(dst->faceName, src->faceName, sizeof dst->faceName);
    dst->size = src->size;
    dst->bold = src->bold;
    dst->italic = src->italic;
    dst->underline = src->underline;
    dst->alignment = src->alignment;
    std::memcpy(dst->colour, src->colour, sizeof dst->colour);
    dst->lineSpacing = src->lineSpacing;
    dst->antialias = src->antialias;
    dst->charset = src->charset;
    std::memcpy(dst->secondName, src->secondName, sizeof dst->secondName);
}

CZKLayer::CZKLayer() : id(gLayerCounter.fetch_add(1)) {}

CZKLayer::~CZKLayer() { FreeData(); }

void CZKLayer::FreeData() {
    std::lock_guard<plat::CRecursiveLock> hold(lock);
    ReleasePixels(&mask);
    ReleasePixels(&pixels);
}

// On 0 the target may already hold the new pixels while its name, place and other properties are
// still the old ones.
int CZKLayer::CopyFrom(const CZKLayer* other) {
    if (!other)
        return 0;
    if (other == this)
        return 1;
    if (other->pixels.pixels) {
        if (!pixels.CopyFrom(&other->pixels))
            return 0;
    } else {
        ReleasePixels(&pixels);
    }
    if (!mask.CopyFrom(&other->mask))
        return 0;
    CopyProperties(other);
    return 1;
}

void CZKLayer::CopyProperties(const CZKLayer* other) {
    addedLayer = other->addedLayer;
    visible = other->visible;
    opacity = other->opacity;
    blend = other->blend;
    x = other->x;
    y = other->y;
    std::memcpy(name, other->name, sizeof name);
    name[kLayerNameLength - 1] = 0;
}

CTextLayer::CTextLayer() {
    kind |= kLayerKindText;
    InitTextStyle(&style);
}

int CTextLayer::CopyFrom(const CZKLayer* other) {
    if (!CZKLayer::CopyFrom(other))
        return 0;
    if (other == this || !other->IsText())
        return 1;
    const auto* source = dynamic_cast<const CTextLayer*>(other);
    if (!source)
        return 1;  // a kind bit without the text behind it: nothing more to copy
    std::memcpy(text, source->text, sizeof text);
    CopyTextStyle(&style, &source->style);
    return 1;
}

void DeleteLayerObject(CZKLayer* layer) {
    if (!layer)
        return;
    // The destructor calls FreeData again, so releasing the same pixels twice must do no harm.
    layer->FreeData();
    delete layer;
}
