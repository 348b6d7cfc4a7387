// The layers of a document: CZKLayer (pixels in the working space with a
// position, mask, name, opacity, blend mode and visibility) and CTextLayer,
// which adds its text and the 224-byte text attribute record. A document owns
// its layers; a layer owns its pixels and mask.
#pragma once

#include "imagecore/PixelRecords.h"
#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>

class CRecordFile;

// Layer blend modes (CZKLayer::blend). Mode m of 1 .. 10 blends with
// BlendPixel64 mode m - 1; any other value composites as normal.
enum LayerBlend : uint8_t {
    kBlendNormal = 0,
    kBlendDarken = 1,
    kBlendLighten = 2,
    kBlendMultiply = 5,
    kBlendScreen = 6,
    kBlendOverlay = 7,
    kBlendHardLight = 8,
    kBlendSoftLight = 9,
    kBlendDifference = 10,
};

// Bit 0 of CZKLayer::kind: the object is a CTextLayer.
constexpr uint32_t kLayerKindText = 1;

constexpr size_t kLayerNameLength = 32;
constexpr size_t kLayerTextLength = 1025;

// The text attributes of a CTextLayer. Written byte for byte after a text
// layer's record, so the layout is fixed (little-endian); every field lies at
// its natural alignment, so there is no padding.
struct TextStyle {
    char16_t faceName[64];   // "Font"
    int32_t size;            // "Size"
    uint8_t bold;            // "Bold"
    uint8_t italic;          // "Italic"
    uint8_t underline;       // "Underline"
    uint8_t alignment;       // "Alignment": 0 left, 1 centre, 2 right
    uint16_t colour[4];      // working-space B, G, R, A ("B", "G", "R")
    int32_t lineSpacing;     // "Linespace"
    uint8_t antialias;       // "Antialias"
    uint8_t reserved1[3];
    int32_t charset;         // "Charset"
    char16_t secondName[32];
    uint8_t reserved2[4];
};
static_assert(sizeof(TextStyle) == 224);
static_assert(offsetof(TextStyle, size) == 128);
static_assert(offsetof(TextStyle, bold) == 132);
static_assert(offsetof(TextStyle, italic) == 133);
static_assert(offsetof(TextStyle, underline) == 134);
static_assert(offsetof(TextStyle, alignment) == 135);
static_assert(offsetof(TextStyle, colour) == 136);
static_assert(offsetof(TextStyle, lineSpacing) == 144);
static_assert(offsetof(TextStyle, antialias) == 148);
static_assert(offsetof(TextStyle, reserved1) == 149);
static_assert(offsetof(TextStyle, charset) == 152);
static_assert(offsetof(TextStyle, secondName) == 156);
static_assert(offsetof(TextStyle, reserved2) == 220);

// Defaults of the text tool's settings: face "Tahoma", size 20, line
// spacing 20, antialias on; everything else, the colour included, zero.
void InitTextStyle(TextStyle* style);

// Copies every named field; the reserved bytes of the destination stay.
void CopyTextStyle(TextStyle* dst, const TextStyle* src);

// The global layer counter: each constructed layer takes its value as id and
// increments it. Reading a stored layer raises it past the stored id.
uint32_t PeekNextLayerId();
void RaiseLayerCounterPast(uint32_t storedId);

class CZKLayer {
public:
    CZKLayer();
    virtual ~CZKLayer();
    CZKLayer(const CZKLayer&) = delete;
    CZKLayer& operator=(const CZKLayer&) = delete;

    // Copies pixels, added-layer flag, visibility, mask, opacity, blend mode,
    // position and name; not the id, not the kind. 0 when the pixels or the
    // mask cannot be allocated. A source without pixels leaves this layer
    // without pixels.
    virtual int CopyFrom(const CZKLayer* other);
    // The added-layer flag, visibility, opacity, blend mode, position and name.
    void CopyProperties(const CZKLayer* other);

    // Writes (load 0) or reads (load 1) the layer's record through the file
    // (imagecore/DocRecords.h). 1 or 0; a layer whose reading fails is left
    // without pixels.
    virtual int Serialize(CRecordFile* file, int load);

    // Under the layer's lock: frees mask and pixels.
    void FreeData();

    bool IsText() const { return (kind & kLayerKindText) != 0; }

    int32_t x = 0;  // canvas position of the top-left pixel; may be negative
    int32_t y = 0;
    Plane8 mask;    // copied and recorded, not applied by compositing
    char16_t name[kLayerNameLength] = {};
    uint8_t opacity = 255;
    uint8_t blend = kBlendNormal;
    uint8_t visible = 1;
    uint32_t addedLayer = 1;  // 0 for the base layer a document was opened with
    uint32_t kind = 0;
    uint32_t id = 0;
    plat::CRecursiveLock lock;
    Bitmap64 pixels;
};

class CTextLayer : public CZKLayer {
public:
    CTextLayer();

    // CZKLayer::CopyFrom, then the text and style when the other is a text layer.
    int CopyFrom(const CZKLayer* other) override;
    // The layer's record followed by the text and the text attributes.
    int Serialize(CRecordFile* file, int load) override;

    char16_t text[kLayerTextLength] = {};
    TextStyle style;
};

// Frees a layer's data and the layer itself; null is ignored.
void DeleteLayerObject(CZKLayer* layer);
