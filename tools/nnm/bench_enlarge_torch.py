"""PyTorch's time for the network passes of one enlargement, beside bench_enlarge_modes.

Reads the convolution layers of an .nnm model (the layers the exporter
writes), runs the model in PyTorch over a luma plane of the given size with
the same context the program adds (margin / 2 replicated pixels on every
side), turns its 9 sub-pixel outputs into the three-times plane, and, above
three times, runs the second model over that plane. Prints one line:

    torch <threads> pass1 <seconds> pass2 <seconds>

Needs PyTorch (Debian: python3-torch, run with /usr/bin/python3); never part of CI.

    bench_enlarge_torch.py --model SSRNN.nnm --second enlargenorm.nnm --width 1152 --height 864 --scale 4
"""

import argparse
import os
import struct
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nnm_export  # noqa: E402


def read_nnm(path):
    """The model's convolution layers as an nn.Sequential; other layer codes are refused."""
    data = open(path, "rb").read()
    count = data[0]
    codes = data[1:1 + count]
    pos = 1 + count
    layers = []
    for code in codes:
        if code != nnm_export.CONV:
            raise ValueError(f"layer code {code} is not a convolution")
        step, k, inputs, n, _, kind, _ = struct.unpack_from("<BBHHHii", data, pos)
        pos += 16
        taps = k * k * inputs
        weights = np.zeros((n, taps), np.float32)
        bias = np.zeros(n, np.float32)
        slopes = np.zeros(n, np.float32)
        for i in range(n):
            weights[i] = np.frombuffer(data, "<f4", taps, pos)
            pos += 4 * taps
            bias[i], slopes[i] = struct.unpack_from("<ff", data, pos)
            pos += 8
        conv = nn.Conv2d(inputs, n, k)
        # File order: kernel row, kernel column, input channel fastest.
        conv.weight.data = torch.from_numpy(weights.reshape(n, k, k, inputs).transpose(0, 3, 1, 2).copy())
        conv.bias.data = torch.from_numpy(bias)
        layers.append(conv)
        if kind == nnm_export.SIGMOID:
            layers.append(nn.Sigmoid())
        elif kind == nnm_export.RELU:
            layers.append(nn.ReLU())
        elif kind == nnm_export.LEAKY:
            layers.append(nn.LeakyReLU(nnm_export.LEAKY_SLOPE))
        elif kind == nnm_export.PRELU:
            prelu = nn.PReLU(n)
            prelu.weight.data = torch.from_numpy(slopes)
            layers.append(prelu)
    model = nn.Sequential(*layers).eval()
    margin = sum(l.kernel_size[0] - 1 for l in layers if isinstance(l, nn.Conv2d))
    inputs = next(l for l in layers if isinstance(l, nn.Conv2d)).in_channels
    return model, margin, inputs


def enlarge(model, margin, inputs, plane):
    """plane: [1, 1, h, w] in 0..1 -> [1, 1, 3h, 3w]."""
    c = (margin + 1) // 2
    x = plane if inputs == 1 else plane.expand(1, inputs, -1, -1)
    x = F.pad(x, (c, c, c, c), mode="replicate")
    y = model(x)
    return F.pixel_shuffle(y, 3).clamp(0, 1)


def timed(fn, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    times.sort()
    return times[len(times) // 2], out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--second")
    ap.add_argument("--width", type=int, required=True)
    ap.add_argument("--height", type=int, required=True)
    ap.add_argument("--scale", type=float, required=True)
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()

    torch.manual_seed(1)
    first = read_nnm(args.model)
    plane = torch.rand(1, 1, args.height, args.width)
    with torch.no_grad():
        enlarge(*first, plane[:, :, :64, :64])  # warm-up
        t1, out = timed(lambda: enlarge(*first, plane), args.repeats)
        t2 = 0.0
        if args.scale > 3:
            second = read_nnm(args.second or args.model)
            enlarge(*second, out[:, :, :64, :64])
            t2, _ = timed(lambda: enlarge(*second, out), max(1, args.repeats // 2))
    print(f"torch {torch.get_num_threads()} pass1 {t1:.4f} pass2 {t2:.4f}")


if __name__ == "__main__":
    main()
