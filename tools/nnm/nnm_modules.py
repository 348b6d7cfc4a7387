"""PyTorch modules that compute what the program's network layers compute,
and the conversion of a model built from them into a .nnm record.

A Net is a list of modules evaluated the way the program evaluates a network
record. Besides the plain torch.nn modules that map onto a layer (Conv2d,
ConvTranspose2d, MaxPool2d, AvgPool2d, PixelShuffle, BatchNorm2d without
running statistics, each convolution optionally followed by one activation
module), it takes these modules of the program's own kinds:

- Flat: a dense layer; model files carry no weights for it, so it leaves the
  tensor as it is (the program's file-loaded dense layer has no nodes).
- Unpool: undoes the nearest earlier unpaired max pool, putting every value
  back where its window's maximum was (the pool's map, centred over a
  smaller input when valid convolutions came between). nn.Upsample(2,
  nearest) undoes an average pool.
- LocalMax(n): the maximum of every n x n window, stride 1.
- Abs: the absolute value.
- DenseConv(conv, act): a padded convolution that, inside a run of
  consecutive DenseConv layers (the last layer of a Net never belongs to a
  run), adds to its activated result the padded inputs of the run's layers up
  to itself, centred.
- Residual(body, act): act(body(x) + x cropped by half the body's margin).
- Hub(branches): every branch (a Net, or None for the identity) runs on the
  input cropped to the branch's share of the largest margin; the results are
  joined channel by channel.

PixelShuffle is exported by reordering the output channels of the
convolution before it, since the program reads the channels of a sub-pixel
block in another order.
"""

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

import nnm_export as E

CONV_LIKE = (nn.Conv2d, nn.ConvTranspose2d)


class Flat(nn.Module):
    def forward(self, x):
        return x


class Unpool(nn.Module):
    def forward(self, x):  # evaluated by Net, which knows the paired pool
        raise RuntimeError("Unpool runs inside a Net")


class LocalMax(nn.Module):
    def __init__(self, n):
        super().__init__()
        self.n = n

    def forward(self, x):
        return F.max_pool2d(x, self.n, stride=1)


class Abs(nn.Module):
    def forward(self, x):
        return torch.abs(x)


class DenseConv(nn.Module):
    def __init__(self, conv, act=None):
        super().__init__()
        if not isinstance(conv, nn.Conv2d):
            raise ValueError("DenseConv wraps a padded Conv2d")
        self.conv = conv
        self.act = act


class Residual(nn.Module):
    def __init__(self, body, act=None):
        super().__init__()
        self.body = body if isinstance(body, Net) else Net(body)
        self.act = act if act is not None else nn.Identity()

    def forward(self, x):
        y = self.body(x)
        a = self.body.margin() // 2
        y = y + x[:, :, a:a + y.shape[2], a:a + y.shape[3]]
        return self.act(y)


class Hub(nn.Module):
    def __init__(self, branches):
        super().__init__()
        self.branches = nn.ModuleList(
            [nn.Identity() if b is None else (b if isinstance(b, Net) else Net(b)) for b in branches])

    def hub_margin(self):
        return max([0] + [b.margin() for b in self.branches if isinstance(b, Net)])

    def forward(self, x):
        m = self.hub_margin()
        h, w = x.shape[2], x.shape[3]
        outs = []
        for b in self.branches:
            d = m - b.margin() if isinstance(b, Net) else m
            xi = x[:, :, d // 2:d // 2 + h - d, d // 2:d // 2 + w - d]
            outs.append(b(xi))
        return torch.cat(outs, 1)


def _is_activation(m):
    return isinstance(m, (nn.Sigmoid, nn.ReLU, nn.LeakyReLU, nn.PReLU, nn.Identity))


def _square(v):
    return v if isinstance(v, int) else v[0]


def _div12(total):
    q = abs(total) // 12
    return q if total >= 0 else -q


class Net(nn.Module):
    def __init__(self, modules):
        super().__init__()
        self.items = nn.ModuleList(modules)
        # Layers: (module, activation or None).
        self.groups = []
        mods = list(modules)
        i = 0
        while i < len(mods):
            m = mods[i]
            act = None
            if isinstance(m, CONV_LIKE) and i + 1 < len(mods) and _is_activation(mods[i + 1]):
                act = mods[i + 1]
                i += 1
            elif _is_activation(m):
                raise ValueError(f"activation {type(m).__name__} without a convolution before it")
            self.groups.append((m, act))
            i += 1
        # Un-pooling layers pair with the nearest earlier pool that has no partner.
        self.partner = {}
        taken = set()
        for i, (m, _) in enumerate(self.groups):
            if isinstance(m, (Unpool, nn.Upsample)):
                for j in range(i - 1, -1, -1):
                    if isinstance(self.groups[j][0], (nn.MaxPool2d, nn.AvgPool2d)) and j not in taken:
                        taken.add(j)
                        self.partner[i] = j
                        break
        # Runs of dense convolutions; the last layer never belongs to one.
        self.run_start = {}
        n = len(self.groups)
        i = 0
        while i < n - 1:
            if not isinstance(self.groups[i][0], DenseConv):
                i += 1
                continue
            end = i + 1
            while end < n - 1 and isinstance(self.groups[end][0], DenseConv):
                end += 1
            for k in range(i, end):
                self.run_start[k] = i
            i = end

    def margin(self):
        scale, total = 12, 0
        for m, _ in self.groups:
            if isinstance(m, nn.Conv2d):
                kh, kw = m.kernel_size
                p = _square(m.padding)
                if kh == 1 and kw > 1 and p == 0:
                    total += scale * (kw - 1)  # horizontal line
                elif kw == 1 and kh > 1 and p == 0:
                    pass  # vertical line
                else:
                    total += scale * (kh - 1 - 2 * p)
            elif isinstance(m, DenseConv):
                total += scale * (m.conv.kernel_size[0] - 1 - 2 * _square(m.conv.padding))
            elif isinstance(m, nn.ConvTranspose2d):
                k, s = m.kernel_size[0], m.stride[0]
                if s >= 2:
                    e = (k - 1) % s
                    total += scale * ((k - 1 - e) // s)
                else:
                    total += scale * (2 * _square(m.padding) - (k - 1))
            elif isinstance(m, (nn.MaxPool2d, nn.AvgPool2d)) and _square(m.stride) == _square(m.kernel_size):
                scale *= 2
            elif isinstance(m, (nn.MaxPool2d, LocalMax)):
                n = m.n if isinstance(m, LocalMax) else _square(m.kernel_size)
                total += scale * (n - 1)
            elif isinstance(m, (Unpool, nn.Upsample)):
                scale //= 2
            elif isinstance(m, nn.PixelShuffle):
                scale //= m.upscale_factor
            elif isinstance(m, Residual):
                total += scale * m.body.margin()
            elif isinstance(m, Hub):
                total += scale * m.hub_margin()
        return _div12(total)

    def forward(self, x):
        windows = {}
        padded = {}
        for i, (m, act) in enumerate(self.groups):
            if isinstance(m, nn.MaxPool2d) and _square(m.stride) == _square(m.kernel_size):
                s = _square(m.kernel_size)
                h, w = x.shape[2] // s, x.shape[3] // s
                blocks = x[:, :, :h * s, :w * s].reshape(x.shape[0], x.shape[1], h, s, w, s)
                blocks = blocks.permute(0, 1, 2, 4, 3, 5).reshape(x.shape[0], x.shape[1], h, w, s * s)
                windows[i] = blocks.argmax(-1)
                x = F.max_pool2d(x, s)
            elif isinstance(m, Unpool):
                idx = windows[self.partner[i]]
                o = (idx.shape[3] - x.shape[3]) // 2
                idx = idx[:, :, o:o + x.shape[2], o:o + x.shape[3]]
                place = F.one_hot(idx, 4).to(x.dtype).reshape(*idx.shape, 2, 2)
                y = x[..., None, None] * place
                n, c, h, w = x.shape
                x = y.permute(0, 1, 2, 4, 3, 5).reshape(n, c, 2 * h, 2 * w)
            elif isinstance(m, nn.Upsample):
                x = x.repeat_interleave(2, 2).repeat_interleave(2, 3)
            elif isinstance(m, DenseConv):
                p = _square(m.conv.padding)
                xp = F.pad(x, (p, p, p, p))
                padded[i] = xp
                y = F.conv2d(xp, m.conv.weight, m.conv.bias)
                if m.act is not None:
                    y = m.act(y)
                if i in self.run_start:
                    for q in range(self.run_start[i], i + 1):
                        r = padded[q]
                        oy, ox = (r.shape[2] - y.shape[2]) // 2, (r.shape[3] - y.shape[3]) // 2
                        y = y + r[:, :, oy:oy + y.shape[2], ox:ox + y.shape[3]]
                x = y
            else:
                x = m(x)
                if act is not None:
                    x = act(x)
        return x


# ---------------------------------------------------------------- export


def _activation(act, n):
    if act is None:
        return E.IDENTITY, None
    kind, params = E._activation_of(act)
    if kind == E.PRELU:
        params = np.broadcast_to(np.asarray(params, np.float32).reshape(-1), (n,))
    return kind, params


def _t(v, grad):
    if v is None:
        return None
    t = v.grad if grad else v.data
    if t is None:
        t = torch.zeros_like(v)
    return t.detach().cpu().numpy().astype(np.float32)


def _plain(conv):
    if conv.dilation not in ((1, 1), 1) or conv.groups != 1 or isinstance(conv.padding, str):
        raise ValueError("only undilated, ungrouped convolutions with numeric padding")


def _entries(net, grad):
    """Per layer: dict(code, w, b, kind, params, ...) with weights in the
    file's orientation, from the parameters or their gradients."""
    if not isinstance(net, Net):
        net = Net(list(net))
    entries = []
    for i, (m, act) in enumerate(net.groups):
        if isinstance(m, (nn.Conv2d, DenseConv)):
            conv = m.conv if isinstance(m, DenseConv) else m
            act = m.act if isinstance(m, DenseConv) else act
            _plain(conv)
            if conv.stride not in ((1, 1), 1):
                raise ValueError("convolutions of stride 1 only; use ConvTranspose2d to enlarge")
            w, b = _t(conv.weight, grad), _t(conv.bias, grad)
            n = w.shape[0]
            kind, params = _activation(act, n)
            kh, kw = conv.kernel_size
            ph, pw = conv.padding if isinstance(conv.padding, tuple) else (conv.padding, conv.padding)
            if ph != pw:
                raise ValueError("padding must be the same on both axes")
            entry = dict(w=w, b=b, kind=kind, params=params)
            if isinstance(m, DenseConv):
                entry.update(code=E.DENSCONV, stride=1, padding=ph)
            elif kh == 1 and kw > 1 and ph == 0:
                entry.update(code=E.LINECONV, horizontal=True, w=w[:, :, 0, :])
            elif kw == 1 and kh > 1 and ph == 0:
                entry.update(code=E.LINECONV, horizontal=False, w=w[:, :, :, 0])
            elif kh != kw:
                raise ValueError("kernels are square, 1 x L or L x 1")
            elif ph == 0:
                entry.update(code=E.CONV)
            else:
                entry.update(code=E.DECONV, stride=1, padding=ph)
            entries.append(entry)
        elif isinstance(m, nn.ConvTranspose2d):
            _plain(m)
            k, s = m.kernel_size[0], m.stride[0]
            pp, op = _square(m.padding), _square(m.output_padding)
            if m.kernel_size[0] != m.kernel_size[1] or m.stride[0] != m.stride[1]:
                raise ValueError("square kernels and strides only")
            # The program correlates its zero-spread input with the kernel
            # turned half round, channels swapped.
            w = np.ascontiguousarray(np.flip(_t(m.weight, grad).transpose(1, 0, 2, 3), (2, 3)))
            b = _t(m.bias, grad)
            kind, params = _activation(act, w.shape[0])
            if s >= 2:
                e = (k - 1) % s
                if k % 2 == 0 or pp != k - 1 - e or op != s - 1 - e:
                    raise ValueError(f"stride {s}, kernel {k}: needs an odd kernel, padding {k - 1 - e} "
                                     f"and output padding {s - 1 - e}")
                entries.append(dict(code=E.DECONV, w=w, b=b, kind=kind, params=params, stride=s, padding=0))
            else:
                if op != 0 or pp > k - 1:
                    raise ValueError("stride 1 needs padding at most k - 1 and no output padding")
                entries.append(dict(code=E.DECONV, w=w, b=b, kind=kind, params=params, stride=1, padding=k - 1 - pp))
        elif isinstance(m, (nn.MaxPool2d, nn.AvgPool2d)) and _square(m.stride) == _square(m.kernel_size):
            entries.append(dict(code=E.POOL, maximum=isinstance(m, nn.MaxPool2d), window=_square(m.kernel_size)))
        elif isinstance(m, (nn.MaxPool2d, LocalMax)):
            n = m.n if isinstance(m, LocalMax) else _square(m.kernel_size)
            if not isinstance(m, LocalMax) and _square(m.stride) != 1:
                raise ValueError("pools have stride = window, local maxima stride 1")
            entries.append(dict(code=E.LOCALMAX, window=n))
        elif isinstance(m, (Unpool, nn.Upsample)):
            j = net.partner.get(i)
            pool = net.groups[j][0] if j is not None else None
            wanted = nn.MaxPool2d if isinstance(m, Unpool) else nn.AvgPool2d
            if not isinstance(pool, wanted) or _square(pool.kernel_size) != 2:
                raise ValueError("un-pooling needs a 2 x 2 pool of its kind before it")
            if isinstance(m, nn.Upsample) and (m.scale_factor not in (2, 2.0, (2, 2), (2.0, 2.0)) or m.mode != "nearest"):
                raise ValueError("only nearest upsampling by 2")
            entries.append(dict(code=E.UPSAMPLING))
        elif isinstance(m, Abs):
            entries.append(dict(code=E.ABS))
        elif isinstance(m, Flat):
            entries.append(dict(code=E.FLAT))
        elif isinstance(m, nn.Linear):
            raise ValueError("model files carry no weights for dense layers")
        elif isinstance(m, nn.PixelShuffle):
            f = m.upscale_factor
            prev = entries[-1] if entries else None
            if prev is None or "w" not in prev:
                raise ValueError("PixelShuffle must follow a convolution")
            n = prev["w"].shape[0]
            if n % (f * f):
                raise ValueError("the channels must be a multiple of factor squared")
            b = n // (f * f)
            # The program's channel (r f + l) b + k is PyTorch's k f^2 + r f + l.
            perm = [k * f * f + rl for rl in range(f * f) for k in range(b)]
            prev["w"] = prev["w"][perm]
            if prev["b"] is not None:
                prev["b"] = prev["b"][perm]
            if prev["params"] is not None:
                prev["params"] = np.asarray(prev["params"])[perm]
            entries.append(dict(code=E.SHUFFLE, factor=f))
        elif isinstance(m, nn.BatchNorm2d):
            if m.track_running_stats or not m.affine:
                raise ValueError("the program normalises by every tensor's own statistics: "
                                 "BatchNorm2d(track_running_stats=False, affine=True) only")
            if abs(m.eps - 1e-8) > 1e-12:
                raise ValueError("the program's epsilon is 1e-8")
            entries.append(dict(code=E.BATCHNORM, gamma=_t(m.weight, grad), beta=_t(m.bias, grad)))
        elif isinstance(m, Residual):
            kind, params = E._activation_of(m.act)
            entries.append(dict(code=E.RESNET, kind=kind, params=params, body=_entries(m.body, grad)))
        elif isinstance(m, Hub):
            entries.append(dict(code=E.HUB, branches=[_entries(b, grad) if isinstance(b, Net) else None
                                                   for b in m.branches]))
        else:
            raise ValueError(f"no layer type for {type(m).__name__}")
    return entries


def _channels(entries):
    for i in range(len(entries) - 1, -1, -1):
        if "w" in entries[i]:
            depth = entries[i]["w"].shape[0]
            for t in entries[i + 1:]:
                if t["code"] == E.SHUFFLE:
                    depth //= t["factor"] ** 2
            return depth
    raise ValueError("a residual body needs a convolution")


def _record(entries):
    layers = []
    for s in entries:
        c = s["code"]
        if c == E.CONV:
            p = E.conv_payload(s["w"], s["b"], s["kind"], s["params"])
        elif c in (E.DECONV, E.DENSCONV):
            p = E.deconv_payload(s["w"], s["b"], s["kind"], s["params"], s["stride"], s["padding"])
        elif c == E.LINECONV:
            p = E.line_payload(s["w"], s["horizontal"], s["b"], s["kind"], s["params"])
        elif c == E.POOL:
            p = E.pool_payload(s["maximum"], s["window"])
        elif c == E.LOCALMAX:
            p = E.localmax_payload(s["window"])
        elif c == E.SHUFFLE:
            p = E.shuffle_payload(s["factor"])
        elif c == E.BATCHNORM:
            p = E.batchnorm_payload(s["gamma"], s["beta"])
        elif c == E.RESNET:
            n = _channels(s["body"])
            params = s["params"] if s["params"] is not None else np.full(n, E.LEAKY_SLOPE, np.float32)
            params = np.broadcast_to(np.asarray(params, np.float32).reshape(-1), (n,))
            p = E.resnet_payload(s["kind"], params, E.network_record(_record(s["body"])))
        elif c == E.HUB:
            p = E.hub_payload([None if b is None else E.network_record(_record(b)) for b in s["branches"]])
        else:
            p = b""
        layers.append((c, p))
    return layers


def export(net):
    return _record(_entries(net, grad=False))


def _flatten(entries, out):
    for s in entries:
        if "w" in s:
            w = s["w"]
            n = w.shape[0]
            b = s["b"] if s["b"] is not None else np.zeros(n, np.float32)
            if s["code"] == E.LINECONV:
                ordered = w.transpose(0, 2, 1).reshape(n, -1)
            else:
                ordered = w.transpose(0, 2, 3, 1).reshape(n, -1)
            for i in range(n):
                out.extend(ordered[i].tolist())
                out.append(float(b[i]))
        elif s["code"] == E.BATCHNORM:
            for g, b in zip(s["gamma"], s["beta"]):
                out.extend([float(g), float(b)])
        elif s["code"] == E.RESNET:
            _flatten(s["body"], out)
        elif s["code"] == E.HUB:
            for b in s["branches"]:
                if b is not None:
                    _flatten(b, out)
    return out


def gradients(net):
    return np.asarray(_flatten(_entries(net, grad=True), []), np.float32)
