"""Writes .nnm network models for the program's network library.

A model file is one network record, little-endian: a u8 layer count, the
layers' u8 type codes, then each layer's payload. This exporter writes
convolution layers (type code 2): a 16-byte header (u8 step = 1, u8 kernel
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

CONV = 2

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


def conv_payload(weight, bias=None, kind=IDENTITY, params=None):
    """Payload of one convolution layer.

    weight: array [N, in, k, k] (PyTorch's Conv2d layout); bias: [N] or None;
    params: per-channel PReLU slopes [N] for kind 3, else None (0.05 is
    written, the slope the program assumes).
    """
    w = np.asarray(weight, dtype=np.float32)
    if w.ndim != 4 or w.shape[2] != w.shape[3]:
        raise ValueError("weights must be [N, in, k, k] with a square kernel")
    n, inputs, k, _ = w.shape
    if not (1 <= n <= MAX_NODES) or not (1 <= inputs <= MAX_CHANNELS) or not (1 <= k <= 255):
        raise ValueError(f"unsupported convolution shape {w.shape}")
    if k * k * inputs > MAX_WEIGHTS_PER_NODE:
        raise ValueError(f"k * k * in = {k * k * inputs} exceeds {MAX_WEIGHTS_PER_NODE}")
    b = np.zeros(n, np.float32) if bias is None else np.asarray(bias, np.float32).reshape(n)
    if params is None:
        p = np.full(n, LEAKY_SLOPE, np.float32)
    else:
        p = np.asarray(params, np.float32).reshape(-1)
        if p.size == 1:
            p = np.full(n, p[0], np.float32)
        if p.size != n:
            raise ValueError("one activation parameter per output channel")
    header = struct.pack("<BBHHHii", 1, k, inputs, n, 0, int(kind), n * inputs * k * k * 4)
    # [N, in, kr, kc] -> [N, kr, kc, in]: kernel row, column, channel fastest.
    ordered = np.ascontiguousarray(w.transpose(0, 2, 3, 1)).reshape(n, -1)
    out = [header]
    for i in range(n):
        out.append(ordered[i].astype("<f4").tobytes())
        out.append(struct.pack("<ff", float(b[i]), float(p[i])))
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
