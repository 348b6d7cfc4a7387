"""PyTorch's CPU figures for the layers of bench/network_conv.cpp.

The same layers as the C++ benchmark, at one thread and at all threads:
- conv: a 3 x 3 convolution of 32 to 32 channels with PReLU, 135 x 135 tile
- conv16: the same at 16 to 16 channels (the layers of the second-pass net)
- net16: the second-pass net's shape (3 x 3: 1 -> 16, seven 16 -> 16,
  16 -> 9, PReLU between), on the 144 x 144 input of a 126-pixel tile
- deconv: a transposed convolution, stride 3, kernel 5, 32 to 9 channels
  with PReLU, 64 x 64 input (189 x 189 output)
- shuffle: a pixel shuffle by 2 of 32 channels, 135 x 135 input
- residual: two 3 x 3 32-channel convolutions with PReLU, the input added
  back (cropped by 2) and PReLU, 135 x 135 tile
- lines: a 1 x 5 then a 5 x 1 convolution, 32 to 32 channels, PReLU each
Figures are GFLOP/s of useful multiply-adds (2 per multiply-add), the
shuffle's GB/s of bytes read and written. bench_network_conv runs this script
itself and prints the figures beside its own; run alone, it prints them as
a table. Needs PyTorch (Debian: python3-torch, run with /usr/bin/python3);
never part of CI.
"""

import os
import sys
import time

import torch
import torch.nn as nn

TILE, IN, OUT, K = 135, 32, 32, 3
NARROW = 16
NET_TILE, NET_LAYERS = 126 + 18, 9
DECONV_TILE, DECONV_OUT, DECONV_K, DECONV_S = 64, 9, 5, 3
LINE = 5


class Residual(nn.Module):
    def __init__(self):
        super().__init__()
        self.body = nn.Sequential(nn.Conv2d(IN, IN, K), nn.PReLU(IN), nn.Conv2d(IN, IN, K))
        self.act = nn.PReLU(IN)

    def forward(self, x):
        y = self.body(x)
        return self.act(y + x[:, :, 2:-2, 2:-2])


def net16():
    """The second-pass net's shape and its multiply-adds times 2."""
    modules, work, side = [], 0.0, NET_TILE
    for i in range(NET_LAYERS):
        cin = 1 if i == 0 else NARROW
        cout = 9 if i == NET_LAYERS - 1 else NARROW
        modules.append(nn.Conv2d(cin, cout, K))
        side -= K - 1
        work += 2.0 * side * side * cout * K * K * cin
        if i < NET_LAYERS - 1:
            modules.append(nn.PReLU(cout))
    return nn.Sequential(*modules), work


def layers():
    """name -> (model, input, work, unit)."""
    out = TILE - K + 1
    net, net_work = net16()
    e = (DECONV_K - 1) % DECONV_S
    deconv = nn.Sequential(nn.ConvTranspose2d(IN, DECONV_OUT, DECONV_K, stride=DECONV_S, padding=DECONV_K - 1 - e,
                                              output_padding=DECONV_S - 1 - e), nn.PReLU(DECONV_OUT))
    line_w = TILE - LINE + 1
    return {
        "conv": (nn.Sequential(nn.Conv2d(IN, OUT, K), nn.PReLU(OUT)), torch.rand(1, IN, TILE, TILE),
                 2.0 * out * out * OUT * K * K * IN, "GFLOP/s"),
        "conv16": (nn.Sequential(nn.Conv2d(NARROW, NARROW, K), nn.PReLU(NARROW)), torch.rand(1, NARROW, TILE, TILE),
                   2.0 * out * out * NARROW * K * K * NARROW, "GFLOP/s"),
        "net16": (net, torch.rand(1, 1, NET_TILE, NET_TILE), net_work, "GFLOP/s"),
        "deconv": (deconv, torch.rand(1, IN, DECONV_TILE, DECONV_TILE),
                   2.0 * DECONV_TILE * DECONV_TILE * DECONV_K * DECONV_K * DECONV_OUT * IN, "GFLOP/s"),
        "shuffle": (nn.PixelShuffle(2), torch.rand(1, IN, TILE, TILE), 2.0 * TILE * TILE * IN * 4, "GB/s"),
        "residual": (Residual(), torch.rand(1, IN, TILE, TILE),
                     2.0 * IN * IN * K * K * ((TILE - 2) ** 2 + (TILE - 4) ** 2), "GFLOP/s"),
        "lines": (nn.Sequential(nn.Conv2d(IN, IN, (1, LINE)), nn.PReLU(IN), nn.Conv2d(IN, IN, (LINE, 1)), nn.PReLU(IN)),
                  torch.rand(1, IN, TILE, TILE),
                  2.0 * IN * IN * LINE * (line_w * TILE + line_w * line_w), "GFLOP/s"),
    }


def fastest_pass_seconds(model, x, min_seconds):
    with torch.no_grad():
        # PyTorch's first passes are much slower (primitive set-up, allocator
        # warm-up): time the steady state only.
        start = time.perf_counter()
        while time.perf_counter() - start < 0.5:
            model(x)
        times = []
        start = time.perf_counter()
        while len(times) < 5 or time.perf_counter() - start < min_seconds:
            t0 = time.perf_counter()
            model(x)
            times.append(time.perf_counter() - t0)
    # The machine may be shared: the fastest pass is the least disturbed.
    return min(times)


def main():
    torch.manual_seed(1)
    rows = "--rows" in sys.argv  # machine-readable: "<layer> <threads> <seconds>"
    cpus = len(os.sched_getaffinity(0))
    if not rows:
        print(f"torch {torch.__version__}")
        print(f"{'layer':<10} {'threads':>8} {'ms/pass':>10} {'figure':>10}")
    for name, (model, x, work, unit) in layers().items():
        model.eval()
        for threads in sorted({1, cpus}):
            torch.set_num_threads(threads)
            t = fastest_pass_seconds(model, x, 1.0)
            if rows:
                print(name, threads, t)
            else:
                print(f"{name:<10} {threads:>8} {t * 1e3:>10.3f} {work / t / 1e9:>7.2f} {unit}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
