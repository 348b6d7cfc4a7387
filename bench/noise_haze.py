#!/usr/bin/env python3
"""Reference timings beside bench_noise_haze.

  noise_haze.py nlmeans LUMA WIDTH HEIGHT BITS THREADS
      wall and processor seconds of cv2.fastNlMeansDenoising (template 5, search 9) on the luma:
      BITS 16 reads u16 rows (L1 norm, h scaled to 16 bits), 8 reads u8 rows.
"""
import sys
import time

import numpy as np


def best(run, repeats):
    """Wall and processor seconds of the run with the least wall time."""
    t = (1e300, 0.0)
    for _ in range(repeats):
        t0, c0 = time.perf_counter(), time.process_time()
        run()
        t = min(t, (time.perf_counter() - t0, time.process_time() - c0))
    return t


def nlmeans(path, width, height, bits, threads):
    import cv2
    cv2.setNumThreads(threads)
    dtype = np.uint16 if bits == 16 else np.uint8
    luma = np.fromfile(path, dtype=dtype).reshape(height, width)
    if bits == 16:
        run = lambda: cv2.fastNlMeansDenoising(luma, h=[10.0 * 257], templateWindowSize=5, searchWindowSize=9,
                                              normType=cv2.NORM_L1)
    else:
        run = lambda: cv2.fastNlMeansDenoising(luma, h=10.0, templateWindowSize=5, searchWindowSize=9)
    print("%.6f %.6f" % best(run, 2))


if __name__ == "__main__":
    if sys.argv[1] == "nlmeans":
        nlmeans(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
