"""Trains the program's enlargement networks and writes them as .nnm models.

Two jobs (run with Debian's /usr/bin/python3, which has python3-torch):

  train.py norm   --minutes M --out DIR      enlargenorm.nnm: luma in, 9 sub-pixels out
  train.py guided --minutes M --out DIR [--init DIR/enlargenorm.pt]
                                             preprocess.nnm and SSRNN.nnm, trained jointly
  train.py unguided --init DIR/enlargenorm.pt --out DIR
                                             SSRNN.nnm = enlargenorm with the guide inputs weighted 0
  train.py eval   --models DIR               PSNR of the exported models on the held-out photos

The data path is the program's own (datapath.py): low-resolution input = the
3 x 3 area average in linear light of the high-resolution photo, whose grey
plane is the target. Inputs are bytes / 255, outputs absolute luma; the last
layer gives 9 channels, channel 3r + s being output pixel (3x + s, 3y + r),
i.e. PixelShuffle(3). Only valid 3 x 3 / 5 x 5 convolutions with PReLU
(activation kind 3) between them, so every layer is a plain convolution
layer of the model file. The guide goes through the same 8-bit
quantisation as the program's guidance image (straight-through gradient).
At export, 0.5 / 255 is added to the last bias so that the program's
truncating x 255 rounds.
"""

import argparse
import math
import os
import random
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "nnm"))
import datapath  # noqa: E402
import nnm_export  # noqa: E402

HALF_STEP = 0.5 / 255.0
GUIDE_B = 128.0 / 255.0  # the guidance image's blue, the third input of SSRNN
WIDTH = 32               # channels of the enlargers' hidden layers
DEPTH = 8                # convolution layers of an enlarger
GUIDE_WIDTH = 8


def photos(kind):
    out = []
    for line in open(os.path.join(HERE, "photos.txt")):
        line = line.strip()
        if line and not line.startswith("#"):
            k, path = line.split(None, 1)
            if k == kind:
                out.append(path)
    return out


# ---------------------------------------------------------------- models

def enlarger(inputs):
    """DEPTH 3 x 3 layers: inputs -> WIDTH ... WIDTH -> 9, PReLU between, margin 2 (DEPTH)."""
    layers = []
    c = inputs
    for i in range(DEPTH - 1):
        layers += [nn.Conv2d(c, WIDTH, 3), nn.PReLU(WIDTH, 0.1)]
        c = WIDTH
    layers.append(nn.Conv2d(c, 9, 3))
    net = nn.Sequential(*layers)
    init_carry(net)
    return net


def guide_net():
    """Four 5 x 5 layers 1 -> 8 -> 8 -> 8 -> 1 (3600 multiply-adds a pixel), margin 16."""
    return nn.Sequential(nn.Conv2d(1, GUIDE_WIDTH, 5), nn.PReLU(GUIDE_WIDTH, 0.1),
                         nn.Conv2d(GUIDE_WIDTH, GUIDE_WIDTH, 5), nn.PReLU(GUIDE_WIDTH, 0.1),
                         nn.Conv2d(GUIDE_WIDTH, GUIDE_WIDTH, 5), nn.PReLU(GUIDE_WIDTH, 0.1),
                         nn.Conv2d(GUIDE_WIDTH, 1, 5))


def convs(net):
    return [m for m in net if isinstance(m, nn.Conv2d)]


def margin(net):
    return sum(m.kernel_size[0] - 1 for m in convs(net))


PHASES = np.array([[1 / 3, 2 / 3, 0], [0, 1, 0], [0, 2 / 3, 1 / 3]])


@torch.no_grad()
def init_carry(net):
    """Start at the bilinear enlargement: the last hidden channel carries the
    luma (non-negative, so PReLU passes it) and the last layer reads it with
    the bilinear phase kernels; every other weight starts small and free."""
    cs = convs(net)
    for i, conv in enumerate(cs[:-1]):
        conv.weight[-1].zero_()
        conv.weight[-1, 0 if i == 0 else WIDTH - 1, 1, 1] = 1.0
        conv.bias[-1] = 0.0
    last = cs[-1]
    last.weight.mul_(0.1)
    for r in range(3):
        for s in range(3):
            last.weight[3 * r + s, WIDTH - 1] = torch.tensor(np.outer(PHASES[r], PHASES[s]), dtype=torch.float32)
    last.bias.zero_()


@torch.no_grad()
def init_guide_identity(net):
    """Start the guide as the grey itself (in range, full detail) plus a small
    learned part: the last hidden channel carries the grey through."""
    cs = convs(net)
    for i, conv in enumerate(cs):
        k = conv.kernel_size[0] // 2
        if i + 1 < len(cs):
            conv.weight[-1].zero_()
            conv.weight[-1, 0 if i == 0 else GUIDE_WIDTH - 1, k, k] = 1.0
            conv.bias[-1] = 0.0
        else:
            conv.weight.mul_(0.1)
            conv.weight[0, GUIDE_WIDTH - 1, k, k] += 1.0
            conv.bias.zero_()


def quantise(v):
    """The guide as the program stores it: v limited to 0..1, rounded to a byte.

    The rounding passes the gradient straight through; the limits do not (a
    guide stuck outside 0..1 tells the enlarger nothing, and learns so)."""
    c = torch.clamp(v, 0.0, 1.0)
    return c + (torch.round(c * 255.0) / 255.0 - c).detach()


def run_guided(pre, ssr, lo):
    """lo: [n, 1, h, w] with margin(pre) / 2 + margin(ssr) / 2 context -> [n, 9, h', w']."""
    g = quantise(pre(lo))
    cut = margin(pre) // 2
    x = lo[:, :, cut:-cut, cut:-cut]
    return ssr(torch.cat([x, g, torch.full_like(x, GUIDE_B)], 1))


# ---------------------------------------------------------------- data

class Crops:
    """Random aligned crops with flips and quarter turns."""

    def __init__(self, paths, context, size):
        self.pairs = [datapath.photo_pair(p) for p in paths]
        self.weights = np.array([lo.size for lo, _ in self.pairs], np.float64)
        self.weights = np.sqrt(self.weights)  # big photos count more, but not overwhelmingly
        self.weights /= self.weights.sum()
        self.context = context  # low-resolution pixels on each side
        self.size = size        # low-resolution output side

    def batch(self, n, rng):
        c, s = self.context, self.size
        los, his = [], []
        for _ in range(n):
            lo, hi = self.pairs[rng.choice(len(self.pairs), p=self.weights)]
            h, w = lo.shape
            y = rng.integers(0, h - s - 2 * c + 1)
            x = rng.integers(0, w - s - 2 * c + 1)
            a = lo[y:y + s + 2 * c, x:x + s + 2 * c]
            b = hi[3 * (y + c):3 * (y + c + s), 3 * (x + c):3 * (x + c + s)]
            k = rng.integers(0, 4)
            a, b = np.rot90(a, k), np.rot90(b, k)
            if rng.integers(0, 2):
                a, b = a[:, ::-1], b[:, ::-1]
            los.append(a.copy())
            his.append(b.copy())
        lo = torch.from_numpy(np.stack(los)[:, None].astype(np.float32) / 255.0)
        hi = torch.from_numpy(np.stack(his)[:, None].astype(np.float32) / 255.0)
        return lo, hi


# ---------------------------------------------------------------- export and exact evaluation

def export_layers(net, round_output):
    layers = nnm_export.export_sequential(net)
    if round_output:
        # The program truncates v x 255: shift the last bias by half a step so that it rounds.
        conv = convs(net)[-1]
        kind, params = nnm_export.IDENTITY, None
        bias = conv.bias.detach().numpy().astype(np.float64) + HALF_STEP
        layers[-1] = (nnm_export.CONV, nnm_export.conv_payload(conv.weight.detach().numpy(), bias, kind, params))
    return layers


def to_byte(v):
    """The program's NetworkValueToByte: v x 255 limited to 0..255, truncated."""
    return np.clip(np.nan_to_num(v.astype(np.float64) * 255.0, nan=0.0), 0, 255).astype(np.uint8)


def exported(net):
    """A copy of the net with the export's half-step bias, for evaluation as the program runs it."""
    import copy

    n = copy.deepcopy(net).eval()
    with torch.no_grad():
        convs(n)[-1].bias += HALF_STEP
    return n


@torch.no_grad()
def enlarge_plane(lo, ssr, pre=None):
    """The program's path on a whole grey plane (uint8): edges replicated as its clamped tiles do."""
    t = torch.from_numpy(lo.astype(np.float32)[None, None] / 255.0)
    x = t
    if pre is not None:
        cg = margin(pre) // 2
        g = to_byte(pre(F.pad(t, (cg, cg, cg, cg), mode="replicate")).numpy())
        g = torch.from_numpy(g.astype(np.float32) / 255.0)
        x = torch.cat([t, g, torch.full_like(t, GUIDE_B)], 1)
    c = margin(ssr) // 2
    y = ssr(F.pad(x, (c, c, c, c), mode="replicate"))
    return to_byte(F.pixel_shuffle(y, 3)[0, 0].numpy())


def load_nnm(path):
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "nnm"))
    from bench_enlarge_torch import read_nnm

    return read_nnm(path)[0]


def evaluate(models_dir, paths):
    norm = load_nnm(os.path.join(models_dir, "enlargenorm.nnm"))
    ssr = load_nnm(os.path.join(models_dir, "SSRNN.nnm"))
    pre = load_nnm(os.path.join(models_dir, "preprocess.nnm"))
    rows = []
    for p in paths:
        lo, hi = datapath.photo_pair(p)
        m1 = datapath.psnr(enlarge_plane(lo, norm), hi)
        m0 = datapath.psnr(enlarge_plane(lo, ssr, pre), hi)
        rows.append((os.path.basename(p) if "wallpapers" not in p else p.split("/")[4], m0, m1))
        print(f"{rows[-1][0]:24s} mode0 {m0:7.3f}  mode1 {m1:7.3f}  diff {m0 - m1:+.3f}", flush=True)
    m0 = np.mean([r[1] for r in rows])
    m1 = np.mean([r[2] for r in rows])
    print(f"{'mean':24s} mode0 {m0:7.3f}  mode1 {m1:7.3f}  diff {m0 - m1:+.3f}")


# ---------------------------------------------------------------- training

def train(args):
    torch.set_num_threads(args.threads)
    # a trained net's small activations turn subnormal: without this a step gets many times slower
    torch.set_flush_denormal(True)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    guided = args.job == "guided"
    if guided:
        pre = guide_net()
        init_guide_identity(pre)
        ssr = enlarger(3)
        if args.init:
            state = torch.load(args.init)
            w = state["0.weight"]
            if w.shape[1] == 1:
                # small, not zero, weights on the guide so that the guide gets a gradient from the start
                state["0.weight"] = torch.cat([w, 0.05 * torch.randn(w.shape[0], 2, 3, 3)], 1)
            ssr.load_state_dict(state)
        nets = [pre, ssr]
        context = margin(pre) // 2 + margin(ssr) // 2
    else:
        ssr = enlarger(1)
        if args.init:
            # continue a run (e.g. on more threads, with a fresh learning-rate schedule)
            ssr.load_state_dict(torch.load(args.init))
        nets = [ssr]
        context = margin(ssr) // 2
    params = [p for n in nets for p in n.parameters()]
    # the guide starts from nothing and may learn faster than the enlarger it feeds
    groups = [{"params": list(n.parameters()), "scale": args.guide_lr_scale if guided and n is nets[0] else 1.0}
              for n in nets]
    opt = torch.optim.Adam(groups, lr=args.lr)
    data = Crops(photos("train"), context, args.crop)
    held = [datapath.photo_pair(p) for p in photos("heldout")]
    # a fixed centre part of every held-out photo for the progress line
    probe = []
    for lo, hi in held:
        h, w = lo.shape
        s = min(h, w, 200)
        y, x = (h - s) // 2, (w - s) // 2
        probe.append((lo[y:y + s, x:x + s], hi[3 * y:3 * (y + s), 3 * x:3 * (x + s)]))
    print(f"{args.job}: {len(data.pairs)} photos, context {context}, "
          f"enlarger margin {margin(ssr)}, {sum(p.numel() for p in params)} parameters", flush=True)

    def probe_psnr():
        e_ssr = exported(ssr)
        e_pre = exported(pre) if guided else None
        return np.mean([datapath.psnr(enlarge_plane(lo, e_ssr, e_pre), hi) for lo, hi in probe])

    t0 = time.time()
    budget = args.minutes * 60.0
    step = 0
    smooth = None
    last_report = t0
    while True:
        elapsed = time.time() - t0
        if elapsed >= budget:
            break
        frac = elapsed / budget
        lr = args.lr * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * frac)))
        for g in opt.param_groups:
            g["lr"] = lr * g["scale"]
        lo, hi = data.batch(args.batch, rng)
        y = run_guided(pre, ssr, lo) if guided else ssr(lo)
        out = F.pixel_shuffle(y, 3)
        loss = F.mse_loss(out, hi)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        opt.step()
        step += 1
        smooth = loss.item() if smooth is None else 0.98 * smooth + 0.02 * loss.item()
        if time.time() - last_report > args.report:
            last_report = time.time()
            print(f"step {step} {elapsed / 60:.1f} min lr {lr:.2e} train {10 * math.log10(1 / smooth):.2f} dB "
                  f"held-out probe {probe_psnr():.3f} dB", flush=True)
            save(args, nets, guided)
    print(f"done: {step} steps, {(time.time() - t0) / 60:.1f} min, probe {probe_psnr():.3f} dB", flush=True)
    save(args, nets, guided)


def write_unguided(init, out):
    """SSRNN that enlarges exactly as enlargenorm: the guide's two inputs weighted 0."""
    state = torch.load(init)
    w = state["0.weight"]
    state["0.weight"] = torch.cat([w, torch.zeros(w.shape[0], 2, 3, 3)], 1)
    net = enlarger(3)
    net.load_state_dict(state)
    os.makedirs(out, exist_ok=True)
    nnm_export.write_nnm(os.path.join(out, "SSRNN.nnm"), export_layers(net, True))


def save(args, nets, guided):
    os.makedirs(args.out, exist_ok=True)
    if guided:
        pre, ssr = nets
        torch.save(pre.state_dict(), os.path.join(args.out, "preprocess.pt"))
        torch.save(ssr.state_dict(), os.path.join(args.out, "SSRNN.pt"))
        nnm_export.write_nnm(os.path.join(args.out, "preprocess.nnm"), export_layers(pre, True))
        nnm_export.write_nnm(os.path.join(args.out, "SSRNN.nnm"), export_layers(ssr, True))
    else:
        (ssr,) = nets
        torch.save(ssr.state_dict(), os.path.join(args.out, "enlargenorm.pt"))
        nnm_export.write_nnm(os.path.join(args.out, "enlargenorm.nnm"), export_layers(ssr, True))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("job", choices=["norm", "guided", "unguided", "eval"])
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--out", default="/tmp/orbisca-train")
    ap.add_argument("--models")
    ap.add_argument("--init")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--crop", type=int, default=32)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--guide-lr-scale", type=float, default=1.0)
    ap.add_argument("--report", type=float, default=60)
    args = ap.parse_args()
    if args.job == "eval":
        evaluate(args.models or args.out, photos("heldout"))
    elif args.job == "unguided":
        write_unguided(args.init, args.out)
    else:
        train(args)


if __name__ == "__main__":
    main()
