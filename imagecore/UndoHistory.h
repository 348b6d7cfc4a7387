// The undo history of one document: each step is a HistoryEntry in memory
// whose data (a document, layer, pixel or layer-property record) lies in the
// page's history file, back to back in the order of the entries. Going to a
// step replays from the nearest full snapshot at or before it. The entries
// are also the records of the crash-status file, so their layout is a file
// format. Used on the user-interface thread; recording holds the document
// lock, replaying the render window's frame lock (HistoryHooks.h).
#pragma once

#include "imagecore/Document.h"
#include "imagecore/HistoryHooks.h"
#include "imagecore/RecordFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Step types.
constexpr uint8_t kStepLayer = 12;            // the layer's record
constexpr uint8_t kStepLayerRect = 13;        // a pixel stream of a rectangle of the layer
constexpr uint8_t kStepLayerProperties = 32;  // the layer property list
constexpr uint8_t kStepDocument = 255;        // the document record without areas: a snapshot

constexpr size_t kHistoryTextLength = 32;
constexpr size_t kHistoryExtraBytes = 1024;
constexpr size_t kHistoryPathLength = 512;

// A snapshot is taken instead of a layer step once the layer steps since the
// last one changed more than this many canvases.
constexpr double kSnapshotChangeRatio = 3.0;

// Rectangle of a type 13 step in the layer's coordinates; right and bottom
// exclusive. The first 16 bytes of the entry's extra data.
struct HistoryRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    bool Empty() const { return left == right || top == bottom; }
};
static_assert(sizeof(HistoryRect) == 16);

struct HistoryEntry {
    char16_t description[kHistoryTextLength];  // zero-terminated
    uint32_t offset;         // of the step's data in the history file
    uint32_t size;           // of the step's data
    uint8_t type;            // kStep...
    uint8_t layerIndex;
    uint8_t reserved1[2];
    int32_t layerId;         // -1 for types 32 and 255
    uint8_t extraFlag;       // the caller gave extra data
    uint8_t reserved2;
    uint16_t extraValue;
    uint8_t extra[kHistoryExtraBytes];  // type 13: starts with the HistoryRect
    uint32_t extraSize;
    uint64_t ownedBuffer;    // always 0: nothing is owned through a record
};
static_assert(sizeof(HistoryEntry) == 1120);
static_assert(offsetof(HistoryEntry, offset) == 64);
static_assert(offsetof(HistoryEntry, size) == 68);
static_assert(offsetof(HistoryEntry, type) == 72);
static_assert(offsetof(HistoryEntry, layerIndex) == 73);
static_assert(offsetof(HistoryEntry, layerId) == 76);
static_assert(offsetof(HistoryEntry, extraFlag) == 80);
static_assert(offsetof(HistoryEntry, extraValue) == 82);
static_assert(offsetof(HistoryEntry, extra) == 84);
static_assert(offsetof(HistoryEntry, extraSize) == 1108);
static_assert(offsetof(HistoryEntry, ownedBuffer) == 1112);

// Steps end before 4 GiB: the offsets and sizes are 32-bit.
constexpr uint64_t kMaxHistoryFileBytes = uint64_t(1) << 32;

class CUndoHistory : public IHistoryView {
public:
    CUndoHistory() = default;
    ~CUndoHistory() { Release(); }
    CUndoHistory(const CUndoHistory&) = delete;
    CUndoHistory& operator=(const CUndoHistory&) = delete;

    // Records a step after a change of the document. type: kStep...;
    // layerIndex -1 = the current layer; description cut to 29 units and ".."
    // beyond 30; extra (at most 1024 bytes) kept with the entry when hasExtra;
    // a type 13 step takes its rectangle from the first 16 bytes of extra.
    // The first step, and a layer step on a one-layer document or after layer
    // steps that changed more than three canvases, becomes a snapshot. 1
    // recorded; 0 dropped (file, writer or range failure), the document
    // unchanged either way.
    int AddHistoryStep(int type, int layerIndex, const char16_t* description, uint8_t hasExtra,
                       uint16_t extraValue, const void* extra, uint32_t extraSize);

    // Rebuilds the document at step n. sameStep 1: nothing when n is already
    // current. 1, or 0 for n out of range or a step that does not replay; the
    // steps replayed before a failure stay applied, and a failing step leaves
    // the document as it was.
    int GoToHistoryStep(int n, int sameStep);

    // Applies one step's data to the document; current = k on success.
    int ReplayStep(int k);

    // Appends an entry read from the crash-status file, made safe: a known
    // type, a terminated description, an extra size within the record and no
    // owned buffer. 0 for an unknown type or when the list cannot grow.
    int AppendHistoryEntry(const HistoryEntry& entry);

    void Clear();    // empties the list
    void Release();  // Clear and frees the storage

    // IHistoryView
    size_t HistoryEntryCount() const override { return entries.size(); }
    const char16_t* HistoryEntryText(size_t i) const override;
    bool HistoryEntryMarked(size_t i) const override;
    int HistoryCurrentIndex() const override { return current; }

    std::vector<HistoryEntry> entries;
    int32_t current = -1;
    char16_t historyPath[kHistoryPathLength] = {};  // exists before the first step; never created here
    CZKDoc* document = nullptr;
    double changeRatio = 0;  // canvases changed by layer steps since the last snapshot
    CHistoryPanel* panel = nullptr;
};

// A type 12 step (empty rectangle: the layer's record) or type 13 step (a
// pixel stream of the rectangle, normalised and clipped to the layer and
// written back). Bytes written; 0 on failure.
uint64_t WriteLayerStep(CRecordFile* file, CZKLayer* layer, HistoryRect* rect);

// Reads a type 12 or 13 step into the document's layer with that id. The
// layer changes only when the whole step reads; a rectangle whose size is not
// the stored picture's is refused, and the copy is clipped to the layer. 1 or 0.
int ApplyLayerStep(CZKDoc* doc, CRecordFile* file, uint32_t layerId, const HistoryRect& rect);
