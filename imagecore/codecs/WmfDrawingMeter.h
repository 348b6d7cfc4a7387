// The drawing meter of the metafile codec (CxImageWMF): the work each call of
// libwmf's drawing device would do, weighed from the call's own arguments
// before the device runs it, so that one record of a small file cannot cost
// minutes. It weighs what the device really does: it sets every pixel of a
// shape's whole extent, the part off the picture too; it tests each pixel it
// sets on the picture against every rectangle of the clip; it copies a
// brush's pattern bitmap anew for each fill and looks each pixel of the fill
// up in it; it fills a pie as 360 triangles, row by row. And it weighs the
// library's own bookkeeping: to free a block the library looks through every
// block it holds. A metafile whose work goes over the bound (a quarter to half
// a second) is stopped, between records or at the library's next allocation,
// and refused, the same for every run. One meter serves one metafile's scan
// and drawing, on the thread that draws it; the library reaches it through its
// user data.
#pragma once

#include <libwmf/api.h>
#include <libwmf/ipa.h>

#include <cstdint>

// The library's memory beside the picture: far more than any metafile's
// objects and records need, far less than a picture.
constexpr uint64_t kWmfLibraryBytes = 64ull << 20;

// Device units (the library's points) become picture pixels.
struct WmfDeviceScale {
    double x0 = 0, y0 = 0, sx = 1, sy = 1, width = 0, height = 0;
    double X(double x) const { return (x - x0) * sx; }
    double Y(double y) const { return (y - y0) * sy; }
};

class WmfDrawingMeter {
public:
    // Stops the library's drawing between records once over the bound.
    explicit WmfDrawingMeter(wmfAPI* api);
    // From here on each call of the drawing device is weighed before it runs,
    // at the picture's scale.
    void MeterDevice(const WmfDeviceScale& scale);
    // The library holds `blocks` blocks of memory.
    void Holding(uint64_t blocks) { held_ = blocks; }
    // The library looked through every block it holds to free or move one.
    void ChargeHeldSearch();
    bool Over() const { return over_; }

private:
    friend struct WmfMeteredDevice;
    bool Charge(double work);

    wmfAPI* api_;
    WmfDeviceScale scale_;
    wmfFunctionReference device_{};
    uint64_t used_ = 0;
    uint64_t held_ = 0;
    bool over_ = false;
    // Rectangles of the device's clip: each pixel set on the picture is
    // tested against them (none: no clip).
    double clipRects_ = 0;
};
