// The library returns from its failures by longjmp. The functions that call
// setjmp, and every callback the library runs, hold only plain C data, so no
// destructor is ever skipped; the stream buffer lives inside the manager.
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/PixelRecords.h"

#include "imagecore/JpegSegments.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/codecs/JpegScanWatch.h"
#include "platform/ByteOrder.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <numeric>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jerror.h>
// The marker reader's count of the bytes it has passed over looking for a marker.
#include <jpegint.h>
}

const char kCxErrorJpegPalette[] = "JPEG can save only RGB or GreyScale images";

// A 0.75-megapixel photo took 1.6 ms in bands against 2.4 ms on one thread,
// a 1.7-megapixel one 3.7 against 5.5; on a machine whose other processors
// are busy the bands lose about as much. From a megapixel on, a photo is
// worth the threads.
const JpegBandPlan kJpegBands{uint64_t(1) << 20, 0};

namespace {

constexpr size_t kStreamBufferBytes = 4096;
constexpr int kDcOnlyScale = 8;
// The bytes taken for a stream whose size is not known: more than any floor
// asks, and small enough that the scan floor's products do not overflow.
constexpr int64_t kUnknownFileBytes = INT64_MAX >> 16;
// The library's working memory of a DC-only decode (a thumbnail): a
// progressive file keeps every coefficient of the full picture, so a small
// file claiming a huge one is refused rather than decoded at full size.
constexpr uint64_t kDcOnlyMemory = uint64_t(512) << 20;

// What the library may pass over looking for the next marker (after a
// scan's rows are all in, or between header segments), and the longest run
// of fill bytes (0xFF) it may read anywhere: no segment is that long, so such
// bytes are no picture's. A file without its end marker (carved from a disk,
// a download written into its full size, a sparse file; erased flash reads
// as 0xFF) would otherwise be read to its end, at 0.1 to 0.25 GB a second;
// past this room it ends as a file cut short does. The segments themselves
// (tables, comments, a profile between two scans) are not counted.
constexpr uint64_t kNoMarkerRoom = kJpegMaxGapBytes;

// Scans whose data ran into the next marker before their blocks were coded:
// one is a cut-off or damaged file, many are a file made to cost time.
constexpr int kMaxShortScans = 8;
const char kErrorShortScans[] = "Damaged JPEG file: data missing from its scans";

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first: the library sees only this part
    std::jmp_buf jump;
    char* lastError;     // the image's, 256 bytes
    int shortScans;
    int lastShortScan;
    char* damage;        // the image's, 256 bytes
};

// Ends the running decode as cancelled: lastError stays as it was.
[[noreturn]] void StopJpeg(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// A decode's cancel, tested by the bands on other threads too.
using JpegCancel = CxCancel;

// Ends the running decode with our own text.
[[noreturn]] void RefuseJpeg(j_common_ptr cinfo, const char* text) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->lastError, sizeof(CxImageInfo::lastError), "%s", text);
    std::longjmp(err->jump, 1);
}

// The library's message becomes lastError; control returns to the running
// decode or encode, which destroys its library object and fails.
[[noreturn]] void ExitWithError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    err->pub.format_message(cinfo, text);
    // Working memory beyond max_memory_to_use would go to a backing store,
    // which this build of the library does not have: the budget refused it.
    // The library's own dimension limit is a size refusal like ours.
    std::snprintf(err->lastError, sizeof(CxImageInfo::lastError), "%s",
                  err->pub.msg_code == JERR_NO_BACKING_STORE ? kCxErrorOverBudget
                  : err->pub.msg_code == JERR_IMAGE_TOO_BIG  ? kCxErrorTooLarge
                                                             : text);
    std::longjmp(err->jump, 1);
}

// Warnings and traces are counted and never shown. The first warning that
// means picture data is missing (a file that ends early, a broken segment) is
// kept as the damage; stray bytes between markers are not. Scans cut short by
// a marker are counted once each, and too many of them end the decode.
void IgnoreMessage(j_common_ptr) {}

void CountMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    ++err->pub.num_warnings;
    const int code = err->pub.msg_code;
    const bool missing = code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC;
    if (missing && err->damage && !err->damage[0]) {
        char text[JMSG_LENGTH_MAX];
        err->pub.format_message(cinfo, text);
        std::snprintf(err->damage, sizeof(CxImageInfo::damage), "%s", text);
    }
    if (!cinfo->is_decompressor)
        return;
    if (code == JWRN_JPEG_EOF && !JpegDataReachedFloor(*reinterpret_cast<j_decompress_ptr>(cinfo)))
        RefuseJpeg(cinfo, kCxErrorShortData);
    if (code != JWRN_HIT_MARKER)
        return;
    const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scan == err->lastShortScan)
        return;
    err->lastShortScan = scan;
    if (++err->shortScans > kMaxShortScans)
        RefuseJpeg(cinfo, kErrorShortScans);
}

jpeg_error_mgr* SetUpErrors(JpegErrorManager& err, char* lastError, char* damage = nullptr) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ExitWithError;
    err.pub.emit_message = CountMessage;
    err.pub.output_message = IgnoreMessage;
    err.lastError = lastError;
    err.shortScans = 0;
    err.lastShortScan = -1;
    err.damage = damage;
    if (damage)
        damage[0] = 0;
    return &err.pub;
}

// Source and destination manager at once, over one CxFile; reached from the
// library's callbacks through client_data.
struct JpegStreamManager {
    jpeg_source_mgr src;
    jpeg_destination_mgr dest;
    CxFile* file;
    const std::atomic<bool>* stop;  // the decoding thread's, or null
    uint64_t fillRun;               // 0xFF bytes that end what was given
    bool startOfFile;
    JOCTET buffer[kStreamBufferBytes];
};

JpegStreamManager* StreamOf(j_decompress_ptr cinfo) { return static_cast<JpegStreamManager*>(cinfo->client_data); }
JpegStreamManager* StreamOf(j_compress_ptr cinfo) { return static_cast<JpegStreamManager*>(cinfo->client_data); }

void InitSource(j_decompress_ptr cinfo) { StreamOf(cinfo)->startOfFile = true; }

// What a stream that ends early gives: a warning and an end-of-image marker,
// so that a truncated file decodes as far as it goes. The marker's bytes.
size_t EndEarly(j_decompress_ptr cinfo, JOCTET* buffer) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    buffer[0] = 0xFF;
    buffer[1] = JPEG_EOI;
    return 2;
}

// The run of 0xFF bytes that ends `bytes`, after a run of `run` before them.
uint64_t FillRunAfter(uint64_t run, const JOCTET* bytes, size_t n) {
    size_t start = n;
    while (start > 0 && bytes[start - 1] == 0xFF)
        --start;
    return start == 0 ? run + n : n - start;
}

// An empty stream is an error; one that ends early ends with EndEarly. So
// does one where the library has passed over more than kNoMarkerRoom bytes
// looking for a marker (after a scan's rows, or between header segments: a
// file of its start marker and a long sparse tail, as a preallocated download
// leaves it), or that gives more fill bytes than that. The thread's stop ends
// the decode as cancelled.
boolean FillInput(j_decompress_ptr cinfo) {
    JpegStreamManager* s = StreamOf(cinfo);
    size_t n = s->file->Read(s->buffer, 1, kStreamBufferBytes);
    if (s->stop && s->stop->load(std::memory_order_relaxed))
        StopJpeg(reinterpret_cast<j_common_ptr>(cinfo));
    s->fillRun = FillRunAfter(s->fillRun, s->buffer, n);
    if (cinfo->marker->discarded_bytes > kNoMarkerRoom || s->fillRun > kNoMarkerRoom)
        n = 0;
    if (n == 0) {
        if (s->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        n = EndEarly(cinfo, s->buffer);
    }
    s->src.next_input_byte = s->buffer;
    s->src.bytes_in_buffer = n;
    s->startOfFile = false;
    return TRUE;
}

// Of any source whose filling never suspends.
void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        (*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void AttachSource(j_decompress_ptr cinfo, JpegStreamManager& s, CxFile* file) {
    s.file = file;
    s.stop = CxThreadStop();
    s.fillRun = 0;
    s.startOfFile = true;
    s.src.init_source = InitSource;
    s.src.fill_input_buffer = FillInput;
    s.src.skip_input_data = SkipInput;
    s.src.resync_to_restart = jpeg_resync_to_restart;
    s.src.term_source = TermSource;
    s.src.next_input_byte = nullptr;
    s.src.bytes_in_buffer = 0;
    cinfo->client_data = &s;
    cinfo->src = &s.src;
}

void InitDestination(j_compress_ptr cinfo) {
    JpegStreamManager* s = StreamOf(cinfo);
    s->dest.next_output_byte = s->buffer;
    s->dest.free_in_buffer = kStreamBufferBytes;
}

boolean EmptyOutput(j_compress_ptr cinfo) {
    JpegStreamManager* s = StreamOf(cinfo);
    if (s->file->Write(s->buffer, 1, kStreamBufferBytes) != kStreamBufferBytes)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    s->dest.next_output_byte = s->buffer;
    s->dest.free_in_buffer = kStreamBufferBytes;
    return TRUE;
}

// A short last write fails the encode as surely as an empty one.
void TermDestination(j_compress_ptr cinfo) {
    JpegStreamManager* s = StreamOf(cinfo);
    size_t pending = kStreamBufferBytes - s->dest.free_in_buffer;
    if (pending > 0 && s->file->Write(s->buffer, 1, pending) != pending)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    s->file->Flush();
    if (s->file->Error() != 0)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

void AttachDestination(j_compress_ptr cinfo, JpegStreamManager& s, CxFile* file) {
    s.file = file;
    s.dest.init_destination = InitDestination;
    s.dest.empty_output_buffer = EmptyOutput;
    s.dest.term_destination = TermDestination;
    cinfo->client_data = &s;
    cinfo->dest = &s.dest;
}

int32_t DensityToDpi(uint8_t unit, uint16_t density) {
    return unit == 2 ? int32_t(density) * 254 / 100 : int32_t(density);
}

// CMYK (the library's output for CMYK and YCCK files) to B, G, R, with an
// opaque alpha byte after each pixel when the output has 4 bytes a pixel.
void CmykToBgr(const JSAMPLE* in, uint8_t* out, size_t pixels, size_t outBytes = 3) {
    for (size_t x = 0; x < pixels; ++x, in += 4, out += outBytes) {
        const unsigned k = in[3];
        out[0] = uint8_t(k * in[2] / 255);
        out[1] = uint8_t(k * in[1] / 255);
        out[2] = uint8_t(k * in[0] / 255);
        if (outBytes == 4)
            out[3] = 255;
    }
}

// Where the rows of a full or DC-only decode go: straight from the library
// into the rows (direct), or through one sample row copied or converted.
struct RowSink {
    CxImageJPG* image;
    Bitmap32* into;       // a pixel record, top-down; else the image, bottom-up
    uint32_t height;      // rows kept; a DC-only decode reads one more
    uint32_t rowBytes;
    size_t sampleBytes;
    uint32_t outputWidth;
    bool direct;
    bool cmyk;

    uint8_t* Row(uint32_t line) const {
        return line >= height ? nullptr
               : into         ? reinterpret_cast<uint8_t*>(into->Row32(line))
                              : image->Row(int32_t(height - 1 - line));
    }
};

// Reads rows until the library's output reaches `end`; false when cancelled.
// A DC-only decode goes through one sample row, whose partial last block the
// picture does not keep.
// The library's row 0 is the picture's row `offset`.
bool ReadRows(j_decompress_ptr cinfo, const RowSink& sink, JSAMPARRAY sample, JDIMENSION end,
              const JpegCancel& cancelled, JDIMENSION offset = 0) {
    while (cinfo->output_scanline < end) {
        if (cancelled())
            return false;
        uint8_t* row = sink.Row(cinfo->output_scanline + offset);
        if (sink.direct) {
            jpeg_read_scanlines(cinfo, &row, 1);
            continue;
        }
        jpeg_read_scanlines(cinfo, sample, 1);
        if (!row)
            continue;
        if (sink.cmyk)
            CmykToBgr(sample[0], row, std::min<size_t>(sink.outputWidth, sink.rowBytes / (sink.into ? 4 : 3)),
                      sink.into ? 4 : 3);
        else
            std::memcpy(row, sample[0], std::min<size_t>(sink.sampleBytes, sink.rowBytes));
    }
    return true;
}

JSAMPARRAY SampleRow(j_decompress_ptr cinfo, const RowSink& sink) {
    return sink.direct ? nullptr
                       : (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                     JDIMENSION(sink.sampleBytes), 1);
}

// The library object with the guards of every decode: the scan watch over
// the file's bytes and the memory budget.
void PrepareDecoder(j_decompress_ptr cinfo, JpegScanWatch& watch, int64_t fileBytes, uint64_t memory) {
    jpeg_create_decompress(cinfo);
    AttachScanWatch(cinfo, watch, fileBytes, RefuseJpeg);
    cinfo->mem->max_memory_to_use = long(std::min<uint64_t>(memory, LONG_MAX));
}

// ---- The full decode in bands ---------------------------------------------
//
// Each band of whole iMCU rows is decoded by a library object of its own on
// its own thread from the file's bytes in memory. Without restart markers it
// entropy-decodes the rows above (jpeg_skip_scanlines keeps no samples of
// them), then decodes its rows into the picture. Those rows cannot be jumped
// over, so the later bands are shorter: entropy decoding alone costs about
// kSkipShare of a full decode (measured on 12-megapixel photos, 4:4:4 and
// 4:2:0), and the bands are sized so that every thread has the same work.
// With restart markers a band reads a stream of its own instead (below) and
// the bands are of one height. Any warning or error in any band, or a last
// band that does not end the picture cleanly, sends the decode back to the
// one-thread road, which then gives the picture, the damage and the errors it
// always gave.

constexpr double kSkipShare = 0.55;
// Skipping bands beyond four took as long on 12-megapixel photos (4:4:4 and
// 4:2:0) and cost more processor time; bands from restart points do not
// skip, and share the picture among more threads.
constexpr int kMaxSkippingBands = 4;
constexpr int kMaxBands = 16;
// A band needs at least this many iMCU rows to pay for its own library object.
constexpr uint32_t kMinBandRows = 2;

// A band's stream from a restart point: the file's header with the frame's
// height cut to the rows from that point down, then the entropy-coded data
// after the point's marker, the markers renumbered to count from 0 again.
// The restart resets the predictions and the bit reader, so the rows decode
// as in the whole file. The picture's rows above the point are none of the
// band's, and the upsampling of the band's first rows needs the row group
// above them: a band starts one row group above its rows.
struct SplicedSource {
    jpeg_source_mgr src;  // first: the library sees only this part
    const JOCTET* header;
    size_t headerBytes;
    const uint8_t* bytes;    // the file
    size_t at, size;         // the next byte of the file to give, and the end
    const uint32_t* marker;  // the restart markers' codes ahead of `at`
    const uint32_t* markersEnd;
    unsigned shift;          // the number of the first marker ahead
    bool headerGiven;
    JOCTET buffer[kStreamBufferBytes];
};

boolean FillSpliced(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<SplicedSource*>(cinfo->src);
    if (!s->headerGiven) {
        s->headerGiven = true;
        s->src.next_input_byte = s->header;
        s->src.bytes_in_buffer = s->headerBytes;
        return TRUE;
    }
    size_t n = std::min(kStreamBufferBytes, s->size - s->at);
    if (n == 0) {
        n = EndEarly(cinfo, s->buffer);
    } else {
        std::memcpy(s->buffer, s->bytes + s->at, n);
        for (; s->marker != s->markersEnd && *s->marker < s->at + n; ++s->marker) {
            JOCTET& code = s->buffer[*s->marker - s->at];
            code = JOCTET(JPEG_RST0 + (code - JPEG_RST0 + 8 - s->shift) % 8);
        }
        s->at += n;
    }
    s->src.next_input_byte = s->buffer;
    s->src.bytes_in_buffer = n;
    return TRUE;
}

// Where a file's scan stands in its bytes, for streams from restart points.
struct RestartPoints {
    size_t frameHeight;            // the offset of the frame header's height field
    std::vector<uint32_t> codes;   // the offsets of the scan's restart markers' codes
};

// The offset of the frame header's height field when the markers run from
// the start of the file to `end`, where the scan header ends; else 0.
size_t FindFrameHeight(const uint8_t* bytes, size_t end) {
    std::vector<JpegSegment> segments;
    size_t scanAt = 0;
    if (!ListJpegSegments(bytes, end, segments, &scanAt) || end - scanAt < 4 ||
        scanAt + 2 + plat::GetBE16(bytes + scanAt + 2) != end)
        return 0;
    size_t height = 0;
    for (const JpegSegment& segment : segments)
        if ((segment.marker == 0xC0 || segment.marker == 0xC1) && segment.size >= 10)
            height = segment.offset + 5;
    return height;
}

// The restart markers from `entropy` to the first other marker; false when
// their numbers do not run 0, 1, ... 7, 0, ... or their count is not
// `expected`.
bool FindRestartMarkers(const uint8_t* bytes, size_t size, size_t entropy, size_t expected,
                        std::vector<uint32_t>* codes) {
    size_t at = entropy;
    while (at < size) {
        const void* found = std::memchr(bytes + at, 0xFF, size - at);
        if (!found)
            break;
        size_t code = size_t(static_cast<const uint8_t*>(found) - bytes) + 1;
        while (code < size && bytes[code] == 0xFF)
            ++code;
        if (code >= size || (bytes[code] != 0 && (bytes[code] < JPEG_RST0 || bytes[code] > JPEG_RST0 + 7)))
            break;  // the end of the scan
        if (bytes[code] != 0) {
            if (bytes[code] != JPEG_RST0 + codes->size() % 8 || codes->size() == expected)
                return false;
            codes->push_back(uint32_t(code));
        }
        at = code + 1;
    }
    return codes->size() == expected;
}

// A band: the picture's rows [first, end), read by a library object whose
// row 0 is the picture's row `offset`, from restart interval `interval` (0:
// the file from its start).
struct BandRows {
    JDIMENSION offset, first, end;
    uint32_t interval;
};

// Without restart points, band i + 1 starts where band i would finish if
// skipping a row cost kSkipShare of decoding it.
std::vector<BandRows> SkippingBands(JDIMENSION height, JDIMENSION groupRows, int bands) {
    const uint32_t groups = (height + groupRows - 1) / groupRows;
    bands = std::min({bands, kMaxSkippingBands, int(groups / kMinBandRows)});
    if (bands < 2)
        return {};
    const double keep = 1 - kSkipShare;
    const double span = double(groups) * kSkipShare / (1 - std::pow(keep, bands));
    std::vector<BandRows> layout;
    double start = 0;
    uint32_t group = 0, previous = 0;
    for (int i = 1; i <= bands; ++i) {
        // Each band keeps at least one row group, the later ones too.
        start = span + keep * start;
        group = i == bands ? groups : std::clamp(uint32_t(std::lround(start)), group + 1, groups - uint32_t(bands - i));
        layout.push_back({0, previous * groupRows, std::min(group * groupRows, height), 0});
        previous = group;
    }
    return layout;
}

// With restart points at the start of every `step` row groups, bands of one
// height, each from the point one row group above its rows.
std::vector<BandRows> RestartBands(JDIMENSION height, JDIMENSION groupRows, int bands, uint32_t step) {
    const uint32_t groups = (height + groupRows - 1) / groupRows;
    std::vector<BandRows> layout;
    uint32_t previous = 0;  // the first row group of the band being laid out
    for (int i = 1; i <= bands && previous < groups; ++i) {
        uint32_t next = groups;
        if (i < bands) {
            // Row groups start bands at one past a restart point.
            const uint64_t target = uint64_t(groups) * uint64_t(i) / uint64_t(bands);
            const uint64_t point = std::max<uint64_t>(1, (std::max<uint64_t>(target, 1) - 1 + step / 2) / step) * step;
            next = uint32_t(std::min<uint64_t>(point + 1, groups));
            if (next < previous + kMinBandRows || next + kMinBandRows > groups)
                continue;
        }
        const uint32_t from = previous == 0 ? 0 : previous - 1;
        layout.push_back({from * groupRows, (previous - from) * groupRows,
                          std::min(next * groupRows, height) - from * groupRows, 0});
        previous = next;
    }
    if (layout.size() < 2 || previous != groups)
        return {};
    return layout;
}

struct BandJob {
    CxFile* file;             // the bytes from the decode's start, in memory
    SplicedSource* spliced;   // or a stream from a restart point
    int64_t fileBytes;
    uint64_t memory;
    J_COLOR_SPACE outSpace;
    const RowSink* sink;
    BandRows rows;
    bool last;
    JDIMENSION width, height;  // what the band's library object must find
    int components;
    JpegCancel cancelled;
};

enum class BandOutcome { kClean, kFailed, kCancelled };

BandOutcome DecodeBand(const BandJob& job) {
    char lastError[sizeof(CxImageInfo::lastError)];
    char damage[sizeof(CxImageInfo::damage)];
    JpegErrorManager err;
    JpegStreamManager stream;
    JpegScanWatch watch;
    jpeg_decompress_struct cinfo;
    cinfo.err = SetUpErrors(err, lastError, damage);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return BandOutcome::kFailed;
    }
    PrepareDecoder(&cinfo, watch, job.fileBytes, job.memory);
    if (job.spliced) {
        cinfo.src = &job.spliced->src;
    } else {
        AttachSource(&cinfo, stream, job.file);
    }
    jpeg_read_header(&cinfo, TRUE);
    cinfo.do_block_smoothing = FALSE;
    cinfo.out_color_space = job.outSpace;
    jpeg_start_decompress(&cinfo);
    BandOutcome outcome = BandOutcome::kFailed;
    const BandRows& rows = job.rows;
    if (cinfo.output_width == job.width && cinfo.output_height == job.height &&
        cinfo.output_components == job.components) {
        // One call: with context rows for the upsampling, every call also
        // decodes the row group where it stops.
        if (job.cancelled()) {
            outcome = BandOutcome::kCancelled;
        } else {
            if (rows.first > 0)
                jpeg_skip_scanlines(&cinfo, rows.first);
            if (cinfo.output_scanline != rows.first) {
                outcome = BandOutcome::kFailed;
            } else if (!ReadRows(&cinfo, *job.sink, SampleRow(&cinfo, *job.sink), rows.end, job.cancelled,
                                 rows.offset)) {
                outcome = BandOutcome::kCancelled;
            } else {
                if (job.last)
                    jpeg_finish_decompress(&cinfo);
                outcome = err.pub.num_warnings == 0 && cinfo.output_scanline == rows.end ? BandOutcome::kClean
                                                                                         : BandOutcome::kFailed;
            }
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return outcome;
}

enum class BandsResult { kNotTried, kDone, kFailed, kCancelled };

// The bands from restart points, when the file has points at row starts and
// its header and markers are as the library read them.
std::vector<BandRows> LayBandsAtRestarts(const uint8_t* bytes, size_t size, size_t entropy,
                                         j_decompress_ptr serial, int bands, RestartPoints* points) {
    const uint64_t interval = serial->restart_interval, perRow = serial->MCUs_per_row;
    // Every MCU row a row group: an interleaved scan, or one component unsampled.
    if (interval == 0 || serial->comps_in_scan != serial->num_components ||
        serial->MCU_rows_in_scan != serial->total_iMCU_rows)
        return {};
    // Row groups between restart points at the start of a row group.
    const uint64_t step = interval / std::gcd(interval, perRow);
    const JDIMENSION groupRows = JDIMENSION(serial->max_v_samp_factor * serial->min_DCT_scaled_size);
    const uint64_t total = perRow * serial->total_iMCU_rows;
    points->frameHeight = FindFrameHeight(bytes, entropy);
    if (points->frameHeight == 0 ||
        !FindRestartMarkers(bytes, size, entropy, size_t((total + interval - 1) / interval - 1), &points->codes))
        return {};
    std::vector<BandRows> layout = RestartBands(serial->output_height, groupRows, bands, uint32_t(step));
    // The interval that starts at each band's first row group.
    for (BandRows& band : layout)
        band.interval = uint32_t(uint64_t(band.offset / groupRows) * perRow / interval);
    return layout;
}

// A file cut short (a download broken off) has no end marker near its end:
// every band would run into the cut, and the decode go back to one thread.
constexpr size_t kEndRoom = 64 << 10;  // room for data written after the picture

bool EndsWithEndMarker(const uint8_t* bytes, size_t size) {
    for (size_t i = size - 1; i > 0 && size - i <= kEndRoom; --i)
        if (bytes[i] == JPEG_EOI && bytes[i - 1] == 0xFF)
            return true;
    return false;
}

// Reads `size` bytes at `at` and puts the stream back at `back`.
bool ReadAt(CxFile* file, int64_t at, uint8_t* into, size_t size, int32_t back) {
    if (!SeekAbsolute(file, at))
        return false;
    const bool whole = file->Read(into, 1, size) == size;
    return file->Seek(back, 0) && whole;
}

// Runs the bands over the file's bytes from the decode's start. The file is
// a memory stream read in place, or read into memory and put back where it
// was, so that the one-thread object can go on from where it stands. Whether
// to run bands is decided before the copy: a file longer than its scan could
// use, or one without an end marker near its end, is not copied.
BandsResult DecodeInBands(CxFile* file, int32_t start, int64_t fileBytes, uint64_t memory,
                          j_decompress_ptr serial, const RowSink& sink, int* bands, const JpegCancel& cancelled) {
    const int32_t here = file->Tell();
    if (fileBytes <= 0 || fileBytes > INT32_MAX || here < start ||
        size_t(here - start) < serial->src->bytes_in_buffer)
        return BandsResult::kNotTried;
    // The scan's data starts after what the library has taken of the stream.
    const size_t entropy = size_t(here - start) - serial->src->bytes_in_buffer;
    if (uint64_t(fileBytes) > entropy + JpegPictureBlocks(*serial) * kJpegMaxCodedBlockBytes + kEndRoom)
        return BandsResult::kNotTried;
    const JDIMENSION groupRows = JDIMENSION(serial->max_v_samp_factor * serial->min_DCT_scaled_size);
    // Without restart points the bands follow from the rows alone.
    std::vector<BandRows> layout;
    if (serial->restart_interval == 0) {
        layout = SkippingBands(serial->output_height, groupRows, *bands);
        if (layout.empty())
            return BandsResult::kNotTried;
    }
    // The copy and the picture together within the decode budget.
    const uint64_t pictureBytes = uint64_t(sink.height) * sink.rowBytes;
    const uint8_t* bytes = nullptr;
    std::vector<uint8_t> copy;
    if (auto* inMemory = dynamic_cast<CxMemFile*>(file); inMemory && inMemory->Size() - start == fileBytes) {
        bytes = inMemory->GetBuffer(false) + start;
        if (!EndsWithEndMarker(bytes, size_t(fileBytes)))
            return BandsResult::kNotTried;
    } else {
        if (uint64_t(fileBytes) + pictureBytes > CxDecodeBudget())
            return BandsResult::kNotTried;
        const size_t tail = std::min(size_t(fileBytes), kEndRoom);
        copy.resize(tail);
        if (!ReadAt(file, start + fileBytes - int64_t(tail), copy.data(), tail, here) ||
            !EndsWithEndMarker(copy.data(), tail))
            return BandsResult::kNotTried;
        copy.resize(size_t(fileBytes));
        if (!ReadAt(file, start, copy.data(), copy.size(), here))
            return BandsResult::kNotTried;
        bytes = copy.data();
    }

    RestartPoints points{};
    if (layout.empty())
        layout = LayBandsAtRestarts(bytes, size_t(fileBytes), entropy, serial, *bands, &points);
    if (layout.empty())
        layout = SkippingBands(serial->output_height, groupRows, *bands);
    if (layout.empty())
        return BandsResult::kNotTried;
    const int count = int(layout.size());
    *bands = count;
    std::vector<BandOutcome> outcomes(size_t(count), BandOutcome::kFailed);
    plat::ParallelFor(0, count, [&](int64_t i) {
        const BandRows& rows = layout[size_t(i)];
        CxMemFile band(const_cast<uint8_t*>(bytes), uint32_t(fileBytes));
        std::vector<JOCTET> header;
        SplicedSource spliced{};
        if (rows.interval > 0) {
            // The frame's height cut to the rows from the band's point down.
            header.assign(bytes, bytes + entropy);
            const JDIMENSION height = serial->output_height - rows.offset;
            header[points.frameHeight] = JOCTET(height >> 8);
            header[points.frameHeight + 1] = JOCTET(height & 0xFF);
            spliced.src.init_source = [](j_decompress_ptr) {};
            spliced.src.fill_input_buffer = FillSpliced;
            spliced.src.skip_input_data = SkipInput;
            spliced.src.resync_to_restart = jpeg_resync_to_restart;
            spliced.src.term_source = TermSource;
            spliced.header = header.data();
            spliced.headerBytes = header.size();
            spliced.bytes = bytes;
            spliced.at = points.codes[rows.interval - 1] + 1;
            spliced.size = size_t(fileBytes);
            spliced.marker = points.codes.data() + rows.interval;
            spliced.markersEnd = points.codes.data() + points.codes.size();
            spliced.shift = rows.interval % 8;
        }
        const BandJob job{&band,
                          rows.interval > 0 ? &spliced : nullptr,
                          fileBytes,
                          memory,
                          serial->out_color_space,
                          &sink,
                          rows,
                          i == count - 1,
                          serial->output_width,
                          serial->output_height - rows.offset,
                          serial->output_components,
                          cancelled};
        outcomes[size_t(i)] = DecodeBand(job);
    });
    if (cancelled() || std::count(outcomes.begin(), outcomes.end(), BandOutcome::kCancelled) > 0)
        return BandsResult::kCancelled;
    return std::count(outcomes.begin(), outcomes.end(), BandOutcome::kClean) == count ? BandsResult::kDone
                                                                                       : BandsResult::kFailed;
}

// The files whose band decode was checked byte for byte against the
// one-thread decode: one sequential Huffman-coded scan with every component
// in it, sampling factors of 1 or 2 with each component at 1 or the largest,
// a lone grey component at 1.
bool BandsSuitFile(const jpeg_decompress_struct& cinfo) {
    if (cinfo.progressive_mode || cinfo.arith_code || cinfo.buffered_image || cinfo.data_precision != 8 ||
        jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)) || cinfo.max_h_samp_factor > 2 ||
        cinfo.max_v_samp_factor > 2 || cinfo.min_DCT_scaled_size != DCTSIZE ||
        (cinfo.num_components == 1 && (cinfo.max_h_samp_factor != 1 || cinfo.max_v_samp_factor != 1)))
        return false;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        if ((c.h_samp_factor != 1 && c.h_samp_factor != cinfo.max_h_samp_factor) ||
            (c.v_samp_factor != 1 && c.v_samp_factor != cinfo.max_v_samp_factor))
            return false;
    }
    return true;
}

// The decoder. Three-component pictures are asked of the library as B, G, R
// (the same bytes as R, G, B swapped afterwards) and, at full size, written
// straight into the image's rows, which are stored bottom-up. With a pixel
// record, colour and grey pictures are asked as B, G, R and an opaque byte
// and written into its rows (top-down), CMYK through the conversion, and the
// rest decoded into the image first. *intoRecord tells which happened. Full
// decodes of at least plan.minPixels run in bands (*bandsUsed of them, 0 when
// the picture was decoded on this thread).
bool RunDecode(CxImageJPG& image, CxFile* file, bool dcOnly, Bitmap32* record = nullptr,
               bool* intoRecord = nullptr, const JpegBandPlan& plan = kJpegBands, int* bandsUsed = nullptr) {
    JpegErrorManager err;
    JpegStreamManager stream;
    JpegScanWatch watch;
    jpeg_decompress_struct cinfo;
    if (bandsUsed)
        *bandsUsed = 0;
    cinfo.err = SetUpErrors(err, image.info.lastError, image.info.damage);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // A stream whose size is not known (beyond 32 bits) is not bounded by it.
    const int32_t size = file->Size(), position = file->Tell();
    const bool sized = size >= 0 && position >= 0;
    const int64_t fileBytes = sized ? int64_t(size) - position : kUnknownFileBytes;
    const uint64_t memory = dcOnly ? std::min(CxDecodeBudget(), kDcOnlyMemory) : CxDecodeBudget();
    PrepareDecoder(&cinfo, watch, fileBytes, memory);
    AttachSource(&cinfo, stream, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.do_block_smoothing = FALSE;
    uint32_t width = cinfo.image_width, height = cinfo.image_height;
    if (dcOnly) {
        // At 1/8 a full-resolution component is rebuilt by a 1 x 1 transform:
        // the library keeps no AC coefficient of it, only the DC value.
        cinfo.scale_num = 1;
        cinfo.scale_denom = kDcOnlyScale;
        // One pixel per whole block; the size limit is on what is built.
        width = std::max<uint32_t>(1, width / kDcOnlyScale);
        height = std::max<uint32_t>(1, height / kDcOnlyScale);
    }
    if (!image.CheckDecodeSize(cinfo.image_width ? width : 0, cinfo.image_height ? height : 0)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // A stop while the floors read ahead is no fault of the file.
    const JpegCancel cancelled = image.CancelSignal();
    const char* refused = JpegFloorRefusal(file, cinfo, fileBytes);
    if (refused || cancelled()) {
        if (!cancelled())
            image.SetError(refused);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool colour = cinfo.num_components == 3 &&
                        (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
    const bool grey = cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.num_components == 4 &&
                      (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
    Bitmap32* into = colour || grey || cmyk ? record : nullptr;
    if (intoRecord)
        *intoRecord = into != nullptr;
    if (into && !cmyk)
        cinfo.out_color_space = JCS_EXT_BGRX;  // the library sets the fourth byte to 255
    else if (colour)
        cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);

    const int components = cinfo.output_components;
    if (into ? !into->Create(width, height)
             : !image.Allocate(width, height, uint32_t(8 * components), CXIMAGE_FORMAT_JPG)) {
        image.SetError("Can't allocate memory");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    image.SetDpiX(DensityToDpi(cinfo.density_unit, cinfo.X_density));
    image.SetDpiY(DensityToDpi(cinfo.density_unit, cinfo.Y_density));
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE && !into) {
        image.header.biClrUsed = 256;
        image.SetGreyPalette();
    }

    // The rows are written from the top down; the pages of a fresh record are
    // mapped ahead of them on another thread (the floors said the data reaches them).
    if (into)
        WarmLargePixelBlock(into->pixels, into->byteSize);
    const RowSink sink{&image,
                       into,
                       height,
                       into ? width * 4 : image.info.effWidth,
                       size_t(cinfo.output_width) * size_t(components),
                       cinfo.output_width,
                       !dcOnly && (into ? !cmyk : colour || components == 1),
                       cmyk};
    int bands = std::min(plan.bands > 0 ? plan.bands : plat::ProcessorCount(), kMaxBands);
    const bool tryBands = !dcOnly && sized && bands > 1 && plan.minPixels > 0 &&
                          uint64_t(width) * height >= plan.minPixels && err.pub.num_warnings == 0 &&
                          BandsSuitFile(cinfo);
    const BandsResult inBands = tryBands ? DecodeInBands(file, position, fileBytes, memory, &cinfo, sink, &bands,
                                                         cancelled)
                                         : BandsResult::kNotTried;
    if (inBands == BandsResult::kCancelled) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (inBands == BandsResult::kDone) {
        if (bandsUsed)
            *bandsUsed = bands;
    } else {
        if (!ReadRows(&cinfo, sink, SampleRow(&cinfo, sink), cinfo.output_height, cancelled)) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);

    if (components == 3 && !colour && !into) {
        for (uint32_t y = 0; y < height; ++y) {
            if (image.Cancelled())
                return false;
            uint8_t* p = image.Row(int32_t(y));
            for (uint32_t x = 0; x < width; ++x, p += 3)
                std::swap(p[0], p[2]);
        }
    }
    return true;
}

// The image's own rows, or the rows of a source (B, G, R and a fourth byte
// the encoder skips) under the image's settings.
bool RunEncode(CxImageJPG& image, CxFile* file, CxRowSource* rows = nullptr) {
    if (rows ? rows->width == 0 || rows->height == 0 : !image.PixelBits()) {
        image.SetError("Empty image");
        return false;
    }
    // Only 8-bit grey ramps and 24-bit pictures are whole rows of samples
    // (volatile: read after the library's error jump).
    const volatile bool grey = !rows && image.ColorsUsed() != 0;
    if (!rows && ((grey && !(image.Bits() == 8 && image.HasGreyRamp())) || (!grey && image.Bits() != 24))) {
        image.SetError(kCxErrorJpegPalette);
        return false;
    }
    JpegErrorManager err;
    JpegStreamManager stream;
    jpeg_compress_struct cinfo;
    cinfo.err = SetUpErrors(err, image.info.lastError);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    AttachDestination(&cinfo, stream, file);
    cinfo.image_width = JDIMENSION(rows ? rows->width : uint32_t(image.Width()));
    cinfo.image_height = JDIMENSION(rows ? rows->height : uint32_t(image.Height()));
    // B, G, R rows go in as they are: the same samples as R, G, B after a swap.
    cinfo.input_components = grey ? 1 : rows ? 4 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : rows ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    if (!grey) {
        // YCbCr without chroma subsampling unless the standard 4:2:0 is asked for.
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
        if (image.info.standardSubsampling)
            jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    }
    jpeg_set_quality(&cinfo, image.info.quality, TRUE);
    if (image.info.jpegQuantTable) {
        static_assert(sizeof(unsigned int) == sizeof(uint32_t));
        jpeg_add_quant_table(&cinfo, 0, reinterpret_cast<const unsigned int*>(image.info.jpegQuantTable),
                             jpeg_quality_scaling(image.info.quality), TRUE);
    }
    cinfo.density_unit = 1;
    cinfo.X_density = uint16_t(image.info.dpiX);
    cinfo.Y_density = uint16_t(image.info.dpiY);
    jpeg_start_compress(&cinfo, TRUE);
    const uint32_t height = cinfo.image_height;
    while (cinfo.next_scanline < height) {
        // A source gives rows top-down; an image stores them bottom-up.
        JSAMPROW row = rows ? const_cast<JSAMPROW>(rows->NextRow())
                            : image.Row(int32_t(height - 1 - cinfo.next_scanline));
        if (!row) {
            jpeg_destroy_compress(&cinfo);
            image.SetError(kCxErrorRowsFailed);
            return false;
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

const char* JpegDecodeRefusal(CxFile* file) {
    if (!file)
        return nullptr;
    char lastError[sizeof(CxImageInfo::lastError)] = {};
    JpegErrorManager err;
    JpegStreamManager stream;
    JpegScanWatch watch;
    jpeg_decompress_struct cinfo;
    cinfo.err = SetUpErrors(err, lastError);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;  // no header to judge: the caller's own reading decides
    }
    const int32_t size = file->Size(), position = file->Tell();
    if (size < 0 || position < 0)
        return nullptr;
    const int64_t fileBytes = int64_t(size) - position;
    PrepareDecoder(&cinfo, watch, fileBytes, CxDecodeBudget());
    AttachSource(&cinfo, stream, file);
    jpeg_read_header(&cinfo, TRUE);
    const char* refused = JpegFloorRefusal(file, cinfo, fileBytes);
    jpeg_destroy_decompress(&cinfo);
    return refused;
}

bool CxImageJPG::Decode(CxFile* file) { return file && RunDecode(*this, file, false); }

namespace {

bool RunDecodeInto(CxImageJPG& image, CxFile* file, Bitmap32* target, bool dcOnly, const JpegBandPlan& plan,
                   int* bandsUsed) {
    if (!file || !target)
        return false;
    bool intoRecord = false;
    if (!RunDecode(image, file, dcOnly, target, &intoRecord, plan, bandsUsed))
        return false;
    return intoRecord || target->FromCxImage(&image);
}

}  // namespace

bool DecodeJpegWithPlan(CxImageJPG& image, CxFile* file, Bitmap32* target, const JpegBandPlan& plan,
                        int* bandsUsed) {
    if (!target)
        return file && RunDecode(image, file, false, nullptr, nullptr, plan, bandsUsed);
    return RunDecodeInto(image, file, target, false, plan, bandsUsed);
}

bool CxImageJPG::DecodeDcOnly(CxFile* file) { return file && RunDecode(*this, file, true); }

bool CxImageJPG::DecodeInto(CxFile* file, Bitmap32* target, bool dcOnly) {
    return RunDecodeInto(*this, file, target, dcOnly, kJpegBands, nullptr);
}

bool CxImageJPG::Encode(CxFile* file) { return file && RunEncode(*this, file); }

bool CxImageJPG::EncodeFrom(CxFile* file, const Bitmap32* source) {
    if (!file || !source)
        return false;
    CxRecordRows rows(*source, false);
    return RunEncode(*this, file, &rows);
}

bool CxImageJPG::EncodeRows(CxFile* file, CxRowSource& rows) { return file && RunEncode(*this, file, &rows); }
