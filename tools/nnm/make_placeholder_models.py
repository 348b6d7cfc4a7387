"""Writes the hand-built placeholder models that the engine's tests pin exactly.

The program ships trained models (tools/train/); these stay as test fixtures
in tests/engine/data/placeholder/.

Every model is one exact, hand-built convolution (no training):

- preprocess.nnm: the identity, one 1 x 1 convolution with weight 1
  and bias 0.5 / 255, so that the program's truncation to a byte rounds to
  the input grey exactly.
- SSRNN.nnm and enlargenorm.nnm: one 3 x 3 convolution with 9
  outputs, output 3r + s being the bilinear phase kernel of sub-pixel (s, r)
  of a three-times enlargement (sub-pixel centres at -1/3, 0, +1/3 of a
  pixel), with bias 0.5 / 255 for the same rounding. SSRNN takes the guide's
  two extra channels (its green and blue) with zero weights, so the program's
  guide-fed path runs while the result equals enlargenorm's.
- tests/engine/data/nearest3x.nnm (tests only): one 1 x 1 convolution with 9
  outputs, all weights 1: plain pixel replication, exact to the byte, so any
  tiling offset or seam shows up.

Run with /usr/bin/python3 from anywhere: python3 tools/nnm/make_placeholder_models.py
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nnm_export  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HALF_STEP = 0.5 / 255.0

# Weights of the taps at -1, 0, +1 for the sub-pixels 0, 1, 2 of a pixel.
PHASES = np.array([[1.0 / 3.0, 2.0 / 3.0, 0.0],
                   [0.0, 1.0, 0.0],
                   [0.0, 2.0 / 3.0, 1.0 / 3.0]])


def identity_model():
    w = np.ones((1, 1, 1, 1), np.float32)
    return [(nnm_export.CONV, nnm_export.conv_payload(w, [HALF_STEP]))]


def bilinear_model(inputs):
    """9 outputs over a 3 x 3 window; input channel 0 is the luma, the rest get 0."""
    w = np.zeros((9, inputs, 3, 3), np.float64)
    for r in range(3):
        for s in range(3):
            w[3 * r + s, 0] = np.outer(PHASES[r], PHASES[s])
    return [(nnm_export.CONV, nnm_export.conv_payload(w.astype(np.float32), np.full(9, HALF_STEP)))]


def nearest_model():
    w = np.ones((9, 1, 1, 1), np.float32)
    return [(nnm_export.CONV, nnm_export.conv_payload(w))]


def main():
    out = {
        "tests/engine/data/placeholder/preprocess.nnm": identity_model(),
        "tests/engine/data/placeholder/SSRNN.nnm": bilinear_model(3),
        "tests/engine/data/placeholder/enlargenorm.nnm": bilinear_model(1),
        "tests/engine/data/nearest3x.nnm": nearest_model(),
    }
    for rel, layers in out.items():
        path = os.path.join(ROOT, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        nnm_export.write_nnm(path, layers)
        print(f"{rel}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
