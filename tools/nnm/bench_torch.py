"""PyTorch's CPU figure for the layer of bench/network_conv.cpp.

One 3 x 3 convolution of 32 to 32 channels (valid, stride 1, with bias and
PReLU) over a 135 x 135 tile, at one thread and at all threads, in GFLOP/s
counted the same way as the C++ benchmark (2 * outputs * k * k * in). Run it
beside bench_network_conv to set the two figures side by side. Needs PyTorch
(Debian: python3-torch, run with /usr/bin/python3); never part of CI.
"""

import os
import statistics
import time

import torch
import torch.nn as nn

TILE, IN, OUT, K = 135, 32, 32, 3


def median_pass_seconds(model, x, min_seconds):
    with torch.no_grad():
        # PyTorch's first passes are much slower (primitive set-up, allocator
        # warm-up): time the steady state only.
        start = time.perf_counter()
        while time.perf_counter() - start < 1.0:
            model(x)
        times = []
        start = time.perf_counter()
        while len(times) < 5 or time.perf_counter() - start < min_seconds:
            t0 = time.perf_counter()
            model(x)
            times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    torch.manual_seed(1)
    model = nn.Sequential(nn.Conv2d(IN, OUT, K), nn.PReLU(OUT)).eval()
    x = torch.rand(1, IN, TILE, TILE)
    out = TILE - K + 1
    flops = 2.0 * out * out * OUT * K * K * IN
    cpus = len(os.sched_getaffinity(0))
    print(f"torch {torch.__version__}, conv {K}x{K}, {IN} -> {OUT} channels, {TILE}x{TILE} tile: "
          f"{flops / 1e6:.1f} MFLOP a pass")
    print(f"{'kernel':<10} {'threads':>8} {'ms/pass':>10} {'GFLOP/s':>10}")
    for threads in sorted({1, cpus}):
        torch.set_num_threads(threads)
        t = median_pass_seconds(model, x, 1.0)
        print(f"{'torch':<10} {threads:>8} {t * 1e3:>10.3f} {flops / t / 1e9:>10.2f}")


if __name__ == "__main__":
    main()
