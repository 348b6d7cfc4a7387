#include "imagecore/codecs/JpegScanWatch.h"

#include "imagecore/JpegSegments.h"
#include "imagecore/codecs/CxImage.h"

#include <algorithm>
#include <cstring>
#include <memory>

const char kJpegErrorTooManyScans[] = "Damaged JPEG file: too many scans";

namespace {

// A progressive file may repeat scans at will, each costing a pass over every
// block of its components, while it costs the file a few bytes: the work of
// the scans is bounded by the file's bytes. The scan limit is the one the
// library's own tools use.
constexpr int kMaxScans = 500;
constexpr uint64_t kScanBlocksPerByte = 1024;
// Beyond what its bytes pay for, a file gets one pass over its picture's
// blocks and a few more for free (a standard progression makes about six): a
// flat picture coded arithmetically takes hardly any bytes. The few never
// more than this, so that a few bytes cannot claim a huge picture's passes
// (about 0.2 s of them).
constexpr uint64_t kFreeScanPasses = 8;
constexpr uint64_t kFreeScanBlocks = uint64_t(4) << 20;

// The coded bytes a picture's blocks need. A Huffman-coded block takes at
// least one bit (its DC difference) in the first scan that reaches it: a file
// with less than half of that could not have filled most of its picture.
// Arithmetic coding takes next to nothing for a flat block (a flat picture of
// any size codes in about a hundred bytes), so it is held only to what no
// photo comes near: one byte per 64 blocks (4,096 pixels of a component),
// beyond a free 64 megapixels of one component. Pictures below the free
// blocks are never refused on this ground.
struct DataFloor {
    uint64_t freeBlocks;
    uint64_t blocksPerByte;
};
constexpr DataFloor kHuffmanFloor{4096, 8 * 2};
constexpr DataFloor kArithmeticFloor{uint64_t(1) << 20, 64};

// A file that ends early loads as far as it goes once an eighth of the rows is in.
constexpr uint64_t kFilledRowsShare = 8;

constexpr size_t kAheadBufferBytes = 64 << 10;

// What a scan's header says: the components it codes (their places in the
// frame), its band of coefficients and its bit positions.
struct ScanHeader {
    int count;
    int component[MAX_COMPS_IN_SCAN];
    int Ss, Se, Ah, Al;
};

// A scan codes each of its coefficients' bits once: first from the top down
// to its Al, then one bit lower in each refinement. A scan that codes them
// again repeats a pass over its blocks that no encoder writes: the file is
// refused at the first. A band never coded before is no repeat, whatever its
// Ah says: some encoders send a refinement of a band whose first scan they
// left out, and the library decodes it.
bool RepeatsCodedBits(const ScanHeader& scan, JpegScanWatch& watch) {
    bool repeats = false;
    const int first = std::clamp(scan.Ss, 0, DCTSIZE2 - 1), last = std::clamp(scan.Se, first, DCTSIZE2 - 1);
    for (int i = 0; i < scan.count && i < MAX_COMPS_IN_SCAN; ++i) {
        if (scan.component[i] < 0 || scan.component[i] >= MAX_COMPONENTS)
            continue;
        int8_t* coded = watch.codedBit[scan.component[i]];
        for (int k = first; k <= last; ++k) {
            repeats = repeats || (coded[k] >= 0 && (scan.Ah != coded[k] || scan.Al >= coded[k]));
            coded[k] = int8_t(std::clamp(scan.Al, 0, 15));
        }
    }
    return repeats;
}

// Scan `number` of the file against what its bytes allow: false past
// kMaxScans scans, at a scan that repeats coded bits, or past the blocks the
// file pays for.
bool WatchAllowsScan(JpegScanWatch& watch, const jpeg_decompress_struct& cinfo, const ScanHeader& scan, int number) {
    if (watch.allowedBlocks == 0) {
        const uint64_t blocks = JpegPictureBlocks(cinfo);
        watch.allowedBlocks = uint64_t(std::max<int64_t>(watch.fileBytes, 0)) * kScanBlocksPerByte + blocks +
                              std::min(kFreeScanBlocks, kFreeScanPasses * blocks);
    }
    if (number > kMaxScans || RepeatsCodedBits(scan, watch))
        return false;
    for (int i = 0; i < scan.count && i < MAX_COMPS_IN_SCAN; ++i)
        if (scan.component[i] >= 0 && scan.component[i] < cinfo.num_components) {
            const jpeg_component_info& c = cinfo.comp_info[scan.component[i]];
            watch.blocks += uint64_t(c.width_in_blocks) * c.height_in_blocks;
        }
    return watch.blocks <= watch.allowedBlocks;
}

// The scan the library has just read the header of.
ScanHeader CurrentScan(const jpeg_decompress_struct& cinfo) {
    ScanHeader scan{0, {}, cinfo.Ss, cinfo.Se, cinfo.Ah, cinfo.Al};
    for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        scan.component[scan.count++] = cinfo.cur_comp_info[i] ? cinfo.cur_comp_info[i]->component_index : -1;
    return scan;
}

void WatchScans(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* watch = reinterpret_cast<JpegScanWatch*>(cinfo->progress);
    if (cinfo->input_scan_number == watch->lastScan)
        return;
    watch->lastScan = cinfo->input_scan_number;
    if (!WatchAllowsScan(*watch, *cinfo, CurrentScan(*cinfo), watch->lastScan))
        watch->refuse(common, kJpegErrorTooManyScans);
}

void ResetScanWatch(JpegScanWatch& watch, int64_t fileBytes, JpegRefuse refuse) {
    watch.pub.progress_monitor = WatchScans;
    watch.refuse = refuse;
    watch.lastScan = 0;
    watch.blocks = 0;
    watch.allowedBlocks = 0;
    watch.fileBytes = fileBytes;
    std::memset(watch.codedBit, -1, sizeof watch.codedBit);
}

// The coded bytes the picture needs; 0 when any will do.
uint64_t NeededCodedBytes(const jpeg_decompress_struct& cinfo) {
    const DataFloor& floor = cinfo.arith_code ? kArithmeticFloor : kHuffmanFloor;
    const uint64_t blocks = JpegPictureBlocks(cinfo);
    return blocks <= floor.freeBlocks ? 0 : (blocks + floor.blocksPerByte - 1) / floor.blocksPerByte;
}

// A file's bytes from where its stream stands, read in pieces.
class AheadBytes {
public:
    explicit AheadBytes(CxFile* file) : file_(file) {}

    // The next byte; -1 at the end.
    int Next() { return at_ < fill_ || Fill() ? buffer_[at_++] : -1; }

    // Past the next 0xFF; false at the end, or when none comes before `limit`
    // bytes are taken.
    bool PastNextFF(uint64_t limit) {
        for (;;) {
            if (at_ == fill_ && (Taken() >= limit || !Fill()))
                return false;
            const void* found = std::memchr(buffer_ + at_, 0xFF, fill_ - at_);
            if (found) {
                at_ = size_t(static_cast<const uint8_t*>(found) - buffer_) + 1;
                return true;
            }
            at_ = fill_;
        }
    }

    bool Skip(size_t count) {
        while (count > fill_ - at_) {
            count -= fill_ - at_;
            at_ = fill_;
            if (!Fill())
                return false;
        }
        at_ += count;
        return true;
    }

    // The bytes taken so far.
    uint64_t Taken() const { return before_ + at_; }

private:
    bool Fill() {
        before_ += fill_;
        fill_ = file_->Read(buffer_, 1, sizeof buffer_);
        at_ = 0;
        return fill_ > 0;
    }

    CxFile* file_;
    uint8_t buffer_[kAheadBufferBytes];
    size_t at_ = 0, fill_ = 0;
    uint64_t before_ = 0;
};

bool ComponentIdsUnique(const jpeg_decompress_struct& cinfo) {
    for (int i = 0; i < cinfo.num_components; ++i)
        for (int j = 0; j < i; ++j)
            if (cinfo.comp_info[i].component_id == cinfo.comp_info[j].component_id)
                return false;
    return true;
}

// What the markers ahead hold: the coded bytes of the scans, and whether the
// scans' headers pass the watch.
struct AheadResult {
    uint64_t codedBytes = 0;
    bool scansAllowed = true;
};

// From the first scan's data on: the entropy-coded bytes of every scan's
// data up to the end of the picture (restart markers, the fill before them
// and the zero stuffed after a coded 0xFF cost the picture nothing, so a file
// of them pays for no blocks), and
// each later scan's header put to the watch's rule. Only markers the library
// reads between scans are followed; at any other the reading stops and the
// library decides. Reading stops too once enough coded bytes are seen, when
// no later scan is to be judged.
AheadResult ReadAhead(AheadBytes& bytes, const jpeg_decompress_struct& cinfo, int64_t fileBytes, bool judgeScans,
                      uint64_t enoughBytes) {
    // Data without a marker longer than the whole picture at its largest
    // coding is no scan's: a file without its end marker and a long tail (a
    // sparse or carved file). The reading stops there; the library bounds its
    // own, and judges the scans it then meets as it reads them. Arithmetic
    // coding gets room to spare.
    const uint64_t noMarkerBytes = JpegPictureBlocks(cinfo) * kJpegMaxCodedBlockBytes * (cinfo.arith_code ? 8 : 1);
    AheadResult result;
    JpegScanWatch ahead;
    ResetScanWatch(ahead, fileBytes, nullptr);
    int number = 1;
    judgeScans = judgeScans && ComponentIdsUnique(cinfo);  // else scans could not name their components
    if (judgeScans)
        result.scansAllowed = WatchAllowsScan(ahead, cinfo, CurrentScan(cinfo), number);
    uint64_t scanStart = bytes.Taken();
    uint64_t uncoded = 0;  // bytes of the scan so far that code nothing
    bool inScan = true;
    auto scanBytes = [&](uint64_t end) { return end > scanStart + uncoded ? end - scanStart - uncoded : 0; };
    auto endScan = [&](uint64_t end) {
        if (inScan)
            result.codedBytes += scanBytes(end);
        inScan = false;
    };
    while (result.scansAllowed) {
        if (!judgeScans && result.codedBytes + (inScan ? scanBytes(bytes.Taken()) : 0) >= enoughBytes) {
            endScan(bytes.Taken());
            break;
        }
        const uint64_t limit = bytes.Taken() + noMarkerBytes;
        if (!bytes.PastNextFF(limit)) {
            endScan(bytes.Taken());
            break;
        }
        const uint64_t markerAt = bytes.Taken() - 1;
        int marker = bytes.Next();
        while (marker == 0xFF && bytes.Taken() < limit)
            marker = bytes.Next();
        if (marker == 0) {
            uncoded += bytes.Taken() - markerAt - 1;  // the coded 0xFF counts, its stuffing not
            continue;
        }
        if (marker == 0x01 || (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7)) {
            uncoded += bytes.Taken() - markerAt;  // a marker without a segment
            continue;
        }
        endScan(markerAt);
        const bool segment = marker == 0xC4 || marker == 0xCC || (marker >= 0xDB && marker <= 0xDD) ||
                             (marker >= JPEG_APP0 && marker <= JPEG_APP0 + 15) || marker == JPEG_COM;
        if (marker != 0xDA && !segment)
            break;  // the end of the picture, or a marker the library stops at
        const int high = bytes.Next(), low = bytes.Next();
        int length = high << 8 | low;
        if (length < 2 && JpegSegmentPassedByLength(uint8_t(marker)))
            length = 2;
        if (low < 0 || length < 2)
            break;
        if (segment) {
            if (!bytes.Skip(size_t(length - 2)))
                break;
            continue;
        }
        ScanHeader scan{bytes.Next(), {}, 0, 0, 0, 0};
        if (scan.count < 1 || scan.count > MAX_COMPS_IN_SCAN || length != 6 + 2 * scan.count)
            break;
        bool named = true;
        for (int i = 0; i < scan.count; ++i) {
            const int id = bytes.Next();
            bytes.Next();  // the entropy tables
            scan.component[i] = -1;
            for (int c = 0; c < cinfo.num_components; ++c)
                if (cinfo.comp_info[c].component_id == id)
                    scan.component[i] = c;
            named = named && scan.component[i] >= 0;
        }
        scan.Ss = bytes.Next();
        scan.Se = bytes.Next();
        const int bits = bytes.Next();
        if (!named || bits < 0)
            break;
        scan.Ah = bits >> 4;
        scan.Al = bits & 15;
        if (judgeScans)
            result.scansAllowed = WatchAllowsScan(ahead, cinfo, scan, ++number);
        scanStart = bytes.Taken();
        uncoded = 0;
        inScan = true;
    }
    return result;
}

}  // namespace

void AttachScanWatch(j_decompress_ptr cinfo, JpegScanWatch& watch, int64_t fileBytes, JpegRefuse refuse) {
    ResetScanWatch(watch, fileBytes, refuse);
    cinfo->progress = &watch.pub;
}

uint64_t JpegPictureBlocks(const jpeg_decompress_struct& cinfo) {
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += uint64_t(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
    return blocks;
}

bool JpegDataReachedFloor(const jpeg_decompress_struct& cinfo) {
    return cinfo.input_scan_number != 1 ||
           uint64_t(cinfo.input_iMCU_row) * kFilledRowsShare >= cinfo.total_iMCU_rows;
}

// A file of several scans keeps the coefficients of its whole picture, and its
// first scan fills that buffer whatever its bytes: the price of the picture's
// size, which a file too short for its picture, or one that then repeats its
// scans, must not get. So both floors are judged before the library decodes
// anything; a single scan is read ahead only as far as the floor asks.
const char* JpegFloorRefusal(CxFile* file, const jpeg_decompress_struct& cinfo, int64_t fileBytes) {
    const uint64_t needed = NeededCodedBytes(cinfo);
    // The coded bytes are never more than the file's.
    if (needed > uint64_t(std::max<int64_t>(fileBytes, 0)))
        return kCxErrorShortData;
    const bool multiScan = jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo));
    if (needed == 0 && !multiScan)
        return nullptr;
    const int32_t here = file->Tell();
    if (here < 0 || size_t(here) < cinfo.src->bytes_in_buffer)
        return nullptr;
    // The first scan's data starts after what the library has taken of the stream.
    auto bytes = std::make_unique<AheadBytes>(file);
    const bool reads = file->Seek(int32_t(here - int32_t(cinfo.src->bytes_in_buffer)), 0);
    const AheadResult ahead = reads ? ReadAhead(*bytes, cinfo, fileBytes, multiScan, needed) : AheadResult{};
    if (!file->Seek(here, 0))
        return "Can't read JPEG file";
    if (!reads)
        return nullptr;
    if (!ahead.scansAllowed)
        return kJpegErrorTooManyScans;
    return ahead.codedBytes < needed ? kCxErrorShortData : nullptr;
}
