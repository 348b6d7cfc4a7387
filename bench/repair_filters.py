#!/usr/bin/env python3
"""Reference timings beside bench_repair_filters.

  repair_filters.py inpaint IMAGE MASK WIDTH HEIGHT   cv2.inpaint (fast marching) seconds
  repair_filters.py fft                               scipy fft / dctn seconds

IMAGE is 8-bit B, G, R rows, MASK 8-bit rows (non-zero = hole)."""
import sys
import time

import numpy as np


def best(run, repeats=20):
    t = 1e300
    for _ in range(repeats):
        t0 = time.perf_counter()
        run()
        t = min(t, time.perf_counter() - t0)
    return t


def inpaint(image, mask, width, height):
    import cv2
    img = np.fromfile(image, dtype=np.uint8).reshape(height, width, 3)
    msk = np.fromfile(mask, dtype=np.uint8).reshape(height, width)
    print("%.6f" % best(lambda: cv2.inpaint(img, msk, 3, cv2.INPAINT_TELEA), 1))


def fft():
    from scipy import fft as sfft
    rng = np.random.default_rng(1)
    rows = rng.standard_normal((512, 512)) + 1j * rng.standard_normal((512, 512))
    tile = rng.uniform(0, 255, (256, 256))
    # One thread, as each of our tiles runs on one strip worker.
    print("%.6f" % best(lambda: sfft.fft(rows, axis=1, workers=1)))
    print("%.6f" % best(lambda: sfft.idctn(sfft.dctn(tile, norm="ortho", workers=1), norm="ortho", workers=1)))


if __name__ == "__main__":
    if sys.argv[1] == "inpaint":
        inpaint(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        fft()
