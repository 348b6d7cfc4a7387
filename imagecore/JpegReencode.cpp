// The library returns from its failures by longjmp: the function that calls
// setjmp holds only plain C data, and everything it works on (the library's
// objects, the coded result) lives in a record its caller owns and frees.
#include "imagecore/JpegReencode.h"

#include "imagecore/Orientation.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxMemFile.h"
#include "imagecore/codecs/JpegScanWatch.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

struct ReencodeErrors {
    jpeg_error_mgr pub;  // first: the library sees only this part
    std::jmp_buf jump;
};

[[noreturn]] void ReencodeFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ReencodeErrors*>(cinfo->err)->jump, 1); }
[[noreturn]] void ReencodeRefuse(j_common_ptr cinfo, const char*) { ReencodeFail(cinfo); }
// A warning means data made up where the file's is missing or damaged.
void ReencodeWarning(j_common_ptr cinfo, int level) {
    if (level < 0)
        ReencodeFail(cinfo);
}
void ReencodeQuiet(j_common_ptr) {}

struct Reencode {
    ReencodeErrors errors;
    JpegScanWatch watch;
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    unsigned char* coded;  // the library's buffer (malloc), the caller's to free
    unsigned long codedSize;
};

// The file's own tables for the coding: a turn that swaps the sides swaps
// each component's sampling and the coefficients' rows and columns of the
// quantisation tables. A step of 0 (which decoders take, multiplying by it)
// cannot divide a coefficient: it becomes 1, the finest.
void PrepareCoding(j_compress_ptr cinfo, bool swapped) {
    if (swapped) {
        std::swap(cinfo->image_width, cinfo->image_height);
        for (int i = 0; i < cinfo->num_components; ++i)
            std::swap(cinfo->comp_info[i].h_samp_factor, cinfo->comp_info[i].v_samp_factor);
    }
    for (JQUANT_TBL* table : cinfo->quant_tbl_ptrs) {
        if (!table)
            continue;
        for (UINT16& step : table->quantval)
            step = std::max<UINT16>(step, 1);
        for (int row = 0; swapped && row < DCTSIZE; ++row)
            for (int column = row + 1; column < DCTSIZE; ++column)
                std::swap(table->quantval[row * DCTSIZE + column], table->quantval[column * DCTSIZE + row]);
    }
}

bool RunReencode(Reencode* r, const uint8_t* jpeg, size_t size, int orientation, uint64_t budget) {
    if (setjmp(r->errors.jump))
        return false;
    jpeg_create_decompress(&r->in);
    AttachScanWatch(&r->in, r->watch, int64_t(size), ReencodeRefuse);
    r->in.mem->max_memory_to_use = long(std::min<uint64_t>(budget, LONG_MAX));
    jpeg_mem_src(&r->in, jpeg, static_cast<unsigned long>(size));
    jpeg_save_markers(&r->in, JPEG_COM, 0xFFFF);
    for (int app = 0; app < 16; ++app)
        jpeg_save_markers(&r->in, JPEG_APP0 + app, 0xFFFF);
    jpeg_read_header(&r->in, TRUE);
    // The samples as coded: no colour conversion either way.
    r->in.out_color_space = r->in.jpeg_color_space;
    r->in.do_block_smoothing = FALSE;
    jpeg_start_decompress(&r->in);
    const uint32_t width = r->in.output_width, height = r->in.output_height;
    const int components = r->in.output_components;
    const uint64_t bytes = uint64_t(width) * height * uint64_t(components);
    if (components < 1 || components > 4 || bytes == 0 || bytes * 2 > budget)
        return false;
    const size_t rowBytes = size_t(width) * size_t(components);
    auto* samples = static_cast<JSAMPLE*>(
        (*r->in.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&r->in), JPOOL_PERMANENT, size_t(bytes)));
    auto* shown = static_cast<JSAMPLE*>(
        (*r->in.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&r->in), JPOOL_PERMANENT, size_t(bytes)));
    while (r->in.output_scanline < height) {
        JSAMPROW row = samples + size_t(r->in.output_scanline) * rowBytes;
        if (jpeg_read_scanlines(&r->in, &row, 1) != 1)
            return false;
    }
    if (!OrientSamples(samples, width, height, components, orientation, shown))
        return false;

    jpeg_create_compress(&r->out);
    jpeg_mem_dest(&r->out, &r->coded, &r->codedSize);
    jpeg_copy_critical_parameters(&r->in, &r->out);
    const bool swapped = OrientationSwapsSides(orientation);
    PrepareCoding(&r->out, swapped);
    r->out.arith_code = r->in.arith_code;
    r->out.optimize_coding = !r->in.arith_code;
    if (r->in.progressive_mode)
        jpeg_simple_progression(&r->out);
    // The file's own segments go as it has them, its JFIF and Adobe ones among them.
    r->out.write_JFIF_header = FALSE;
    r->out.write_Adobe_marker = FALSE;
    jpeg_start_compress(&r->out, TRUE);
    for (jpeg_saved_marker_ptr m = r->in.marker_list; m; m = m->next)
        jpeg_write_marker(&r->out, m->marker, m->data, m->data_length);
    const uint32_t shownWidth = swapped ? height : width, shownHeight = swapped ? width : height;
    const size_t shownRowBytes = size_t(shownWidth) * size_t(components);
    while (r->out.next_scanline < shownHeight) {
        JSAMPROW row = shown + size_t(r->out.next_scanline) * shownRowBytes;
        jpeg_write_scanlines(&r->out, &row, 1);
    }
    jpeg_finish_compress(&r->out);
    return true;
}

}  // namespace

bool ReencodeJpegOriented(const uint8_t* jpeg, size_t size, int orientation, std::vector<uint8_t>* out) {
    out->clear();
    if (!jpeg || size == 0 || size > UINT32_MAX)
        return false;
    // The decode's floors, judged before anything is decoded.
    CxMemFile floors(const_cast<uint8_t*>(jpeg), uint32_t(size));
    if (JpegDecodeRefusal(&floors))
        return false;
    Reencode r;
    std::memset(&r, 0, sizeof r);
    jpeg_std_error(&r.errors.pub);
    r.errors.pub.error_exit = ReencodeFail;
    r.errors.pub.emit_message = ReencodeWarning;
    r.errors.pub.output_message = ReencodeQuiet;
    r.in.err = r.out.err = &r.errors.pub;
    bool ok = RunReencode(&r, jpeg, size, orientation, CxDecodeBudget());
    jpeg_destroy_compress(&r.out);
    jpeg_destroy_decompress(&r.in);
    if (ok) {
        try {
            out->assign(r.coded, r.coded + r.codedSize);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    std::free(r.coded);
    return ok && !out->empty();
}
