"""Makes the golden fixture of the network tests with PyTorch.

Writes into tests/engine/network/data/ (or the folder given):
  golden.nnm          a tiny random model of five convolutions, one of each
                      activation kind, kernel sizes 3, 3, 1, 3 and 2
  golden_input.bin    its input tensor
  golden_output.bin   PyTorch's output for that input
Tensors are in nnm_export.write_tensor's format. The tests compare the
program's evaluation with the output; they never need PyTorch.
"""

import os
import sys

import numpy as np
import torch
import torch.nn as nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nnm_export  # noqa: E402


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


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "engine", "network", "data")
    model = build_model()
    gen = torch.Generator().manual_seed(7)
    x = torch.rand(1, 3, 13, 16, generator=gen)  # N, C, H, W
    with torch.no_grad():
        y = model(x)
    nnm_export.write_nnm(os.path.join(out_dir, "golden.nnm"), nnm_export.export_sequential(model))
    nnm_export.write_tensor(os.path.join(out_dir, "golden_input.bin"), x[0].permute(1, 2, 0).numpy())
    nnm_export.write_tensor(os.path.join(out_dir, "golden_output.bin"), y[0].permute(1, 2, 0).numpy())
    print("output", tuple(y.shape), "range", float(y.min()), float(y.max()))


if __name__ == "__main__":
    main()
