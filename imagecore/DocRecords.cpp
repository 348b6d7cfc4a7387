/*
 * Turns documents and layers into byte records and back over a CRecordFile, using the same field
 * order in both directions so that each reader consumes what its writer produced. A document
 * record is a header and path, then the optional selection, the areas and the layer entries, where
 * a kind number ahead of each layer tells the reader which object to create before that object
 * reads its own record. Loading fills the target object directly rather than a copy, so the
 * Serialize methods empty it first and drop what was read when a later step fails. The layer
 * property list reuses the layer header without pixels and is applied to layers that already
 * exist.
 */
#include "imagecore/DocRecords.h"

#include "imagecore/PixelStreams.h"
#include "platform/File.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

using Hold = std::lock_guard<plat::CRecursiveLock>;

// Guards the narrowing casts in BuildLayerHeader: 32767 passes, while 32768 is refused because it
// would be stored as -32768.
bool FitsInt16(int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// Text read from a record may fill its whole array with no terminator, so the last unit is
// sacrificed to end the string within bounds.
template <size_t N>
void Terminate(char16_t (&text)[N]) {
    text[N - 1] = 0;
}

// Leaves the layer's id alone, because a property list is applied to existing layers that keep
// theirs; CZKLayer::Serialize takes the id over itself. hadMask is ignored as well.
void ApplyLayerHeader(CZKLayer* layer, const LayerRecordHeader& header) {
    layer->addedLayer = header.addedLayer;
    layer->visible = header.visible;
    std::memcpy(layer->name, header.name, sizeof layer->name);
    Terminate(layer->name);
    layer->opacity = header.opacity;
    layer->blend = header.blend;
    layer->x = header.x;
    layer->y = header.y;
}

bool WriteArea(const SavedArea* area, CRecordFile* file) {
    AreaRecordHead head{};
    std::memcpy(head.name, area->name, sizeof head.name);
    head.left = area->left;
    head.top = area->top;
    head.canvasWidth = area->canvasWidth;
    head.canvasHeight = area->canvasHeight;
    std::memcpy(head.nameAgain, area->name, sizeof head.nameAgain);
    return file->Write(&head, sizeof head) && WritePlane8(&area->mask, file);
}

// The caller owns the returned area. Null stands for a failed allocation as well as a short or
// unreadable record, and a partly read area is deleted here.
SavedArea* ReadArea(CRecordFile* file) {
    AreaRecordHead head;
    SavedArea* area = new (std::nothrow) SavedArea;
    if (!area)
        return nullptr;
    if (!file->ReadAll(&head, sizeof head) || !ReadPlane8(file, &area->mask)) {
        DeleteSavedArea(area);
        return nullptr;
    }
    std::memcpy(area->name, head.nameAgain, sizeof area->name);
    Terminate(area->name);
    area->left = head.left;
    area->top = head.top;
    area->canvasWidth = head.canvasWidth;
    area->canvasHeight = head.canvasHeight;
    return area;
}

// The entry kind by the object's type, so that the kind always says whether
// a text tail follows.
uint32_t EntryKind(const CZKLayer* layer) {
    return dynamic_cast<const CTextLayer*>(layer) ? kLayerEntryText : kLayerEntryPlain;
}

// Null means either an unknown kind or no memory, and ReadDocument gives up in both cases: without
// knowing the kind it cannot tell where the next entry starts.
CZKLayer* NewLayerOfKind(uint32_t kind) {
    if (kind == kLayerEntryPlain)
        return new (std::nothrow) CZKLayer;
    if (kind == kLayerEntryText)
        return new (std::nothrow) CTextLayer;  // its colour starts zeroed
    return nullptr;
}

// The limits are checked before the first byte goes out, since the header's casts would wrap: 256
// layers would be stored as 0. A layer position outside 16 bits is only found when that layer is
// reached, so a 0 from here can leave a partial record in the file.
int WriteDocument(CZKDoc* doc, CRecordFile* file, bool withAreas) {
    const size_t areaCount = withAreas ? doc->areas.size() : 0;
    if (doc->layers.size() > 255 || areaCount > 255 || doc->currentLayer > 255 ||
        doc->width > kMaxRecordSide || doc->height > kMaxRecordSide)
        return 0;
    DocRecordHeader header{};
    header.version = 1;
    header.headerSize = sizeof header;
    header.layerCount = uint8_t(doc->layers.size());
    header.areaCount = uint8_t(areaCount);
    header.hasSelection = withAreas && doc->selection.pixels ? 1 : 0;
    header.currentLayer = uint8_t(doc->currentLayer);
    header.width = uint16_t(doc->width);
    header.height = uint16_t(doc->height);
    if (!file->Write(&header, sizeof header) || !file->Write(doc->path, kDocRecordPathBytes))
        return 0;
    if (header.hasSelection && !WritePlane8(&doc->selection, file))
        return 0;
    for (size_t i = 0; i < areaCount; ++i)
        if (!WriteArea(doc->areas[i], file))
            return 0;
    for (CZKLayer* layer : doc->layers) {
        const uint32_t kind = EntryKind(layer);
        if (!file->Write(&kind, 4) || !layer->Serialize(file, 0))
            return 0;
    }
    return 1;
}

// Expects the caller to have emptied the layer list, as entries are appended to it. A 0 can leave
// the document half filled, with the layers and areas inserted so far owned by it;
// CZKDoc::Serialize then clears it.
int ReadDocument(CZKDoc* doc, CRecordFile* file, bool withAreas) {
    DocRecordHeader header;
    if (!file->ReadAll(&header, sizeof header) || header.headerSize != sizeof header ||
        !file->ReadAll(doc->path, kDocRecordPathBytes))
        return 0;
    Terminate(doc->path);
    doc->width = header.width;
    doc->height = header.height;
    if (header.hasSelection == 1) {
        // The selection is canvas-sized; one of another size would be read
        // out of bounds by whoever walks it over the canvas.
        if (!ReadPlane8(file, &doc->selection) ||
            (doc->selection.pixels &&
             (doc->selection.width != doc->width || doc->selection.height != doc->height)))
            return 0;
    }
    for (uint32_t i = 0; i < header.areaCount; ++i) {
        SavedArea* area = ReadArea(file);
        if (!area)
            return 0;
        // Unwanted areas must still be read in full, because the layer entries come after them in
        // the file.
        if (!withAreas) {
            DeleteSavedArea(area);
        } else if (!InsertOwned(doc->areas, doc->areas.size(), area)) {
            DeleteSavedArea(area);
            return 0;
        }
    }
    for (uint32_t i = 0; i < header.layerCount; ++i) {
        uint32_t kind = 0;
        if (!file->ReadAll(&kind, 4))
            return 0;
        CZKLayer* layer = NewLayerOfKind(kind);
        if (!layer)
            return 0;
        // Until InsertOwned succeeds the layer belongs to this loop, which is why both failures
        // delete it here.
        if (!layer->Serialize(file, 1) || !InsertOwned(doc->layers, doc->layers.size(), layer)) {
            DeleteLayerObject(layer);
            return 0;
        }
    }
    // A stored current layer past the list would leave nothing current.
    doc->currentLayer = header.currentLayer;
    // With 3 layers and a stored current layer of 7, the last one, 2, becomes current. An empty
    // list keeps the stored number, since size() - 1 would wrap.
    if (!doc->layers.empty() && doc->currentLayer >= doc->layers.size())
        doc->currentLayer = uint32_t(doc->layers.size() - 1);
    doc->modified = 1;
    return 1;
}

}  // namespace

bool BuildLayerHeader(const CZKLayer* layer, LayerRecordHeader* header) {
    if (!FitsInt16(layer->x) || !FitsInt16(layer->y))
        return false;
    // Clearing the whole record first keeps stray memory out of the reserved byte, which is
    // written to the file too.
    std::memset(header, 0, sizeof *header);
    header->version = 1;
    header->headerSize = 78;
    header->x = int16_t(layer->x);
    header->y = int16_t(layer->y);
    header->hadMask = layer->mask.pixels ? 1 : 0;
    std::memcpy(header->name, layer->name, sizeof header->name);
    header->opacity = layer->opacity;
    header->blend = layer->blend;
    header->visible = layer->visible;
    header->addedLayer = uint8_t(layer->addedLayer);
    header->id = layer->id;
    return true;
}

// Saving holds the lock across header and pixels so that both describe the same state. Loading
// discards the old data before reading, so a failed load does not bring the previous pixels back.
int CZKLayer::Serialize(CRecordFile* file, int load) {
    if (!file)
        return 0;
    if (!load) {
        Hold hold(lock);
        LayerRecordHeader header;
        return BuildLayerHeader(this, &header) && file->Write(&header, sizeof header) &&
               WritePixels64(&pixels, file);
    }
    FreeData();
    int ok = 0;
    {
        Hold hold(lock);
        LayerRecordHeader header;
        if (file->ReadAll(&header, sizeof header) && header.headerSize <= sizeof header) {
            ApplyLayerHeader(this, header);
            id = header.id;
            RaiseLayerCounterPast(id);
            ok = ReadPixels64(file, &pixels);
        }
    }
    if (!ok)
        FreeData();
    return ok;
}

// The base record comes first in both directions and the text tail follows it. If the tail is
// short, the pixels already loaded are freed too, so a text layer never reports success without
// its text and style.
int CTextLayer::Serialize(CRecordFile* file, int load) {
    if (!CZKLayer::Serialize(file, load))
        return 0;
    if (!load)
        return file->Write(text, kTextTailTextBytes) && file->Write(&style, sizeof style);
    if (!file->ReadAll(text, kTextTailTextBytes) || !file->ReadAll(&style, sizeof style)) {
        FreeData();
        return 0;
    }
    Terminate(text);
    Terminate(style.faceName);
    Terminate(style.secondName);
    return 1;
}

// When loading, withAreas chooses between clearing everything and clearing only the layers
// beforehand. A failed read ends in a full Clear either way, so the caller must not count on
// keeping anything after a 0.
int CZKDoc::Serialize(CRecordFile* file, int load, int withAreas) {
    if (!file)
        return 0;
    if (!load) {
        Hold hold(lock);
        return WriteDocument(this, file, withAreas != 0);
    }
    if (withAreas)
        Clear();
    else
        ClearLayers();
    Hold hold(lock);
    if (ReadDocument(this, file, withAreas != 0))
        return 1;
    Clear();
    return 0;
}

// Counts are 16 bits wide here, so the 255-layer limit of the document record does not apply.
int WriteLayerProperties(const CZKDoc* doc, CRecordFile* file) {
    if (!doc || !file || doc->layers.size() > UINT16_MAX || doc->currentLayer > UINT16_MAX)
        return 0;
    const uint16_t head[2] = {uint16_t(doc->layers.size()), uint16_t(doc->currentLayer)};
    if (!file->Write(head, sizeof head))
        return 0;
    for (const CZKLayer* layer : doc->layers) {
        LayerRecordHeader header;
        if (!BuildLayerHeader(layer, &header) || !file->Write(&header, sizeof header))
            return 0;
    }
    return 1;
}

int ReadLayerProperties(CZKDoc* doc, CRecordFile* file) {
    if (!doc || !file)
        return 0;
    uint16_t head[2];
    // The last test also refuses an empty list, because 0 >= 0 holds.
    if (!file->ReadAll(head, sizeof head) || head[0] != doc->layers.size() || head[1] >= head[0])
        return 0;
    // All headers are gathered before the document is touched, so a list that ends early changes
    // no layer.
    std::vector<LayerRecordHeader> headers;
    try {
        headers.resize(head[0]);
    } catch (...) {
        return 0;
    }
    if (!file->ReadAll(headers.data(), headers.size() * sizeof(LayerRecordHeader)))
        return 0;
    Hold hold(doc->lock);
    doc->currentLayer = head[1];
    for (size_t i = 0; i < headers.size(); ++i)
        ApplyLayerHeader(doc->layers[i], headers[i]);
    return 1;
}

// The flag is handed out before the document is read, so it may be set even when the result is 0.
int ReadProject(CRecordFile* file, CZKDoc* doc, uint32_t* metadataFlag) {
    if (!file || !doc)
        return 0;
    uint32_t flag = 0;
    if (!file->ReadAll(&flag, 4)) {
        doc->Clear();
        return 0;
    }
    if (metadataFlag)
        *metadataFlag = flag;
    return doc->Serialize(file, 1, 1);
}

// A file that cannot be opened returns 0 with the document untouched; clearing starts only once
// ReadProject runs.
int ReadProjectFile(const char16_t* path, CZKDoc* doc, uint32_t* metadataFlag) {
    plat::CFile file;
    if (!path || !doc || !file.Open(path, plat::CFile::modeRead))
        return 0;
    CRecordDiskFile records(file);
    return ReadProject(&records, doc, metadataFlag);
}
