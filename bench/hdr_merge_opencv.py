#!/usr/bin/python3
# The comparison side of bench_hdr_merge: OpenCV's bitmap alignment and
# exposure fusion on the benchmark's three raw 8-bit BGRA exposures.
# Usage: hdr_merge_opencv.py width height runs dark middle bright
# Prints "align SECONDS" and "fusion SECONDS" (best of the runs).
import sys
import time

import cv2
import numpy as np


def load(path, width, height):
    pixels = np.fromfile(path, dtype=np.uint8).reshape(height, width, 4)
    return np.ascontiguousarray(pixels[:, :, :3])


def best(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    width, height, runs = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    pictures = [load(p, width, height) for p in sys.argv[4:7]]
    align = cv2.createAlignMTB()
    fusion = cv2.createMergeMertens()
    # The shifted exposure against the middle one, as our alignment does.
    print("align %.6f" % best(runs, lambda: align.calculateShift(
        cv2.cvtColor(pictures[1], cv2.COLOR_BGR2GRAY), cv2.cvtColor(pictures[2], cv2.COLOR_BGR2GRAY))))
    print("fusion %.6f" % best(runs, lambda: fusion.process(pictures)))


if __name__ == "__main__":
    main()
