"""Trains the program's enlargement networks and writes them as .nnm models.

The jobs (run with Debian's /usr/bin/python3, which has python3-torch):

  train.py norm   --minutes M --out DIR      enlargenorm.nnm: luma in, 9 sub-pixels out
  train.py guided --minutes M --out DIR [--init DIR/enlargenorm.pt]
                                             preprocess.nnm and SSRNN.nnm, trained jointly
  train.py unguided --init DIR/enlargenorm.pt --out DIR
                                             SSRNN.nnm = enlargenorm with the guide inputs weighted 0
  train.py eval   --models DIR [--jpeg 85]   PSNR of the exported models on the held-out photos
  train.py blend  --init A --with B --alpha T --out DIR
                                             enlargenorm.nnm = (1 - T) A + T B, weight by weight
  train.py probe  DIR...                     the progress line's probe of each folder's models

The data path is the program's own (datapath.py): low-resolution input = the
3 x 3 area average in linear light of the high-resolution photo, whose grey
plane is the target. Inputs are bytes / 255, outputs absolute luma; the last
layer gives 9 channels, channel 3r + s being output pixel (3x + s, 3y + r),
i.e. PixelShuffle(3). A share of the training crops has its input saved as
a JPEG of quality 70..95 and decoded, some with sensor-like noise first
(--jpeg-share, --noise-share); the target stays the clean photo. Only valid convolutions (shapes from --arch and
--guide-arch) with PReLU (activation kind 3) between them, so every layer is
a plain convolution layer of the model file; with --rep a layer trains as a
sum of linear branches that the export merges into that one convolution. The guide goes through the same 8-bit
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

def parse_arch(text):
    """'3:32*7,3:9' -> [(3, 32)] * 7 + [(3, 9)]: kernel side and output channels of each layer."""
    layers = []
    for item in text.split(","):
        shape, _, times = item.partition("*")
        k, c = (int(v) for v in shape.split(":"))
        layers += [(k, c)] * (int(times) if times else 1)
    return layers


ENLARGER_ARCH = "3:32*7,3:9"   # 58,176 multiply-adds per source pixel (the shipped SSRNN's shape)
GUIDE_ARCH = "5:8*3,5:1"       # 3,600 multiply-adds per pixel


def sequential(inputs, arch, rep=False):
    """Valid convolutions of the given (kernel, channels) list with PReLU between them."""
    layers = []
    c = inputs
    for i, (k, out) in enumerate(arch):
        layers.append(RepConv(c, out, k) if rep and k > 1 else nn.Conv2d(c, out, k))
        if i + 1 < len(arch):
            layers.append(nn.PReLU(out, 0.1))
        c = out
    return nn.Sequential(*layers)


class RepConv(nn.Module):
    """A k x k valid convolution trained as the sum of linear branches: the
    k x k kernel, a 1 x 1 kernel, a 1 x 1 expansion followed by a k x k
    kernel, and the identity when the channel counts agree. The sum is one
    linear k x k convolution, which `merged` returns, so the model file holds
    a plain convolution layer; the branches only change how training moves."""

    def __init__(self, cin, cout, k, expand=1):
        super().__init__()
        self.in_channels, self.out_channels, self.kernel_size = cin, cout, (k, k)
        self.kxk = nn.Conv2d(cin, cout, k)
        self.one = nn.Conv2d(cin, cout, 1)
        self.wide = nn.Conv2d(cin, expand * cout, 1)
        self.back = nn.Conv2d(expand * cout, cout, k)
        self.identity = cin == cout

    def forward(self, x):
        c = self.kernel_size[0] // 2
        inner = x[:, :, c:x.shape[2] - c, c:x.shape[3] - c]
        y = self.kxk(x) + self.one(inner) + self.back(self.wide(x))
        return y + inner if self.identity else y

    @torch.no_grad()
    def merged(self):
        k, c = self.kernel_size[0], self.kernel_size[0] // 2
        conv = nn.Conv2d(self.in_channels, self.out_channels, k)
        w = self.kxk.weight.clone()
        w[:, :, c, c] += self.one.weight[:, :, 0, 0]
        # back(wide(x)) with valid convolutions: one k x k kernel, and wide's bias seen through back
        w += torch.einsum("omuv,mi->oiuv", self.back.weight, self.wide.weight[:, :, 0, 0])
        b = self.kxk.bias + self.one.bias + self.back.bias + torch.einsum("omuv,m->o", self.back.weight,
                                                                           self.wide.bias)
        if self.identity:
            w[:, :, c, c] += torch.eye(self.in_channels)
        conv.weight.copy_(w)
        conv.bias.copy_(b)
        return conv


def plain(net):
    """The net with every re-parameterised block merged into its one convolution."""
    if not any(isinstance(m, RepConv) for m in net):
        return net
    import copy

    return nn.Sequential(*[m.merged() if isinstance(m, RepConv) else copy.deepcopy(m) for m in net])


def multiply_adds(inputs, arch):
    total, c = 0, inputs
    for k, out in arch:
        total += c * out * k * k
        c = out
    return total


def enlarger(inputs, arch=ENLARGER_ARCH, rep=False):
    layers = parse_arch(arch)
    assert layers[-1][1] == 9 and layers[-1][0] >= 3, "the last layer gives 9 sub-pixels from at least 3 x 3"
    net = sequential(inputs, layers, rep)
    init_carry(net)
    return net


def guide_net(arch=GUIDE_ARCH):
    layers = parse_arch(arch)
    assert layers[-1][1] == 1, "the guide is one channel"
    return sequential(1, layers)


def convs(net):
    return [m for m in net if isinstance(m, (nn.Conv2d, RepConv))]


def margin(net):
    return sum(m.kernel_size[0] - 1 for m in convs(net))


PHASES = np.array([[1 / 3, 2 / 3, 0], [0, 1, 0], [0, 2 / 3, 1 / 3]])


def carry(conv, first):
    """Make a plain convolution's last output channel pass one input channel
    on at the centre tap: the network's input 0 in the first layer, else the
    channel the layer before carried."""
    k = conv.kernel_size[0] // 2
    conv.weight[-1].zero_()
    conv.weight[-1, 0 if first else conv.in_channels - 1, k, k] = 1.0
    conv.bias[-1] = 0.0


@torch.no_grad()
def init_carry(net):
    """Start at the bilinear enlargement: the last hidden channel carries the
    luma (non-negative, so PReLU passes it) and the last layer reads it with
    the bilinear phase kernels; every other weight starts small and free."""
    cs = convs(net)
    for i, conv in enumerate(cs[:-1]):
        if not isinstance(conv, RepConv):
            carry(conv, i == 0)
            continue
        # the carried channel is the identity, or the kxk branch alone
        for branch in (conv.one, conv.back):
            branch.weight[-1].zero_()
            branch.bias[-1] = 0.0
        if conv.identity:
            conv.kxk.weight[-1].zero_()
            conv.kxk.bias[-1] = 0.0
            # a stack of identities plus full-size branches would grow the activations layer by layer
            for branch in (conv.kxk, conv.one, conv.back):
                branch.weight.mul_(0.5)
        else:
            carry(conv.kxk, i == 0)
    last = cs[-1]
    if isinstance(last, RepConv):
        for branch in (last.one, last.back):
            branch.weight.mul_(0.1)
            branch.bias.zero_()
        last = last.kxk
    last.weight.mul_(0.1)
    o = last.kernel_size[0] // 2 - 1
    for r in range(3):
        for s in range(3):
            last.weight[3 * r + s, last.in_channels - 1, o:o + 3, o:o + 3] = torch.tensor(
                np.outer(PHASES[r], PHASES[s]), dtype=torch.float32)
    last.bias.zero_()


@torch.no_grad()
def init_guide_identity(net):
    """Start the guide as the grey itself (in range, full detail) plus a small
    learned part: the last hidden channel carries the grey through."""
    cs = convs(net)
    for i, conv in enumerate(cs):
        k = conv.kernel_size[0] // 2
        if i + 1 < len(cs):
            carry(conv, i == 0)
        else:
            conv.weight.mul_(0.1)
            conv.weight[0, conv.in_channels - 1, k, k] += 1.0
            conv.bias.zero_()


@torch.no_grad()
def load_plain(net, state):
    """Load a plain net's weights (conv index -> weight, bias); a re-parameterised
    block takes them in its k x k branch, less the identity, with the other
    branches silent, so that it starts as exactly that net."""
    if not any(isinstance(m, RepConv) for m in net):
        net.load_state_dict(state)
        return
    for j, m in enumerate(net):
        if isinstance(m, nn.PReLU):
            m.weight.copy_(state[f"{j}.weight"])
            continue
        w, b = state[f"{j}.weight"], state[f"{j}.bias"]
        if isinstance(m, nn.Conv2d):
            m.weight.copy_(w)
            m.bias.copy_(b)
            continue
        c = m.kernel_size[0] // 2
        m.kxk.weight.copy_(w)
        m.kxk.bias.copy_(b)
        if m.identity:
            m.kxk.weight[:, :, c, c] -= torch.eye(m.in_channels)
        for branch in (m.one, m.back):
            branch.weight.zero_()
            branch.bias.zero_()


@torch.no_grad()
def embed(net, state):
    """Start a wider plain net of the same depth as a trained narrower one: its
    weights fill the first channels, the extra channels keep their random
    inputs but are read with weight 0, so the wide net starts as exactly the
    narrow one and learns what its extra channels can add."""
    for key, value in state.items():
        j, name = key.split(".")
        m = net[int(j)]
        target = getattr(m, name)
        if isinstance(m, nn.Conv2d) and name == "weight":
            target[:, value.shape[1]:].zero_()
        index = tuple(slice(0, n) for n in value.shape)
        target[index] = value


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

CACHE = "/tmp/orbisca-train-cache"


def load_triple(path):
    """datapath.photo_triple, kept in a cache folder: runs side by side share it."""
    name = os.path.join(CACHE, path.strip("/").replace("/", "_") + ".npz")
    if os.path.exists(name):
        with np.load(name) as f:
            return f["lo"], f["rgb"], f["hi"]
    lo, rgb, hi = datapath.photo_triple(path)
    os.makedirs(CACHE, exist_ok=True)
    part = f"{name}.{os.getpid()}.part.npz"  # runs started together each write their own
    np.savez(part, lo=lo, rgb=rgb, hi=hi)
    os.replace(part, name)
    return lo, rgb, hi


def degrade(rgb, rng, kind, quality=85, noise=2.0):
    """The low-resolution grey a user's photo gives: "jpeg" saved and decoded at the
    quality, "noise" with sensor-like noise first, then as a JPEG at the quality."""
    if kind == "noise":
        rgb = datapath.sensor_noise(rgb, rng, noise)
    return datapath.degraded_grey(datapath.jpeg_round_trip(rgb, quality))


class Crops:
    """Random aligned crops with flips and quarter turns. A share of them
    (jpeg_share) has its low-resolution input saved as a JPEG of a random
    quality in 70..95 and decoded again, a smaller share (noise_share) gets
    mild sensor noise before that; the rest are clean."""

    def __init__(self, paths, context, size, jpeg_share=0.0, noise_share=0.0, size_power=0.5):
        triples = [load_triple(p) for p in paths]
        # a photo smaller than one crop with its context cannot give one
        need = (size + 2 * context + 15) // 16 * 16
        self.triples = [t for t in triples if min(t[0].shape) >= need]
        self.pairs = self.triples
        self.weights = np.array([t[0].size for t in self.triples], np.float64)
        self.weights = self.weights ** size_power  # big photos count more (0.5: not overwhelmingly)
        self.weights /= self.weights.sum()
        self.context = context  # low-resolution pixels on each side
        self.size = size        # low-resolution output side
        self.need = need        # the side a degraded crop is coded with: whole 4:2:0 blocks
        self.jpeg_share, self.noise_share = jpeg_share, noise_share

    def batch(self, n, rng):
        c, s = self.context, self.size
        los, his = [], []
        for _ in range(n):
            lo, rgb, hi = self.triples[rng.choice(len(self.triples), p=self.weights)]
            h, w = lo.shape
            y = rng.integers(0, h - self.need + 1)
            x = rng.integers(0, w - self.need + 1)
            u = rng.random()
            kind = "noise" if u < self.noise_share else "jpeg" if u < self.noise_share + self.jpeg_share else None
            if kind:
                a = degrade(rgb[y:y + self.need, x:x + self.need], rng, kind, rng.integers(70, 96),
                            rng.uniform(1.0, 4.0))[:s + 2 * c, :s + 2 * c]
            else:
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
    net = plain(net)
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

    n = copy.deepcopy(plain(net)).eval()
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


def initial_state(path):
    """A plain net's weights from a training run (.pt) or a shipped model (.nnm, without
    the export's half step; of a 3-input SSRNN only the grey input is kept)."""
    if not path.endswith(".nnm"):
        return torch.load(path)
    net = load_nnm(path)
    state = {k: v.clone() for k, v in net.state_dict().items()}
    last = f"{len(net) - 1}.bias"
    state[last] -= HALF_STEP
    state["0.weight"] = state["0.weight"][:, :1].contiguous()
    return state


def evaluate(models_dir, paths, quality=0):
    """Mean PSNR of both network modes at 3x; quality > 0: the input saved as a JPEG of that quality first."""
    norm = load_nnm(os.path.join(models_dir, "enlargenorm.nnm"))
    ssr = load_nnm(os.path.join(models_dir, "SSRNN.nnm"))
    pre = load_nnm(os.path.join(models_dir, "preprocess.nnm"))
    rows = []
    for p in paths:
        lo, rgb, hi = load_triple(p)
        if quality:
            lo = degrade(rgb, None, "jpeg", quality)
        m1 = datapath.psnr(enlarge_plane(lo, norm), hi)
        m0 = datapath.psnr(enlarge_plane(lo, ssr, pre), hi)
        rows.append((os.path.basename(p) if "wallpapers" not in p else p.split("/")[4], m0, m1))
        print(f"{rows[-1][0]:24s} mode0 {m0:7.3f}  mode1 {m1:7.3f}  diff {m0 - m1:+.3f}", flush=True)
    m0 = np.mean([r[1] for r in rows])
    m1 = np.mean([r[2] for r in rows])
    print(f"{'mean':24s} mode0 {m0:7.3f}  mode1 {m1:7.3f}  diff {m0 - m1:+.3f}")


def probe_set():
    """The centre 200 x 200 of every held-out photo, clean and as a JPEG of quality 85: the progress line's
    quick measure, and the one blend shares are picked on."""
    probe = []
    for p in photos("heldout"):
        lo, rgb, hi = load_triple(p)
        h, w = lo.shape
        s = min(h, w, 200)
        y, x = (h - s) // 2, (w - s) // 2
        jpeg = degrade(rgb, None, "jpeg", 85)
        probe.append((lo[y:y + s, x:x + s], jpeg[y:y + s, x:x + s], hi[3 * y:3 * (y + s), 3 * x:3 * (x + s)]))
    return probe


def probe_text(probe, ssr, pre=None):
    clean = np.mean([datapath.psnr(enlarge_plane(lo, ssr, pre), hi) for lo, _, hi in probe])
    jpeg = np.mean([datapath.psnr(enlarge_plane(j, ssr, pre), hi) for _, j, hi in probe])
    return f"{clean:.3f} / JPEG-85 {jpeg:.3f}"


def probe_models(folders):
    """The probe of every model folder's enlargenorm.nnm, and of its SSRNN.nnm with its preprocess.nnm."""
    probe = probe_set()
    for d in folders:
        norm = os.path.join(d, "enlargenorm.nnm")
        if os.path.exists(norm):
            print(f"{norm}: {probe_text(probe, load_nnm(norm))} dB", flush=True)
        ssr, pre = os.path.join(d, "SSRNN.nnm"), os.path.join(d, "preprocess.nnm")
        if os.path.exists(ssr) and os.path.exists(pre):
            print(f"{ssr}: {probe_text(probe, load_nnm(ssr), load_nnm(pre))} dB", flush=True)


# ---------------------------------------------------------------- training

def train(args):
    torch.set_num_threads(args.threads)
    # a trained net's small activations turn subnormal: without this a step gets many times slower
    torch.set_flush_denormal(True)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    guided = args.job == "guided"
    if guided:
        pre = guide_net(args.guide_arch)
        init_guide_identity(pre)
        if args.guide_init:
            pre.load_state_dict(torch.load(args.guide_init))
        ssr = enlarger(3, args.arch, args.rep)
        if args.init:
            state = initial_state(args.init)
            w = state["0.weight"]
            if w.shape[1] == 1:
                # small weights on the guide give it a gradient from the start; with --guide-start 0 the
                # pair starts as exactly the given net (the guide's weights then get theirs at the first step)
                state["0.weight"] = torch.cat([w, args.guide_start * torch.randn(w.shape[0], 2, *w.shape[2:])], 1)
            load_plain(ssr, state)
        nets = [pre, ssr]
        context = margin(pre) // 2 + margin(ssr) // 2
    else:
        ssr = enlarger(1, args.arch, args.rep)
        if args.init:
            # continue a run (e.g. on more threads, with a fresh learning-rate schedule), or widen one
            state = initial_state(args.init)
            if args.widen:
                embed(ssr, state)
            else:
                load_plain(ssr, state)
        nets = [ssr]
        context = margin(ssr) // 2
    params = [p for n in nets for p in n.parameters()]
    # the guide starts from nothing and may learn faster than the enlarger it feeds
    groups = [{"params": list(n.parameters()), "scale": args.guide_lr_scale if guided and n is nets[0] else 1.0}
              for n in nets]
    opt = torch.optim.Adam(groups, lr=args.lr)
    data = Crops(photos("train"), context, args.crop, args.jpeg_share, args.noise_share, args.size_power)
    probe = probe_set()
    macs = multiply_adds(3 if guided else 1, parse_arch(args.arch))
    guide_macs = multiply_adds(1, parse_arch(args.guide_arch)) if guided else 0
    print(f"{args.job}: {len(data.pairs)} photos, context {context}, enlarger margin {margin(ssr)}, "
          f"{sum(p.numel() for p in params)} parameters, multiply-adds per source pixel: enlarger {macs}, "
          f"guide {guide_macs}", flush=True)

    def probe_psnr():
        return probe_text(probe, exported(ssr), exported(pre) if guided else None)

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
        if step < args.warmup:
            # a continued run's fresh Adam state would otherwise kick the trained weights at full rate
            lr *= (step + 1) / args.warmup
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
                  f"held-out probe {probe_psnr()} dB", flush=True)
            save(args, nets, guided)
    print(f"done: {step} steps, {(time.time() - t0) / 60:.1f} min, probe {probe_psnr()} dB", flush=True)
    save(args, nets, guided)


def write_unguided(init, out, arch):
    """SSRNN that enlarges exactly as enlargenorm: the guide's two inputs weighted 0."""
    state = torch.load(init)
    w = state["0.weight"]
    state["0.weight"] = torch.cat([w, torch.zeros(w.shape[0], 2, *w.shape[2:])], 1)
    net = enlarger(3, arch)
    net.load_state_dict(state)
    os.makedirs(out, exist_ok=True)
    nnm_export.write_nnm(os.path.join(out, "SSRNN.nnm"), export_layers(net, True))


def write_blend(args):
    """enlargenorm = (1 - alpha) x the --init net + alpha x the --with net, weight by
    weight. Both must have the --arch shape; a net fine-tuned from the other
    moves along the line between them from what it started as to what it
    became, which trades the clean input against the degraded ones. When the
    --with net is a guided run's SSRNN.pt, the --init net weighs the guide 0,
    and the result is SSRNN.nnm with that run's guide (--guide-arch)."""
    a, b = initial_state(args.init), initial_state(getattr(args, "with"))
    inputs = b["0.weight"].shape[1]
    w = a["0.weight"]
    if w.shape[1] < inputs:
        a["0.weight"] = torch.cat([w, torch.zeros(w.shape[0], inputs - w.shape[1], *w.shape[2:])], 1)
    state = {k: (1 - args.alpha) * a[k] + args.alpha * b[k] for k in a}
    net = enlarger(inputs, args.arch)
    net.load_state_dict(state)
    if inputs == 1:
        save(args, [net], False)
        return
    pre = guide_net(args.guide_arch)
    pre.load_state_dict(torch.load(os.path.join(os.path.dirname(getattr(args, "with")), "preprocess.pt")))
    save(args, [pre, net], True)


def save(args, nets, guided):
    os.makedirs(args.out, exist_ok=True)
    if guided:
        pre, ssr = nets
        torch.save(pre.state_dict(), os.path.join(args.out, "preprocess.pt"))
        torch.save(plain(ssr).state_dict(), os.path.join(args.out, "SSRNN.pt"))
        nnm_export.write_nnm(os.path.join(args.out, "preprocess.nnm"), export_layers(pre, True))
        nnm_export.write_nnm(os.path.join(args.out, "SSRNN.nnm"), export_layers(ssr, True))
    else:
        (ssr,) = nets
        torch.save(plain(ssr).state_dict(), os.path.join(args.out, "enlargenorm.pt"))
        nnm_export.write_nnm(os.path.join(args.out, "enlargenorm.nnm"), export_layers(ssr, True))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("job", choices=["norm", "guided", "unguided", "eval", "blend", "probe"])
    ap.add_argument("folders", nargs="*", help="probe: model folders")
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
    ap.add_argument("--report", type=float, default=60, help="seconds between progress lines")
    ap.add_argument("--warmup", type=int, default=0, help="steps over which the learning rate rises from 0")
    ap.add_argument("--arch", default=ENLARGER_ARCH,
                    help="the enlarger's layers as kernel:channels[*repeat],...; the last gives 9 channels")
    ap.add_argument("--guide-arch", default=GUIDE_ARCH, help="the guide's layers, the last giving 1 channel")
    ap.add_argument("--rep", action="store_true",
                    help="train every enlarger layer as a sum of linear branches, merged into one at export")
    ap.add_argument("--jpeg-share", type=float, default=0.5,
                    help="share of the crops whose input is saved as a JPEG of quality 70..95 and decoded")
    ap.add_argument("--noise-share", type=float, default=0.15,
                    help="share of the crops with sensor-like noise before the JPEG")
    ap.add_argument("--size-power", type=float, default=0.5,
                    help="a photo is picked with a chance growing as its pixel count to this power")
    ap.add_argument("--with", help="blend: the second net (.pt or .nnm)")
    ap.add_argument("--alpha", type=float, default=0.5, help="blend: the second net's share")
    ap.add_argument("--jpeg", type=int, default=0, help="eval: the input as a JPEG of this quality")
    ap.add_argument("--widen", action="store_true",
                    help="norm: --init is a narrower net of the same depth, embedded in the first channels")
    ap.add_argument("--guide-start", type=float, default=0.05,
                    help="guided: the scale of the random weights on the guide's inputs when --init has none")
    ap.add_argument("--guide-init", help="continue from a guide's weights (DIR/preprocess.pt)")
    args = ap.parse_intermixed_args()
    torch.set_num_threads(args.threads)
    if args.job == "eval":
        evaluate(args.models or args.out, photos("heldout"), args.jpeg)
    elif args.job == "probe":
        probe_models(args.folders)
    elif args.job == "blend":
        write_blend(args)
    elif args.job == "unguided":
        write_unguided(args.init, args.out, args.arch)
    else:
        train(args)


if __name__ == "__main__":
    main()
