// The byte records of documents and layers (little-endian, byte for byte as
// laid out here): the document record with its area records and layer
// entries, the layer record (a text layer adds its text and attributes), the
// layer property list, and the project file reader. The undo history stores
// its steps as these records; project files hold one document record.
//
// Writers refuse what the fields cannot hold (more than 255 layers or areas,
// sides beyond 65535, positions outside 16 bits) instead of cutting it.
#pragma once

#include "imagecore/Document.h"
#include "imagecore/RecordFile.h"

#include <cstddef>
#include <cstdint>

struct DocRecordHeader {
    uint8_t version;      // 1; not checked on reading
    uint8_t headerSize;   // 12; reading requires exactly 12
    uint8_t layerCount;
    uint8_t areaCount;    // 0 when written without areas
    uint8_t hasSelection; // 1: a plane stream of the selection mask follows the path
    uint8_t currentLayer;
    uint16_t width;
    uint16_t height;
    uint16_t reserved;
};
static_assert(sizeof(DocRecordHeader) == 12);
static_assert(offsetof(DocRecordHeader, currentLayer) == 5);
static_assert(offsetof(DocRecordHeader, width) == 6);
static_assert(offsetof(DocRecordHeader, height) == 8);
static_assert(offsetof(DocRecordHeader, reserved) == 10);

// The document's path follows the header: 1024 UTF-16 units.
constexpr size_t kDocRecordPathBytes = kDocPathLength * 2;

// One saved area; its mask's plane stream follows.
struct AreaRecordHead {
    char16_t name[32];
    int32_t left;
    int32_t top;
    uint32_t canvasWidth;
    uint32_t canvasHeight;
    char16_t nameAgain[32];  // written from the same field; the reader keeps this copy
};
static_assert(sizeof(AreaRecordHead) == 144);
static_assert(offsetof(AreaRecordHead, left) == 64);
static_assert(offsetof(AreaRecordHead, top) == 68);
static_assert(offsetof(AreaRecordHead, canvasWidth) == 72);
static_assert(offsetof(AreaRecordHead, canvasHeight) == 76);
static_assert(offsetof(AreaRecordHead, nameAgain) == 80);

// Kind of a layer entry (u32 before its layer record).
constexpr uint32_t kLayerEntryPlain = 0;
constexpr uint32_t kLayerEntryText = 1;

// The head of a layer record; the layer's pixel stream follows.
struct LayerRecordHeader {
    uint8_t version;     // 1; not checked on reading
    uint8_t headerSize;  // 78 written; reading refuses above 80 and always reads 80 bytes
    int16_t x;
    int16_t y;
    uint8_t hadMask;     // no mask data follows; not used on reading
    uint8_t reserved;
    char16_t name[32];
    uint8_t opacity;
    uint8_t blend;
    uint8_t visible;
    uint8_t addedLayer;
    uint32_t id;
};
static_assert(sizeof(LayerRecordHeader) == 80);
static_assert(offsetof(LayerRecordHeader, x) == 2);
static_assert(offsetof(LayerRecordHeader, y) == 4);
static_assert(offsetof(LayerRecordHeader, hadMask) == 6);
static_assert(offsetof(LayerRecordHeader, name) == 8);
static_assert(offsetof(LayerRecordHeader, opacity) == 72);
static_assert(offsetof(LayerRecordHeader, blend) == 73);
static_assert(offsetof(LayerRecordHeader, visible) == 74);
static_assert(offsetof(LayerRecordHeader, addedLayer) == 75);
static_assert(offsetof(LayerRecordHeader, id) == 76);

// The tail of a text layer's record: the text, then the 224-byte TextStyle.
constexpr size_t kTextTailTextBytes = kLayerTextLength * 2;  // 2050

// The header a layer is written with; false when its position does not fit
// the 16-bit fields.
bool BuildLayerHeader(const CZKLayer* layer, LayerRecordHeader* header);

// Layer property list: u16 count, u16 current layer, then the 80-byte header
// of every layer. Reading requires the document's layer count and a current
// layer below it, and changes nothing unless the whole list reads.
int WriteLayerProperties(const CZKDoc* doc, CRecordFile* file);
int ReadLayerProperties(CZKDoc* doc, CRecordFile* file);

// A project file: a u32 metadata flag (non-zero when metadata items follow
// the document), then one document record with its selection and areas. 1 and
// the document filled, or 0 and the document cleared. The file is left after
// the document, where the metadata items begin.
int ReadProject(CRecordFile* file, CZKDoc* doc, uint32_t* metadataFlag);
int ReadProjectFile(const char16_t* path, CZKDoc* doc, uint32_t* metadataFlag);
