"""Writes .nnm network models for the program's network library.

A model file is one network record, little-endian: a u8 layer count, the
layers' u8 type codes, then each layer's payload. Every type code has a
payload function below (numpy only); export_net() turns a PyTorch model made
of the modules in nnm_modules.py and the plain torch.nn modules they accept
(Conv2d, ConvTranspose2d, 1 x L and L x 1 Conv2d, MaxPool2d, AvgPool2d,
PixelShuffle, BatchNorm2d without running statistics, activations) into a
record, and collect_gradients() lists its parameters' gradients in the order
the record stores the parameters.

Convolution layers (type code 2): a 16-byte header (u8 step = 1, u8 kernel
size k, u16 input channels, u16 output channels N, u16 reserved = 0,
i32 activation kind, i32 N * in * k * k * 4), then per output channel its
k * k * in weights ordered by kernel row, kernel column, input channel
(fastest), its f32 bias and its f32 activation parameter.

The convolution is a cross-correlation, valid (no padding), stride 1: the
same as torch.nn.Conv2d with padding 0, so PyTorch weights [N, in, k, k]
only need their axes moved.

Activation kinds: 0 sigmoid, 1 ReLU, 2 leaky ReLU with slope 0.05, 3 PReLU
(one slope per output channel, stored as the parameter), any other kind the
identity (4 is written).

The core works on numpy arrays; export_sequential() adapts a
torch.nn.Sequential of Conv2d layers, each optionally followed by one
activation module.
"""

import struct

import numpy as np

FLAT = 1
CONV = 2
POOL = 3
DECONV = 4
UPSAMPLING = 5
LOCALMAX = 6
ABS = 7
SHUFFLE = 8
BATCHNORM = 9
RESNET = 10
LINECONV = 11
HUB = 12
DENSCONV = 13

SIGMOID = 0
RELU = 1
LEAKY = 2
PRELU = 3
IDENTITY = 4

LEAKY_SLOPE = 0.05
MAX_NODES = 1024
MAX_CHANNELS = 1024  # a tensor's depth: the program refuses more inputs
MAX_WEIGHTS_PER_NODE = 8000
MAX_LAYERS = 255


def _nodes_and_params(n, bias, params):
    b = np.zeros(n, np.float32) if bias is None else np.asarray(bias, np.float32).reshape(n)
    if params is None:
        p = np.full(n, LEAKY_SLOPE, np.float32)
    else:
        p = np.asarray(params, np.float32).reshape(-1)
        if p.size == 1:
            p = np.full(n, p[0], np.float32)
        if p.size != n:
            raise ValueError("one activation parameter per output channel")
    return b, p


def _node_bytes(ordered, b, p):
    out = []
    for i in range(ordered.shape[0]):
        out.append(np.ascontiguousarray(ordered[i]).astype("<f4").tobytes())
        out.append(struct.pack("<ff", float(b[i]), float(p[i])))
    return b"".join(out)


def conv_payload(weight, bias=None, kind=IDENTITY, params=None):
    """Payload of one convolution layer.

    weight: array [N, in, k, k] (PyTorch's Conv2d layout); bias: [N] or None;
    params: per-channel PReLU slopes [N] for kind 3, else None (0.05 is
    written, the layers' default).
    """
    w = _kernel(weight, "convolution")
    n, inputs, k, _ = w.shape
    b, p = _nodes_and_params(n, bias, params)
    header = struct.pack("<BBHHHii", 1, k, inputs, n, 0, int(kind), n * inputs * k * k * 4)
    # [N, in, kr, kc] -> [N, kr, kc, in]: kernel row, column, channel fastest.
    return header + _node_bytes(w.transpose(0, 2, 3, 1).reshape(n, -1), b, p)


def _kernel(weight, what):
    """The weights [N, in, k, k] of a square kernel the program takes."""
    w = np.asarray(weight, dtype=np.float32)
    if w.ndim != 4 or w.shape[2] != w.shape[3]:
        raise ValueError("weights must be [N, in, k, k] with a square kernel")
    n, inputs, k, _ = w.shape
    if not (1 <= n <= MAX_NODES) or not (1 <= inputs <= MAX_CHANNELS) or not (1 <= k <= 255):
        raise ValueError(f"unsupported {what} shape {w.shape}")
    if k * k * inputs > MAX_WEIGHTS_PER_NODE:
        raise ValueError(f"k * k * in = {k * k * inputs} exceeds {MAX_WEIGHTS_PER_NODE}")
    return w


def deconv_payload(weight, bias=None, kind=IDENTITY, params=None, stride=1, padding=0):
    """Payload of a deconvolution (codes 4 and 13).

    weight: [N, in, k, k], the kernel the layer correlates its padded input
    with (the file's orientation). stride >= 2 selects the stride mode (zeros
    inserted between the samples; k must be odd), else the padding mode with
    a border of `padding` zeros.
    """
    w = _kernel(weight, "deconvolution")
    n, inputs, k, _ = w.shape
    if stride >= 2 and k % 2 == 0:
        raise ValueError("the stride mode needs an odd kernel")
    if not (0 <= padding <= 255) or not (0 <= stride <= 255):
        raise ValueError("stride and padding are bytes")
    b, p = _nodes_and_params(n, bias, params)
    header = struct.pack("<BBHBBHii", stride if stride >= 2 else 1, k, inputs, padding if stride < 2 else 0, 0, n,
                         int(kind), k * k * n * inputs * 4)
    ordered = w.transpose(0, 2, 3, 1).reshape(n, -1)
    return header + _node_bytes(ordered, b, p)


def line_payload(weight, horizontal, bias=None, kind=IDENTITY, params=None):
    """Payload of a line convolution (code 11). weight: [N, in, L]."""
    w = np.asarray(weight, dtype=np.float32)
    n, inputs, length = w.shape
    if not (1 <= n <= MAX_NODES) or not (1 <= inputs <= MAX_CHANNELS) or not (1 <= length <= 255):
        raise ValueError(f"unsupported line convolution shape {w.shape}")
    b, p = _nodes_and_params(n, bias, params)
    header = struct.pack("<BBHHHii", 1 if horizontal else 0, length, inputs, n, 0, int(kind), n * length * inputs * 4)
    ordered = w.transpose(0, 2, 1).reshape(n, -1)  # position along the line, channel fastest
    return header + _node_bytes(ordered, b, p)


def pool_payload(maximum, window):
    if window not in (2, 3):
        raise ValueError("pool windows are 2 or 3")
    return bytes([window * 16 + (1 if maximum else 2)])


def localmax_payload(window):
    if not 1 <= window <= 15:
        raise ValueError("local maximum windows are 1 ... 15")
    return bytes([window])


def shuffle_payload(factor):
    if factor not in (2, 3, 4):
        raise ValueError("shuffle factors are 2, 3 or 4")
    return bytes([factor])


def batchnorm_payload(gamma, beta):
    g = np.asarray(gamma, np.float32).reshape(-1)
    b = np.asarray(beta, np.float32).reshape(-1)
    if g.size != b.size or not 1 <= g.size <= MAX_CHANNELS:
        raise ValueError("one gamma and one beta per channel")
    return struct.pack("<i", g.size) + np.stack([g, b], 1).astype("<f4").tobytes()


def resnet_payload(kind, params, nested_record):
    p = np.asarray(params, np.float32).reshape(-1)
    if not 1 <= p.size <= 65535:
        raise ValueError("one activation record per channel")
    return struct.pack("<Hi", p.size, int(kind)) + p.astype("<f4").tobytes() + nested_record


def hub_payload(branches):
    """branches: per branch a nested network record, or None for the identity."""
    if not 1 <= len(branches) <= 1024:
        raise ValueError("a hub has 1 ... 1024 branches")
    if all(b is None for b in branches):
        raise ValueError("a hub needs a network branch")
    out = [struct.pack("<h", len(branches))]
    for b in branches:
        out.append(b"\x00" if b is None else b"\x01" + b)
    return b"".join(out)


def network_record(layers):
    """One network record from (type code, payload bytes) pairs."""
    if not 1 <= len(layers) <= MAX_LAYERS:
        raise ValueError("a network holds 1 ... 255 layers")
    codes = bytes(code for code, _ in layers)
    return bytes([len(layers)]) + codes + b"".join(payload for _, payload in layers)


def write_nnm(path, layers):
    with open(path, "wb") as f:
        f.write(network_record(layers))


def _activation_of(module):
    """(kind, params) for a torch activation module, None when it is not one."""
    import torch.nn as nn

    if isinstance(module, nn.Sigmoid):
        return SIGMOID, None
    if isinstance(module, nn.ReLU):
        return RELU, None
    if isinstance(module, nn.LeakyReLU):
        if abs(module.negative_slope - LEAKY_SLOPE) > 1e-9:
            raise ValueError("only leaky ReLU with slope 0.05 has a kind")
        return LEAKY, None
    if isinstance(module, nn.PReLU):
        return PRELU, module.weight.detach().cpu().numpy()
    if isinstance(module, nn.Identity):
        return IDENTITY, None
    return None


def export_sequential(model):
    """(type code, payload) pairs for a torch.nn.Sequential of Conv2d layers."""
    import torch.nn as nn

    modules = list(model)
    layers = []
    i = 0
    while i < len(modules):
        conv = modules[i]
        if not isinstance(conv, nn.Conv2d):
            raise ValueError(f"expected Conv2d at position {i}, got {type(conv).__name__}")
        if (conv.stride != (1, 1) or conv.padding not in ((0, 0), "valid") or conv.dilation != (1, 1)
                or conv.groups != 1):
            raise ValueError("only valid, stride-1, undilated, ungrouped convolutions are supported")
        kind, params = IDENTITY, None
        if i + 1 < len(modules):
            act = _activation_of(modules[i + 1])
            if act is not None:
                kind, params = act
                i += 1
        if kind == PRELU:
            n = conv.out_channels
            params = np.broadcast_to(np.asarray(params, np.float32).reshape(-1), (n,))
        weight = conv.weight.detach().cpu().numpy()
        bias = None if conv.bias is None else conv.bias.detach().cpu().numpy()
        layers.append((CONV, conv_payload(weight, bias, kind, params)))
        i += 1
    return layers


def write_tensor(path, hwc):
    """A test tensor: i32 width, height, channels, then float32 values, pixel-major."""
    a = np.ascontiguousarray(np.asarray(hwc, np.float32))
    h, w, c = a.shape
    with open(path, "wb") as f:
        f.write(struct.pack("<iii", w, h, c))
        f.write(a.astype("<f4").tobytes())


def export_net(net):
    """(type code, payload) pairs for an nnm_modules.Net (or a list of modules)."""
    import nnm_modules

    return nnm_modules.export(net)


def collect_gradients(net):
    """The gradients of net's parameters after a backward pass, in file order:
    per node its weights then its bias, per normalised channel gamma then
    beta, nested networks in place. Activation slopes are left out."""
    import nnm_modules

    return nnm_modules.gradients(net)
