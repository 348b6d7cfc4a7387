// libwmf, opened when a metafile is first drawn (platform/LateLibrary.h): it
// brings its own font and picture libraries with it.
#include "imagecore/codecs/CxImageWMF.h"
#include "platform/LateLibrary.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>

namespace {
// The one handle that the presence test and all the forwarders below share. The soname fixes the
// library's binary interface, so the signatures below must match that interface.
plat::CLateLibrary gWmf("libwmf-0.2.so.7");
}

// Asking is what opens the library: the answer is the result of the attempt.
bool WmfLibraryPresent() { return gWmf.Open(); }

// Each entry gives the return type, the name, the parameters, then the same parameters as call
// arguments; the last list must keep the order of the one before it.
ORBISCA_LATE_FUNCTION(gWmf, wmf_error_t, wmf_api_create,
                      (wmfAPI * *api, unsigned long flags, wmfAPI_Options* options), (api, flags, options))
ORBISCA_LATE_FUNCTION(gWmf, wmf_error_t, wmf_api_destroy, (wmfAPI * api), (api))
ORBISCA_LATE_FUNCTION(gWmf, wmf_error_t, wmf_mem_open, (wmfAPI * api, unsigned char* bytes, long size),
                      (api, bytes, size))
ORBISCA_LATE_FUNCTION(gWmf, wmf_error_t, wmf_mem_close, (wmfAPI * api), (api))
ORBISCA_LATE_FUNCTION(gWmf, wmf_error_t, wmf_scan, (wmfAPI * api, unsigned long flags, wmfD_Rect* box),
                      (api, flags, box))
ORBISCA_LATE_FUNCTION(gWmf, wmf_error_t, wmf_display_size,
                      (wmfAPI * api, unsigned int* width, unsigned int* height, double dpiX, double dpiY),
                      (api, width, height, dpiX, dpiY))
ORBISCA_LATE_FUNCTION(gWmf, wmf_error_t, wmf_play, (wmfAPI * api, unsigned long flags, wmfD_Rect* box),
                      (api, flags, box))
ORBISCA_LATE_FUNCTION(gWmf, void, wmf_gd_function, (wmfAPI * api), (api))
