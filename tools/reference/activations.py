"""Activation functions of the model format, on float64 tensors.

An activation value in a model file is a name ("LeakyReLU") or an object with
a "type" and per-type parameters. `parse` turns either form into a callable
that maps a (channels, frames) tensor to a tensor of the same shape.
"""

import torch
import torch.nn.functional as F

_NAMES = {
    "Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU", "PReLU", "Sigmoid", "SiLU",
    "Hardswish", "LeakyHardtanh", "LeakyHardTanh", "Softsign",
}


def fast_tanh(x):
    """The rational tanh approximation of the runtime (no clamping)."""
    a, b, c, d, e = 0.82122666, 0.89322984, 2.4555075, 0.8146427, 2.4450665
    ax = x.abs()
    x2 = x * x
    numerator = x * ((a * ax + b) * x2 + (c * ax + c))
    denominator = ((d * x) * ax + x).abs() * (x2 + e) + e
    return numerator / denominator


def _leaky_hardtanh(x, lo, hi, lo_slope, hi_slope):
    below = (x - lo) * lo_slope + lo
    above = (x - hi) * hi_slope + hi
    return torch.where(x < lo, below, torch.where(x > hi, above, x))


def _prelu_rows(x, slopes):
    # One slope per row (channel); a single slope applies to every row.
    s = torch.tensor(slopes, dtype=x.dtype)
    if len(slopes) == 1:
        s = s.expand(x.shape[0])
    if len(s) != x.shape[0]:
        raise ValueError("fixtures use PReLU with one slope or one slope per channel")
    return torch.where(x > 0, x, x * s[:, None])


def parse(value):
    if isinstance(value, str):
        kind, params = value, {}
    elif isinstance(value, dict):
        kind, params = value["type"], value
    else:
        raise ValueError("activation must be a name or an object")
    if kind not in _NAMES:
        raise ValueError("unknown activation " + kind)
    if kind == "Tanh":
        return torch.tanh
    if kind == "Fasttanh":
        return fast_tanh
    if kind == "Hardtanh":
        return lambda x: torch.clamp(x, -1.0, 1.0)
    if kind == "ReLU":
        return torch.relu
    if kind == "LeakyReLU":
        slope = params.get("negative_slope", 0.01)
        return lambda x: F.leaky_relu(x, slope)
    if kind == "PReLU":
        if "negative_slope" in params:
            slopes = [params["negative_slope"]]
        else:
            slopes = params.get("negative_slopes", [0.01])
        return lambda x: _prelu_rows(x, slopes)
    if kind == "Sigmoid":
        return torch.sigmoid
    if kind == "SiLU":
        return F.silu
    if kind == "Hardswish":
        return F.hardswish
    if kind in ("LeakyHardtanh", "LeakyHardTanh"):
        lo = params.get("min_val", -1.0)
        hi = params.get("max_val", 1.0)
        lo_slope = params.get("min_slope", 0.01)
        hi_slope = params.get("max_slope", 0.01)
        return lambda x: _leaky_hardtanh(x, lo, hi, lo_slope, hi_slope)
    if kind == "Softsign":
        return F.softsign
    raise AssertionError(kind)
