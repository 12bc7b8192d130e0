"""Shared helpers for the reference fixture writers.

Every model family writes its fixtures the same way: a model file (the JSON
format the runtime loads) next to an "io" file holding a short input signal
and the output the reference implementation computed for it. The C++ tests
load both and compare.

Weights are drawn from a seeded generator and rounded to a few decimals, so
the model files stay small and the runtime (which reads them as 32-bit
floats) and the reference see exactly the same values.
"""

import json
import math
import os

import numpy as np
import torch

MODEL_VERSION = "0.7.0"
SAMPLE_RATE = 48000.0
WEIGHT_DECIMALS = 4
INPUT_DECIMALS = 5


def as_float32(values):
    """The values the runtime sees after reading them as 32-bit floats, widened
    back to float64 for the reference arithmetic."""
    return torch.tensor(np.asarray(values, dtype=np.float32), dtype=torch.float64)


class WeightSource:
    """Hands out weights in file order.

    In recording mode (no list given) it draws rounded Gaussian values and
    remembers them, which is how fixtures get their random weights; in reading
    mode it walks an existing "weights" list, which is how the reference runs
    a model file it did not write itself.
    """

    def __init__(self, rng=None, weights=None):
        self.rng = rng
        self.weights = list(weights) if weights is not None else None
        self.recorded = []
        self.position = 0

    def take(self, count, scale=1.0):
        if self.weights is not None:
            if self.position + count > len(self.weights):
                raise ValueError("weight list too short")
            values = self.weights[self.position:self.position + count]
            self.position += count
            return as_float32(values)
        drawn = self.rng.standard_normal(count) * scale
        values = [round(float(v), WEIGHT_DECIMALS) for v in drawn]
        self.recorded.extend(values)
        return as_float32(values)

    def take_scalar(self, value=None):
        """One value; in recording mode the given value is recorded as is."""
        if self.weights is not None:
            return float(self.take(1)[0])
        value = round(float(value), WEIGHT_DECIMALS)
        self.recorded.append(value)
        return float(as_float32([value])[0])

    def assert_consumed(self):
        if self.weights is not None and self.position != len(self.weights):
            raise ValueError(
                f"weight list has {len(self.weights)} values, model used {self.position}")


def test_signal(rng, num_frames, channels=1):
    """A short guitar-like test signal: two decaying partials plus noise."""
    t = np.arange(num_frames) / SAMPLE_RATE
    rows = []
    for c in range(channels):
        f0 = 110.0 * (1.5 ** c)
        envelope = np.exp(-t * 20.0)
        x = 0.6 * envelope * np.sin(2 * math.pi * f0 * t) \
            + 0.25 * np.sin(2 * math.pi * 3.1 * f0 * t + 0.3) \
            + 0.05 * rng.standard_normal(num_frames)
        rows.append([round(float(v), INPUT_DECIMALS) for v in x])
    return rows


def model_file(architecture, config, weights, sample_rate=SAMPLE_RATE, metadata=None):
    document = {
        "version": MODEL_VERSION,
        "architecture": architecture,
        "config": config,
        "weights": weights,
    }
    if sample_rate is not None:
        document["sample_rate"] = sample_rate
    if metadata is not None:
        document["metadata"] = metadata
    return document


def _compact_json(value):
    return json.dumps(value, separators=(",", ":"))


def write_fixture(directory, name, document, inputs, outputs, description):
    """Writes <name>.json (the model file) and <name>.io.json (input rows,
    expected output rows, one row per channel)."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name + ".json"), "w") as f:
        f.write(_compact_json(document) + "\n")
    io = {
        "description": description,
        "input": inputs,
        "output": [[float("%.9g" % v) for v in row] for row in outputs],
    }
    with open(os.path.join(directory, name + ".io.json"), "w") as f:
        f.write(_compact_json(io) + "\n")
