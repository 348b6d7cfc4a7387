// cairo, opened when a page is first printed to PDF (platform/LateLibrary.h):
// it brings its pixel, X and font libraries with it.
#include "platform/LateLibrary.h"

#include <cairo-pdf.h>
#include <cairo.h>

namespace {
// The 2 in the name is the library's ABI number, so the run-time package is enough; the bare
// libcairo.so link usually comes with development packages. This one object serves every entry
// below, the PDF surface included, because cairo keeps its PDF backend in the same library.
plat::CLateLibrary gCairo("libcairo.so.2");
}

// An entry gives the library object, the return type, the function's name, the parameter list and
// then the bare argument names. The parentheses keep the commas of each list inside one macro
// argument. Both lists must agree in number and order: in cairo_rectangle the last four are all
// double, so the compiler could not tell width and height swapped in the second list. Types must
// match the cairo headers included above.
ORBISCA_LATE_FUNCTION(gCairo, cairo_surface_t*, cairo_pdf_surface_create_for_stream,
                      (cairo_write_func_t write, void* closure, double width, double height),
                      (write, closure, width, height))
ORBISCA_LATE_FUNCTION(gCairo, cairo_surface_t*, cairo_image_surface_create,
                      (cairo_format_t format, int width, int height), (format, width, height))
ORBISCA_LATE_FUNCTION(gCairo, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t * surface), (surface))
ORBISCA_LATE_FUNCTION(gCairo, int, cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface))
ORBISCA_LATE_FUNCTION(gCairo, cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_surface_finish, (cairo_surface_t * surface), (surface))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_surface_mark_dirty, (cairo_surface_t * surface), (surface))
ORBISCA_LATE_FUNCTION(gCairo, cairo_t*, cairo_create, (cairo_surface_t * target), (target))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_destroy, (cairo_t * cr), (cr))
ORBISCA_LATE_FUNCTION(gCairo, cairo_status_t, cairo_status, (cairo_t * cr), (cr))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_save, (cairo_t * cr), (cr))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_restore, (cairo_t * cr), (cr))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_translate, (cairo_t * cr, double x, double y), (cr, x, y))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_scale, (cairo_t * cr, double x, double y), (cr, x, y))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_rectangle, (cairo_t * cr, double x, double y, double width, double height),
                      (cr, x, y, width, height))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_set_source_surface,
                      (cairo_t * cr, cairo_surface_t* surface, double x, double y), (cr, surface, x, y))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_fill, (cairo_t * cr), (cr))
ORBISCA_LATE_FUNCTION(gCairo, void, cairo_show_page, (cairo_t * cr), (cr))
