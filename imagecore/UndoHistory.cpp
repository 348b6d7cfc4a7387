/*
 * Writes the data of each undo step to the history file and applies it to the document again on
 * replay. Recording may turn a layer step into a snapshot, writes the data right behind the
 * current step's and adds the entry only once the file has closed well. Going to a step picks a
 * starting entry and replays one entry after another, with layer and document data read into
 * temporary objects before the document is touched. Both sides share `entries` and `current`:
 * `current` moves after each success, and recording drops the entries after it.
 */
#include "imagecore/UndoHistory.h"

#include "imagecore/DocRecords.h"
#include "imagecore/PixelStreams.h"
#include "platform/File.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

using Hold = std::lock_guard<plat::CRecursiveLock>;

// The one gate for types, both for new steps and for entries put back. The switches that record
// and replay have no default, so a type let in here without a case there would fail each time.
bool KnownStepType(int type) {
    return type == kStepLayer || type == kStepLayerRect || type == kStepLayerProperties || type == kStepDocument;
}

// Half-open box in 64 bits, so that no bound of a stored rectangle overflows.
struct HistorySpan {
    int64_t x0, y0, x1, y1;
    int64_t Width() const { return x1 - x0; }
    int64_t Height() const { return y1 - y0; }
};

// Puts the corners in order, so a rectangle dragged backwards works: left 50 and right 10 become
// x0 10 and x1 50.
HistorySpan Normalised(const HistoryRect& r) {
    return HistorySpan{std::min<int64_t>(r.left, r.right), std::min<int64_t>(r.top, r.bottom),
                std::max<int64_t>(r.left, r.right), std::max<int64_t>(r.top, r.bottom)};
}

// The result can have a negative size: columns 120 to 150 on a layer 100 wide give x0 120 and x1
// 100, a width of -20. Callers must test for this before using the size. A bitmap without pixels
// counts as 0 by 0.
HistorySpan ClippedTo(HistorySpan s, const Bitmap64& b) {
    s.x0 = std::max<int64_t>(s.x0, 0);
    s.y0 = std::max<int64_t>(s.y0, 0);
    s.x1 = std::min<int64_t>(s.x1, b.pixels ? b.width : 0);
    s.y1 = std::min<int64_t>(s.y1, b.pixels ? b.height : 0);
    return s;
}

// Steps name their layer by id because its index shifts when layers are added, removed or
// reordered. Null when no layer has the id.
CZKLayer* FindLayerById(const CZKDoc* doc, uint32_t id) {
    for (CZKLayer* layer : doc->layers)
        if (layer->id == id)
            return layer;
    return nullptr;
}

// Moves what a layer record holds from a freshly read layer into the
// document's layer. The record holds no mask, so the layer reads back without
// one, as it would from the record's own reader.
void AdoptLayer(CZKLayer* layer, CZKLayer* read) {
    Hold hold(layer->lock);
    ReleasePixels(&layer->mask);
    TakePixels(&layer->pixels, &read->pixels);
    layer->CopyProperties(read);
    // Text and style are copied only when both layers are text layers; the caller creates the one
    // it reads into to match the document's.
    auto* text = dynamic_cast<CTextLayer*>(layer);
    auto* readText = dynamic_cast<CTextLayer*>(read);
    if (text && readText) {
        std::memcpy(text->text, readText->text, sizeof text->text);
        std::memcpy(&text->style, &readText->style, sizeof text->style);
    }
}

// A snapshot is read into a document of its own and swapped in whole, so
// that a damaged one leaves the document as it was. The selection mask and
// the saved areas stay.
int ReplaySnapshot(CZKDoc* doc, CRecordFile* file) {
    CZKDoc read;
    // Reading comes before the lock and before ClearLayers, so a failure here returns with nothing
    // changed.
    if (!read.Serialize(file, 1, 0))
        return 0;
    Hold hold(doc->lock);
    doc->ClearLayers();
    doc->layers.swap(read.layers);
    doc->width = read.width;
    doc->height = read.height;
    doc->currentLayer = read.currentLayer;
    std::memcpy(doc->path, read.path, sizeof doc->path);
    doc->modified = 1;
    return 1;
}

}  // namespace

uint64_t WriteLayerStep(CRecordFile* file, CZKLayer* layer, HistoryRect* rect) {
    if (!file || !layer || !rect)
        return 0;
    const int64_t start = file->GetPosition();
    if (start < 0)
        return 0;
    int ok = 0;
    // Emptiness is judged on the rectangle as given, before clipping; replay makes the same test
    // to know which of the two formats to read.
    if (rect->Empty()) {
        ok = layer->Serialize(file, 0);
    } else {
        Hold hold(layer->lock);
        const HistorySpan s = ClippedTo(Normalised(*rect), layer->pixels);
        // A rectangle wholly outside the layer fails here. Stored as empty, it would be taken for
        // a whole-layer record on replay.
        if (s.Width() <= 0 || s.Height() <= 0)
            return 0;
        *rect = HistoryRect{int32_t(s.x0), int32_t(s.y0), int32_t(s.x1), int32_t(s.y1)};
        OwnedBitmap64 part;
        if (!part.Create(uint32_t(s.Width()), uint32_t(s.Height())))
            return 0;
        // A pixel is four 16-bit channels, so columns count 4 units and widths 8 bytes: for x0 10
        // and x1 30 each row is copied from unit 40 on, 160 bytes long.
        for (int64_t y = s.y0; y < s.y1; ++y)
            std::memcpy(part.Row(uint32_t(y - s.y0)), layer->pixels.Row(uint32_t(y)) + s.x0 * 4,
                        size_t(s.Width()) * 8);
        ok = WritePixels64(&part, file);
    }
    const int64_t end = file->GetPosition();
    return ok && end > start ? uint64_t(end - start) : 0;
}

int ApplyLayerStep(CZKDoc* doc, CRecordFile* file, uint32_t layerId, const HistoryRect& rect) {
    if (!doc || !file)
        return 0;
    CZKLayer* layer = FindLayerById(doc, layerId);
    if (!layer)
        return 0;
    if (rect.Empty()) {
        // The record is read by an object of the same kind as the target layer, and the layer
        // takes it over only after the whole read has succeeded.
        std::unique_ptr<CZKLayer> read(dynamic_cast<CTextLayer*>(layer) ? new (std::nothrow) CTextLayer
                                                                         : new (std::nothrow) CZKLayer);
        if (!read || !read->Serialize(file, 1))
            return 0;
        AdoptLayer(layer, read.get());
        return 1;
    }
    const HistorySpan s = Normalised(rect);
    OwnedBitmap64 stored;
    // The stored size is compared with the rectangle before it is clipped to the layer, since that
    // is the size the stream was written with.
    if (!ReadPixels64(file, &stored) || stored.width != s.Width() || stored.height != s.Height())
        return 0;
    Hold hold(layer->lock);
    // The layer may be smaller now than when the step was recorded. A step for columns 10 to 30 on
    // a layer now 20 wide copies columns 10 to 19, 80 bytes a row; the source offset c.x0 - s.x0
    // differs from 0 only when the rectangle starts left of the layer.
    const HistorySpan c = ClippedTo(s, layer->pixels);
    for (int64_t y = c.y0; y < c.y1; ++y)
        std::memcpy(layer->pixels.Row(uint32_t(y)) + c.x0 * 4, stored.Row(uint32_t(y - s.y0)) + (c.x0 - s.x0) * 4,
                    size_t(std::max<int64_t>(c.Width(), 0)) * 8);
    return 1;
}

int CUndoHistory::AddHistoryStep(int type, int layerIndex, const char16_t* description, uint8_t hasExtra,
                                 uint16_t extraValue, const void* extra, uint32_t extraSize) {
    if (!document || !KnownStepType(type) || extraSize > kHistoryExtraBytes || (extraSize && !extra))
        return 0;
    if (type == kStepLayerRect && extraSize < sizeof(HistoryRect))
        return 0;
    // Without a current step (a list put back after a crash and not yet
    // replayed) nothing recorded can be built on: start over.
    const bool fresh = entries.empty() || current < 0 || size_t(current) >= entries.size();
    // The ratio must exceed the limit: after three layer steps of a full canvas each it is 3.0 and
    // a fourth is still stored as a layer, but the next one becomes a snapshot. Rectangle steps
    // add to the ratio but are not converted by it.
    if (fresh ||
        (type == kStepLayer && (document->layers.size() == 1 || changeRatio > kSnapshotChangeRatio)))
        type = kStepDocument;

    plat::CFile file;
    if (!file.Open(historyPath, plat::CFile::modeReadWrite))
        return 0;
    CRecordDiskFile records(file);

    HistoryEntry entry;
    // The entry is also a record of the crash-status file, so reserved and unused bytes are zeroed
    // instead of carrying leftover memory.
    std::memset(&entry, 0, sizeof entry);
    entry.type = uint8_t(type);
    if (hasExtra) {
        entry.extraFlag = 1;
        entry.extraValue = extraValue;
        entry.extraSize = extraSize;
        std::memcpy(entry.extra, extra, extraSize);
    }
    // The rectangle is kept even when hasExtra is 0, because replay cannot do without it. The type
    // is tested after the change to a snapshot, so a converted step skips this.
    if (type == kStepLayerRect) {
        entry.extraValue = extraValue;
        std::memcpy(entry.extra, extra, sizeof(HistoryRect));
    }
    CopyStringEllipsis(entry.description, kHistoryTextLength, description);
    const int64_t index = layerIndex == -1 ? int64_t(document->currentLayer) : int64_t(layerIndex);
    // Cut to a byte; layer steps with an index above 255 are refused below.
    entry.layerIndex = uint8_t(index);
    entry.layerId = -1;

    uint64_t start = 0;
    if (fresh) {
        entries.clear();
    } else {
        // New data begins where the current step's ends: offset 1000 and size 500 give 1500. The
        // data of undone steps lies there and is overwritten, so their entries must go before
        // writing starts, and they stay gone if the write fails.
        const HistoryEntry& last = entries[size_t(current)];
        start = uint64_t(last.offset) + last.size;
        if (start >= kMaxHistoryFileBytes || !records.Seek(int64_t(start)))
            return 0;
        entries.resize(size_t(current) + 1);
    }

    uint64_t written = 0;
    double ratioAdded = 0;
    {
        BusyIndicatorHold busy;
        Hold hold(document->lock);
        const double canvas = double(document->width) * document->height;
        // A case left early keeps `written` at 0, which drops the step after the file is closed.
        switch (type) {
        case kStepLayer:
        case kStepLayerRect: {
            // The entry keeps the index in a byte: a layer beyond it cannot be named.
            if (index < 0 || index > 255 || size_t(index) >= document->layers.size())
                break;
            CZKLayer* layer = document->layers[size_t(index)];
            entry.layerId = int32_t(layer->id);
            HistoryRect rect{};
            if (type == kStepLayerRect)
                std::memcpy(&rect, entry.extra, sizeof rect);
            written = WriteLayerStep(&records, layer, &rect);
            if (type == kStepLayerRect)
                std::memcpy(entry.extra, &rect, sizeof rect);  // as clipped to the layer
            // Uses the rectangle as clipped: 500 by 400 on a canvas of 1000 by 800 adds 0.25.
            const double area = type == kStepLayerRect && !rect.Empty()
                ? double(int64_t(rect.bottom) - rect.top) * (int64_t(rect.right) - rect.left)
                : double(layer->pixels.width) * layer->pixels.height;
            if (canvas > 0)
                ratioAdded = area / canvas;
            break;
        }
        case kStepLayerProperties:
            if (WriteLayerProperties(document, &records))
                written = uint64_t(records.GetPosition()) - start;
            break;
        case kStepDocument:
            if (document->Serialize(&records, 0, 0))
                written = uint64_t(records.GetPosition()) - start;
            break;
        }
    }
    // Closing can still fail to bring data to the disk, so its result decides whether the step
    // counts.
    if (!file.Close())
        written = 0;
    // Offsets and sizes are 32-bit: a step ending past 4 GiB could not be found again.
    if (written == 0 || start + written > kMaxHistoryFileBytes)
        return 0;
    entry.offset = uint32_t(start);
    entry.size = uint32_t(written);
    try {
        entries.push_back(entry);
    } catch (...) {
        return 0;
    }
    // Set only after the entry is in the list, so that `current` does not point past its end.
    current = int32_t(entries.size() - 1);
    if (type == kStepDocument)
        changeRatio = 0;
    else
        changeRatio += ratioAdded;
    if (entries.size() >= 2)
        SaveCrashStatus();
    RefreshHistoryPanel(panel, this);
    return 1;
}

int CUndoHistory::GoToHistoryStep(int n, int sameStep) {
    if (!document || n < 0 || size_t(n) >= entries.size())
        return 0;
    const uint32_t width = document->width, height = document->height;
    if (n == current && sameStep == 1)
        return 1;
    // Going forward continues from the document as it stands, and with `current` at -1 that means
    // from entry 0. Going back, or repeating the current step, needs a snapshot first: with
    // snapshots at 0 and 3 and `current` 5, step 4 replays 3 and 4, and step 2 replays 0, 1 and 2.
    int first;
    if (n > current) {
        first = current + 1;
    } else {
        first = n;
        while (first > 0 && entries[size_t(first)].type != kStepDocument)
            --first;
    }
    int ok = 1;
    for (int k = first; k <= n && ok; ++k)
        ok = ReplayStep(k);
    // Also after a failure: a mask of the old canvas size must not outlive it.
    if (document->width != width || document->height != height) {
        Hold hold(document->lock);
        ReleasePixels(&document->selection);
    }
    document->modified = 1;
    RefreshHistoryPanel(panel, this);
    return ok;
}

// Leaves the selection mask, the modified flag and the panel to GoToHistoryStep.
int CUndoHistory::ReplayStep(int k) {
    if (!document || k < 0 || size_t(k) >= entries.size())
        return 0;
    plat::CFile file;
    if (!file.Open(historyPath, plat::CFile::modeRead))
        return 0;
    CRecordDiskFile records(file);
    const HistoryEntry& entry = entries[size_t(k)];
    if (!records.Seek(entry.offset))
        return 0;
    int ok = 0;
    {
        FrameLockHold frame;
        switch (entry.type) {
        case kStepLayer:
            ok = ApplyLayerStep(document, &records, uint32_t(entry.layerId), HistoryRect{});
            break;
        case kStepLayerRect: {
            HistoryRect rect;
            std::memcpy(&rect, entry.extra, sizeof rect);
            // An empty rectangle was recorded as the whole layer (WriteLayerStep).
            ok = ApplyLayerStep(document, &records, uint32_t(entry.layerId), rect);
            break;
        }
        case kStepLayerProperties:
            ok = ReadLayerProperties(document, &records);
            break;
        case kStepDocument:
            ok = ReplaySnapshot(document, &records);
            break;
        }
    }
    // Moves with each applied step, so after a failure midway it names the last step that did
    // apply.
    if (ok)
        current = k;
    return ok;
}

// Does not touch `current`: a list put back this way has no current step until one is replayed.
int CUndoHistory::AppendHistoryEntry(const HistoryEntry& source) {
    if (!KnownStepType(source.type))
        return 0;
    HistoryEntry entry = source;
    entry.description[kHistoryTextLength - 1] = 0;
    entry.extraSize = std::min<uint32_t>(entry.extraSize, kHistoryExtraBytes);
    entry.ownedBuffer = 0;
    try {
        entries.push_back(entry);
    } catch (...) {
        return 0;
    }
    return 1;
}

// `changeRatio` may stay as it is, since the next recorded step is a snapshot and resets it.
void CUndoHistory::Clear() {
    entries.clear();
    current = -1;
}

void CUndoHistory::Release() {
    Clear();
    // clear() alone keeps the vector's capacity; swapping with an empty one gives the memory back.
    std::vector<HistoryEntry>().swap(entries);
}

// The text lies inside the entry, so the pointer holds only until the list changes.
const char16_t* CUndoHistory::HistoryEntryText(size_t i) const {
    return i < entries.size() ? entries[i].description : u"";
}

bool CUndoHistory::HistoryEntryMarked(size_t i) const { return i < entries.size() && entries[i].extraFlag != 0; }
