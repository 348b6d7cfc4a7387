// The layered document: a canvas, a stack of layers (bottom first), an
// optional selection mask, named saved areas, the path it came from and a
// modified flag. One recursive lock guards clearing, opening, the list surgery
// of merging and the readers that draw it; the editor's other layer-list
// operations and CopyFrom run on the user-interface thread without it.
#pragma once

#include "imagecore/Layer.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/SavedArea.h"
#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CRecordFile;

constexpr size_t kDocPathLength = 1024;

// Results of CZKDoc::OpenImage.
constexpr int kOpenFailed = 0;
constexpr int kOpenDone = 1;
constexpr int kOpenJpegNoColourSpace = 2;  // a JPEG without an EXIF colour-space entry

class CZKDoc {
public:
    CZKDoc();
    ~CZKDoc();
    CZKDoc(const CZKDoc&) = delete;
    CZKDoc& operator=(const CZKDoc&) = delete;

    // Under the lock: deletes every layer and saved area, frees the selection
    // mask; modified flag 0. The canvas size stays.
    void Clear();
    // Under the lock: deletes every layer only; modified flag 0.
    void ClearLayers();

    // Makes the document one layer holding the picture file in the working
    // space. kOpenFailed leaves the document as it was. `report` (may be
    // null) tells a picture read only in part (damaged) from a whole one.
    int OpenImage(const char16_t* path, ImageLoadReport* report = nullptr);

    // Deep copy of another document (size, mask, areas, layers of both kinds,
    // current layer, path). 0 when an allocation fails; the copy is then
    // partial and the caller discards it.
    int CopyFrom(const CZKDoc* other);

    // Flattens the visible layers over the background pixel (four u16 B, G, R,
    // A, B in the low bits) into dst at the canvas size. 0 when dst cannot be
    // allocated.
    int Composite(Bitmap64* dst, uint64_t background) const;

    // Index of the layer whose pixel record is `pixels`, -1 when none.
    int FindLayerByPixels(const Bitmap64* pixels) const;

    // A layer holding a copy of `source`: the first layer of the document sets
    // the canvas; later ones are centred. position -1 appends; any other
    // inserts above layer min(position, count - 1). Returns the new layer's
    // index plus 1; 0 on failure.
    int AddLayer(const Bitmap64* source, const char16_t* name, int position);

    // Makes layer i current (clamped to the list); the modified flag becomes 1
    // when that changes the current layer.
    void SelectLayer(int i);
    CZKLayer* CurrentLayer() const;
    size_t LayerCount() const { return layers.size(); }

    // Merges layer i (1 <= i < count) into the one below. 1 done (a layer
    // without visible pixels is simply deleted), 0 when i is out of range or
    // the merged layer cannot be allocated (nothing changed).
    int MergeDown(int i);

    // Removes and deletes layer i; nothing when i is out of range.
    void DeleteLayer(int i);

    // Writes (load 0) or reads (load 1) the document's record through the
    // file (imagecore/DocRecords.h); withAreas adds the selection mask and the
    // saved areas. Reading replaces the layers (and with areas everything); a
    // failed reading leaves the document cleared. 1 or 0.
    int Serialize(CRecordFile* file, int load, int withAreas);

    char16_t path[kDocPathLength] = {};
    uint32_t modified = 0;
    std::vector<CZKLayer*> layers;     // owned, bottom first
    Plane8 selection;                  // canvas-sized; no pixels: nothing selected
    std::vector<SavedArea*> areas;     // owned
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t currentLayer = 0;
    mutable plat::CRecursiveLock lock;
};

// The file name of a path with its extension, without the folder, into a
// buffer of n characters: a name of n - 17 characters or more becomes its
// first n - 19 characters and ".." before the extension.
void MakeFileTitle(const char16_t* path, char16_t* out, size_t n);

// Re-interpolates the chroma of a decoded JPEG picture between the even
// positions when it hardly changes inside 2 x 2 blocks (subsampled chroma).
void SmoothJpegChroma(Bitmap32* picture);

// Inserts an owned pointer into a list; false (nothing inserted, nothing
// freed) when the list cannot grow.
template <typename T>
bool InsertOwned(std::vector<T*>& list, size_t position, T* item) noexcept {
    try {
        list.insert(list.begin() + std::ptrdiff_t(position), item);
        return true;
    } catch (...) {
        return false;
    }
}
