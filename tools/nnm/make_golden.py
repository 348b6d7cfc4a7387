"""Makes the golden fixtures of the network tests with PyTorch.

Writes into tests/engine/network/data/ (or the folder given):
  golden.nnm          a tiny random model of five convolutions, one of each
                      activation kind, kernel sizes 3, 3, 1, 3 and 2
  golden_input.bin    its input tensor
  golden_output.bin   PyTorch's output for that input
  mixed.nnm, mixed_input.bin, mixed_output.bin
                      the same for a model with a layer of every type code
  grad_<case>.nnm, grad_<case>.bin
                      a tiny model per layer type and its gradients: the
                      input, the output's error, PyTorch autograd's gradient
                      of the input, then an i32 count and the parameters'
                      gradients in file order (nnm_export.collect_gradients)
and the gradient models again as seeds of the model reader's fuzz corpus
(tests/fuzz/corpus/Nnm/, beside the data folder's tests/ ancestor).
Tensors are in nnm_export.write_tensor's format. The tests compare the
program's evaluation and backward pass with these; they never need PyTorch.
"""

import os
import struct
import sys

import numpy as np
import torch
import torch.nn as nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nnm_export  # noqa: E402
from nnm_modules import Abs, DenseConv, Flat, Hub, LocalMax, Net, Residual, Unpool  # noqa: E402


def randomise(model, low=-0.3, high=0.3):
    with torch.no_grad():
        for m in model.modules():
            if isinstance(m, (nn.Conv2d, nn.ConvTranspose2d)) and m.bias is not None:
                m.bias.uniform_(low, high)
            if isinstance(m, nn.PReLU):
                m.weight.uniform_(0.05, 0.4)
            if isinstance(m, nn.BatchNorm2d):
                m.weight.uniform_(0.5, 1.5)
                m.bias.uniform_(-0.5, 0.5)
    return model


def build_model():
    torch.manual_seed(20240611)
    prelu = nn.PReLU(18)
    with torch.no_grad():
        prelu.weight.uniform_(0.05, 0.4)
    model = nn.Sequential(
        nn.Conv2d(3, 8, 3), nn.ReLU(),
        nn.Conv2d(8, 18, 3), prelu,
        nn.Conv2d(18, 6, 1), nn.LeakyReLU(0.05),
        nn.Conv2d(6, 5, 3), nn.Sigmoid(),
        nn.Conv2d(5, 3, 2),
    )
    with torch.no_grad():
        for m in model:
            if isinstance(m, nn.Conv2d):
                m.bias.uniform_(-0.3, 0.3)
    return model.eval()


def bn(c):
    return nn.BatchNorm2d(c, eps=1e-8, track_running_stats=False)


def build_mixed(c=8):
    """Every type code: 26 x 26 x 3 in, 44 x 44 x c / 4 out."""
    torch.manual_seed(4512)
    h = c // 2
    return randomise(Net([
        nn.Conv2d(3, c, 3), nn.ReLU(),                                   # 2
        Flat(),                                                          # 1
        nn.Conv2d(c, c, 3, padding=1), nn.PReLU(c),                      # 4, padding mode
        nn.MaxPool2d(2),                                                 # 3
        LocalMax(3),                                                     # 6
        Abs(),                                                           # 7
        bn(c),                                                           # 9
        Residual([nn.Conv2d(c, c, 3), nn.LeakyReLU(0.05), nn.Conv2d(c, c, 1)], nn.PReLU(c)),  # 10
        Unpool(),                                                        # 5
        nn.Conv2d(c, c, (1, 3)), nn.Sigmoid(),                           # 11, horizontal
        nn.Conv2d(c, c, (3, 1)),                                         # 11, vertical
        Hub([None, [nn.Conv2d(c, h, 3), nn.ReLU()]]),                    # 12
        DenseConv(nn.Conv2d(c + h, c + h, 3, padding=1), nn.LeakyReLU(0.05)),  # 13
        DenseConv(nn.Conv2d(c + h, c + h, 3, padding=1)),                # 13
        nn.ConvTranspose2d(c + h, c, 3, stride=2, padding=2, output_padding=1), nn.ReLU(),  # 4, stride mode
        nn.Conv2d(c, c, 1),                                              # 2
        nn.PixelShuffle(2),                                              # 8
    ]))


def gradient_cases():
    """name -> (model, input C, H, W)."""
    return {
        "conv": (Net([nn.Conv2d(2, 3, 3), nn.PReLU(3), nn.Conv2d(3, 2, 2), nn.Sigmoid()]), (2, 6, 7)),
        "deconv_padding": (Net([nn.Conv2d(2, 3, 3, padding=1), nn.LeakyReLU(0.05), nn.Conv2d(3, 2, 1)]), (2, 5, 6)),
        "deconv_stride": (Net([nn.ConvTranspose2d(2, 3, 3, stride=2, padding=2, output_padding=1),
                               nn.LeakyReLU(0.05), nn.ConvTranspose2d(3, 2, 5, stride=3, padding=3,
                                                                      output_padding=1)]), (2, 4, 5)),
        "densconv": (Net([nn.Conv2d(2, 3, 1), DenseConv(nn.Conv2d(3, 3, 3, padding=1), nn.LeakyReLU(0.05)),
                          DenseConv(nn.Conv2d(3, 3, 3, padding=1), nn.PReLU(3)), nn.Conv2d(3, 2, 1)]), (2, 6, 6)),
        "pool": (Net([nn.Conv2d(2, 3, 1), nn.MaxPool2d(2), nn.Conv2d(3, 2, 1)]), (2, 6, 8)),
        "unpool": (Net([nn.Conv2d(1, 2, 1), nn.MaxPool2d(2), nn.Conv2d(2, 2, 3), Unpool(), nn.Conv2d(2, 1, 1)]),
                   (1, 12, 12)),
        "abs": (Net([nn.Conv2d(2, 2, 1), Abs(), nn.Conv2d(2, 1, 1)]), (2, 4, 5)),
        "shuffle": (Net([nn.Conv2d(2, 8, 3), nn.PixelShuffle(2)]), (2, 5, 6)),
        "batchnorm": (Net([nn.Conv2d(2, 3, 1), bn(3), nn.Conv2d(3, 1, 1)]), (2, 5, 4)),
        "resnet": (Net([nn.Conv2d(2, 3, 1), Residual([nn.Conv2d(3, 3, 3), nn.ReLU(), nn.Conv2d(3, 3, 1)],
                                                     nn.PReLU(3))]), (2, 7, 7)),
        "hub": (Net([Hub([None, [nn.Conv2d(2, 3, 3), nn.Sigmoid()]]), nn.Conv2d(5, 1, 1)]), (2, 6, 7)),
        "line": (Net([nn.Conv2d(2, 3, (1, 3)), nn.LeakyReLU(0.05), nn.Conv2d(3, 2, (3, 1)), nn.Conv2d(2, 1, 1)]),
                 (2, 6, 7)),
        "hub_last": (Net([nn.Conv2d(2, 2, 1), Hub([None, [nn.Conv2d(2, 3, 3), nn.LeakyReLU(0.05)]])]), (2, 7, 6)),
        "conv_line": (Net([nn.Conv2d(2, 3, 3), nn.Conv2d(3, 3, (1, 3)), nn.PReLU(3), nn.Conv2d(3, 2, (3, 1)),
                           nn.Conv2d(2, 1, 2)]), (2, 8, 7)),
    }


def hwc(t):
    return t[0].permute(1, 2, 0).detach().numpy()


def tensor_bytes(a):
    a = np.ascontiguousarray(np.asarray(a, np.float32))
    h, w, c = a.shape
    return struct.pack("<iii", w, h, c) + a.astype("<f4").tobytes()


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "engine", "network", "data")
    model = build_model()
    gen = torch.Generator().manual_seed(7)
    x = torch.rand(1, 3, 13, 16, generator=gen)  # N, C, H, W
    with torch.no_grad():
        y = model(x)
    nnm_export.write_nnm(os.path.join(out_dir, "golden.nnm"), nnm_export.export_sequential(model))
    nnm_export.write_tensor(os.path.join(out_dir, "golden_input.bin"), hwc(x))
    nnm_export.write_tensor(os.path.join(out_dir, "golden_output.bin"), hwc(y))
    print("golden output", tuple(y.shape), "range", float(y.min()), float(y.max()))

    mixed = build_mixed()
    x = torch.rand(1, 3, 26, 26, generator=gen) * 2 - 1
    with torch.no_grad():
        y = mixed(x)
    nnm_export.write_nnm(os.path.join(out_dir, "mixed.nnm"), nnm_export.export_net(mixed))
    nnm_export.write_tensor(os.path.join(out_dir, "mixed_input.bin"), hwc(x))
    nnm_export.write_tensor(os.path.join(out_dir, "mixed_output.bin"), hwc(y))
    print("mixed output", tuple(y.shape), "range", float(y.min()), float(y.max()))

    corpus = os.path.join(out_dir, "..", "..", "..", "fuzz", "corpus", "Nnm")
    os.makedirs(corpus, exist_ok=True)
    torch.manual_seed(45)
    for name, (net, (c, h, w)) in gradient_cases().items():
        randomise(net)
        x = (torch.rand(1, c, h, w, generator=gen) * 2 - 1).requires_grad_(True)
        y = net(x)
        g = torch.rand(y.shape, generator=gen) * 2 - 1
        y.backward(g)
        grads = nnm_export.collect_gradients(net)
        record = nnm_export.export_net(net)
        nnm_export.write_nnm(os.path.join(out_dir, f"grad_{name}.nnm"), record)
        nnm_export.write_nnm(os.path.join(corpus, f"{name}.nnm"), record)
        with open(os.path.join(out_dir, f"grad_{name}.bin"), "wb") as f:
            f.write(tensor_bytes(hwc(x)) + tensor_bytes(hwc(g)) + tensor_bytes(hwc(x.grad)))
            f.write(struct.pack("<i", grads.size) + grads.astype("<f4").tobytes())
        print(f"grad {name}: output {tuple(y.shape)}, {grads.size} parameter gradients")
    # Small seeds for what the gradient models leave out.
    nnm_export.write_nnm(os.path.join(corpus, "every_code.nnm"), nnm_export.export_net(build_mixed(4)))
    nnm_export.write_nnm(os.path.join(corpus, "average_pool.nnm"), nnm_export.export_net(randomise(Net([
        nn.Conv2d(1, 2, 1), nn.AvgPool2d(3), nn.Conv2d(2, 2, 3), nn.AvgPool2d(2), nn.Conv2d(2, 2, 1),
        nn.Upsample(scale_factor=2), nn.Conv2d(2, 1, 1)]))))


if __name__ == "__main__":
    main()
