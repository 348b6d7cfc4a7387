"""The program's own data path for the enlargement networks, in exact integer numpy.

An 8-bit sRGB photo enters the working space as the program converts it
(SrgbToWorking: linear through the 256-entry table, red and blue mixed with
green, truncated); the low-resolution picture is the 3 x 3 area average of
each working-space channel ((sum + 4) // 9, as bench/enlarge_quality.cpp and
the CI test make it); a grey plane is the program's Bitmap64::ToGreyPlane8:
LinearToSrgbTable[(6 G' + 3 R' + B') // 10]. The C++ side makes the same
bytes, so PSNR measured here and there agree.
"""

import numpy as np


def _tables():
    v = np.arange(256, dtype=np.float64) / 256.0
    y = np.where(v < 0.0404499, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
    to_linear = np.floor(y * 65536.0 + 0.5).astype(np.int64)
    x = np.arange(65536, dtype=np.float64) / 65536.0
    with np.errstate(invalid="ignore"):
        y = np.where(x < 0.0031308, 12.92 * x, 1.055 * np.power(x, 1.0 / 2.4) - 0.055)
    e = np.floor(y * 256.0 + 0.5).astype(np.int64)
    to_srgb = np.minimum(e, 255).astype(np.uint8)
    return to_linear, to_srgb


SRGB_TO_LINEAR, LINEAR_TO_SRGB = _tables()


def load_rgb(path):
    """The photo as 8-bit R, G, B (alpha dropped, grey and palette expanded)."""
    from PIL import Image

    with Image.open(path) as im:
        im.load()
        if im.mode not in ("RGB", "RGBA", "L", "LA", "P"):
            raise ValueError(f"{path}: unsupported mode {im.mode}")
        return np.asarray(im.convert("RGB"), dtype=np.uint8)


def to_working(rgb):
    """8-bit sRGB [h, w, 3] (R, G, B) -> working space int64 [h, w, 3] (R', G', B')."""
    r = SRGB_TO_LINEAR[rgb[..., 0]].astype(np.float64)
    g = SRGB_TO_LINEAR[rgb[..., 1]]
    b = SRGB_TO_LINEAR[rgb[..., 2]].astype(np.float64)
    gf = g.astype(np.float64)
    b2 = np.floor(b * 0.958839 + gf * 0.041166).astype(np.int64)
    r2 = np.floor(r * 0.715146 + gf * 0.284856).astype(np.int64)
    return np.stack([r2, g, b2], axis=-1)


def crop3(a):
    """The top-left part whose sides are multiples of 3."""
    h, w = a.shape[:2]
    return a[: h // 3 * 3, : w // 3 * 3]


def area3(work):
    """3 x 3 area average of every channel, (sum + 4) // 9."""
    h, w, c = work.shape
    s = work.reshape(h // 3, 3, w // 3, 3, c).sum(axis=(1, 3))
    return (s + 4) // 9


def grey(work):
    r, g, b = work[..., 0], work[..., 1], work[..., 2]
    return LINEAR_TO_SRGB[(6 * g + 3 * r + b) // 10]


def photo_pair(path):
    """(low-resolution grey, high-resolution grey), uint8, the high one exactly 3 times larger."""
    work = to_working(crop3(load_rgb(path)))
    return grey(area3(work)), grey(work)


def psnr(a, b):
    d = a.astype(np.float64) - b.astype(np.float64)
    mse = np.mean(d * d)
    return 99.0 if mse == 0 else 10.0 * np.log10(255.0 * 255.0 / mse)


def from_working(work):
    """Working space [h, w, 3] (R', G', B') -> 8-bit sRGB (R, G, B), as Bitmap64::ToBitmap32Plain."""
    r, g, b = (work[..., i].astype(np.float64) for i in range(3))
    r = np.clip(np.trunc(r + 0.39832 * (r - g)), 0, 65535).astype(np.int64)
    b = np.clip(np.trunc(b + 0.0429289 * (b - g)), 0, 65535).astype(np.int64)
    return np.stack([LINEAR_TO_SRGB[r], LINEAR_TO_SRGB[work[..., 1]], LINEAR_TO_SRGB[b]], axis=-1)


def jpeg_round_trip(rgb, quality):
    """8-bit R, G, B saved as a baseline JPEG (4:2:0) and decoded again, as a user's photo is."""
    import io

    from PIL import Image

    buf = io.BytesIO()
    Image.fromarray(np.ascontiguousarray(rgb)).save(buf, "JPEG", quality=int(quality), subsampling=2)
    buf.seek(0)
    with Image.open(buf) as im:
        return np.asarray(im.convert("RGB"), dtype=np.uint8)


def sensor_noise(rgb, rng, strength):
    """Mild sensor-like noise on 8-bit R, G, B, independent per channel: in
    linear light, shot noise growing with the light over a floor of read noise.
    strength = its standard deviation in 8-bit levels at mid grey."""
    lin = SRGB_TO_LINEAR[rgb].astype(np.float64) / 65536.0
    # d sRGB / d linear is about 1.124 at linear 0.2 (sRGB 124)
    sigma = strength / 255.0 / 1.124 * np.sqrt((lin + 0.02) / 0.22)
    lin = np.clip(lin + rng.normal(0.0, 1.0, lin.shape) * sigma, 0.0, 65535 / 65536.0)
    return LINEAR_TO_SRGB[np.floor(lin * 65536.0).astype(np.int64)]


def degraded_grey(rgb):
    """The grey plane the program makes of a decoded 8-bit sRGB picture."""
    return grey(to_working(rgb))


def photo_triple(path):
    """(clean low-resolution grey, low-resolution 8-bit sRGB, high-resolution grey):
    the sRGB picture is what a degradation (JPEG, noise) starts from."""
    work = to_working(crop3(load_rgb(path)))
    lo = area3(work)
    return grey(lo), from_working(lo), grey(work)
