/*
 * Draws pages through a cairo PDF surface that streams its output into a byte vector. Begin sets
 * up the surface and context, DrawPicture and EndPage work on the current page, and Finish closes
 * the document and hands over the bytes. Outside Begin and Finish state_ is null and those calls
 * return false. A cairo error stays with its context, so an early failure still shows in Finish.
 */
#include "platform/PdfPages.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstring>

namespace plat {

// The surface holds a pointer to `bytes`, so State stays at one heap address while only its owner
// moves. The destructor body runs before the members go, which lets cairo still write while it is
// destroyed.
struct CPdfPages::State {
    std::vector<uint8_t> bytes;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;

    ~State() {
        if (cr)
            cairo_destroy(cr);
        if (surface)
            cairo_surface_destroy(surface);
    }
};

namespace {

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
    // An exception must not pass through cairo's C code, so running out of memory becomes a write
    // error.
    try {
        bytes->insert(bytes->end(), data, data + length);
    } catch (...) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

CPdfPages::CPdfPages() = default;

CPdfPages::~CPdfPages() = default;

bool CPdfPages::Begin(double widthPt, double heightPt) {
    state_.reset();
    pages_ = 0;
    // Written as a negated comparison so that NaN is refused as well.
    if (!(widthPt > 0) || !(heightPt > 0))
        return false;
    // Held locally until complete: a failure below frees what was made and leaves state_ null.
    auto s = std::make_unique<State>();
    s->surface = cairo_pdf_surface_create_for_stream(AppendBytes, &s->bytes, widthPt, heightPt);
    // Null only when the library could not be opened.
    if (!s->surface || cairo_surface_status(s->surface) != CAIRO_STATUS_SUCCESS)
        return false;
    s->cr = cairo_create(s->surface);
    if (!s->cr || cairo_status(s->cr) != CAIRO_STATUS_SUCCESS)
        return false;
    state_ = std::move(s);
    return true;
}

bool CPdfPages::EndPage() {
    if (!state_)
        return false;
    cairo_show_page(state_->cr);
    ++pages_;
    return cairo_status(state_->cr) == CAIRO_STATUS_SUCCESS;
}

bool CPdfPages::DrawPicture(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, double xPt,
                            double yPt, double widthPt, double heightPt) {
    if (!state_ || !pixels || width == 0 || height == 0 || width > 32767 || height > 32767 || stride < size_t(width) * 4 ||
        !(widthPt > 0) || !(heightPt > 0))
        return false;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return false;
    }
    // RGB24 is a native 32-bit x,R,G,B word: B, G, R, x in memory here, as ours.
    cairo_surface_flush(image);
    uint8_t* dst = cairo_image_surface_get_data(image);
    const int dstStride = cairo_image_surface_get_stride(image);
    // Copied row by row because cairo's stride may differ from the caller's.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(dst + size_t(y) * size_t(dstStride), pixels + size_t(y) * stride, size_t(width) * 4);
    cairo_surface_mark_dirty(image);

    cairo_t* cr = state_->cr;
    cairo_save(cr);
    cairo_translate(cr, xPt, yPt);
    // From here one unit is one pixel: 600 pixels across 300 points scale by 0.5.
    cairo_scale(cr, widthPt / width, heightPt / height);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

bool CPdfPages::Finish(std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!state_)
        return false;
    bool ok = cairo_status(state_->cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(state_->cr);
    // Cleared so that ~State does not destroy the context again.
    state_->cr = nullptr;
    // Finishing writes the rest of the PDF into state_->bytes, so it must come before the status
    // check and the swap.
    cairo_surface_finish(state_->surface);
    ok = ok && cairo_surface_status(state_->surface) == CAIRO_STATUS_SUCCESS;
    if (ok)
        bytes.swap(state_->bytes);
    state_.reset();
    return ok && !bytes.empty();
}

}  // namespace plat
