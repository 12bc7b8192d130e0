#!/usr/bin/python3
"""Writes the reference fixtures of the Linear, LSTM and ConvNet models.

Each fixture is a pair of JSON files: NAME.json, a complete model file with
random weights (it also seeds the model-file fuzzer), and NAME.io.json, an
input signal with the output that PyTorch computes for it with its own
operators (conv1d, nn.LSTM, Conv1d + BatchNorm1d + activations, nn.Linear),
in double precision, plus the tolerance and the fast-tanh setting. The runtime must match it within float rounding; this
script shares no code with the runtime, so a wrong weight order or an
off-by-one delay in either shows up as a mismatch.

Weights and inputs are rounded to five decimals (small files) and then to
float32 before the reference runs, because that is what the runtime reads
from the file.

Run with Debian's interpreter (it has python3-torch):
    /usr/bin/python3 tools/reference/other_models.py [output_dir]
Defaults to tests/fixtures. The output is deterministic (fixed seeds).
"""

import json
import math
import pathlib
import sys

import numpy
import torch

torch.set_default_dtype(torch.float64)

VERSION = "0.7.0"
SAMPLE_RATE = 48000
FRAMES = 600


def as_float32(t):
    return t.to(torch.float32).to(torch.float64)


def rounded(t):
    """Five decimals, then float32: short in the file, exact in both worlds."""
    return as_float32(torch.round(t * 1e5) / 1e5)


def random_weights(generator, count, scale):
    return rounded((torch.rand(count, generator=generator) * 2.0 - 1.0) * scale)


def random_input(generator, channels, frames=FRAMES):
    # Noise with a few silent stretches and a step, so states are exercised
    # through onsets as well as steady signal.
    x = (torch.rand(channels, frames, generator=generator) * 2.0 - 1.0) * 0.8
    x[:, 100:140] = 0.0
    x[:, 400:420] = 0.5
    return rounded(x)


def float_list(t):
    """float32 values in their shortest form that reads back to the same float."""
    return [float(numpy.format_float_positional(numpy.float32(v), unique=True, trim="0"))
            for v in t.reshape(-1).tolist()]


def reference_list(t):
    """Double-precision reference output: nine digits are far below any tolerance."""
    return [float("%.9g" % v) for v in t.reshape(-1).tolist()]


def write_json(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w") as f:
        json.dump(value, f, separators=(",", ":"))
        f.write("\n")
    print(f"wrote {path}")


def write_fixture(path, model, x, y, notes, fast_tanh=False, tolerance=1e-5):
    """path is the model file; its signals go next to it as NAME.io.json."""
    write_json(path, model)
    write_json(path.with_suffix(".io.json"), {
        "description": notes,
        "fast_tanh": fast_tanh,
        "tolerance": tolerance,
        "input": [float_list(row) for row in x],
        "expected": [reference_list(row) for row in y],
    })


# --------------------------------------------------------------------- Linear


def linear_reference(taps, bias, x, in_channels, out_channels):
    """Causal FIR by direct convolution: y[t] = sum_k taps[k] x[t - k] + bias."""
    rf = taps.numel()
    kernel = torch.flip(taps, [0]).reshape(1, 1, rf)
    processed = min(in_channels, out_channels)
    y = torch.zeros(out_channels, x.shape[1])
    for c in range(processed):
        padded = torch.nn.functional.pad(x[c].reshape(1, 1, -1), (rf - 1, 0))
        y[c] = torch.nn.functional.conv1d(padded, kernel).reshape(-1) + bias
    return y


def make_linear(out_dir, name, seed, receptive_field, bias, implementation,
                in_channels=1, out_channels=1):
    g = torch.Generator().manual_seed(seed)
    # Decaying taps, like a cabinet impulse response, keep the output in range.
    decay = torch.exp(-torch.arange(receptive_field) / max(1.0, receptive_field / 4.0))
    taps = rounded(random_weights(g, receptive_field, 1.0) * decay)
    bias_value = float(random_weights(g, 1, 0.2)[0]) if bias else 0.0
    weights = float_list(taps) + ([bias_value] if bias else [])
    config = {"receptive_field": receptive_field, "bias": bias,
              "in_channels": in_channels, "out_channels": out_channels}
    if implementation is not None:
        config["implementation"] = implementation
    model = {"version": VERSION, "architecture": "Linear", "config": config,
             "weights": weights, "sample_rate": SAMPLE_RATE}
    x = random_input(g, in_channels)
    y = linear_reference(taps, bias_value, x, in_channels, out_channels)
    write_fixture(out_dir / "linear" / f"{name}.json", model, x, y,
                  f"Linear {receptive_field} taps, bias {bias}, "
                  f"implementation {implementation}, {in_channels}->{out_channels}")


# ----------------------------------------------------------------------- LSTM


def fast_tanh(v):
    a, b, c, d, e = 0.82122666, 0.89322984, 2.4555075, 0.8146427, 2.4450665
    av = torch.abs(v)
    numerator = v * (((a * av + b) * v * v) + (c * av + c))
    denominator = torch.abs((d * v) * av + v) * (v * v + e) + e
    return numerator / denominator


def fast_sigmoid(v):
    return 0.5 * (fast_tanh(0.5 * v) + 1.0)


class LstmWeights:
    """The file's weight list cut into per-layer tensors (file order)."""

    def __init__(self, flat, num_layers, input_size, hidden, out_channels):
        pos = 0

        def take(n):
            nonlocal pos
            part = flat[pos:pos + n]
            pos += n
            return part

        self.layers = []
        for layer in range(num_layers):
            inputs = input_size if layer == 0 else hidden
            w = take(4 * hidden * (inputs + hidden)).reshape(4 * hidden, inputs + hidden)
            b = take(4 * hidden)
            h0 = take(hidden)
            c0 = take(hidden)
            self.layers.append((w[:, :inputs], w[:, inputs:], b, h0, c0))
        self.projection = take(out_channels * hidden).reshape(out_channels, hidden)
        self.projection_bias = take(out_channels)
        assert pos == flat.numel()


def lstm_reference_torch(wts, x, input_size, hidden):
    """Exact functions: torch.nn.LSTM with the file's gate blocks mapped in.

    nn.LSTM keeps the gates in the order input, forget, cell, output, which is
    also the file's order; its two weight matrices are the file's input and
    hidden columns, and its two biases add up to the file's single bias.
    """
    num_layers = len(wts.layers)
    lstm = torch.nn.LSTM(input_size, hidden, num_layers=num_layers)
    with torch.no_grad():
        for layer, (w_ih, w_hh, b, _, _) in enumerate(wts.layers):
            getattr(lstm, f"weight_ih_l{layer}").copy_(w_ih)
            getattr(lstm, f"weight_hh_l{layer}").copy_(w_hh)
            getattr(lstm, f"bias_ih_l{layer}").copy_(b)
            getattr(lstm, f"bias_hh_l{layer}").zero_()
        h0 = torch.stack([layer[3] for layer in wts.layers]).unsqueeze(1)
        c0 = torch.stack([layer[4] for layer in wts.layers]).unsqueeze(1)
        sequence = x.t().unsqueeze(1)  # (frames, batch 1, input_size)
        hidden_seq, _ = lstm(sequence, (h0, c0))
        projection = torch.nn.Linear(hidden, wts.projection.shape[0])
        projection.weight.copy_(wts.projection)
        projection.bias.copy_(wts.projection_bias)
        return projection(hidden_seq.squeeze(1)).t()


def lstm_reference_fast(wts, x, hidden):
    """The same recurrence written out with the rational tanh approximation."""
    states = [(layer[3].clone(), layer[4].clone()) for layer in wts.layers]
    outputs = []
    for t in range(x.shape[1]):
        layer_input = x[:, t]
        for i, (w_ih, w_hh, b, _, _) in enumerate(wts.layers):
            h, c = states[i]
            gates = w_ih @ layer_input + w_hh @ h + b
            gi, gf, gg, go = gates.split(hidden)
            c = fast_sigmoid(gi) * fast_tanh(gg) + fast_sigmoid(gf) * c
            h = fast_sigmoid(go) * fast_tanh(c)
            states[i] = (h, c)
            layer_input = h
        outputs.append(wts.projection @ layer_input + wts.projection_bias)
    return torch.stack(outputs, dim=1)


def make_lstm(out_dir, name, seed, num_layers, hidden, in_channels=1, out_channels=1,
              fast=False, frames=FRAMES):
    g = torch.Generator().manual_seed(seed)
    input_size = in_channels
    count = 0
    for layer in range(num_layers):
        inputs = input_size if layer == 0 else hidden
        count += 4 * hidden * (inputs + hidden) + 6 * hidden
    count += out_channels * (hidden + 1)
    flat = random_weights(g, count, 1.0 / math.sqrt(hidden))
    wts = LstmWeights(flat, num_layers, input_size, hidden, out_channels)
    config = {"num_layers": num_layers, "input_size": input_size, "hidden_size": hidden,
              "in_channels": in_channels, "out_channels": out_channels}
    model = {"version": VERSION, "architecture": "LSTM", "config": config,
             "weights": float_list(flat), "sample_rate": SAMPLE_RATE}
    x = random_input(g, in_channels, frames)
    if fast:
        y = lstm_reference_fast(wts, x, hidden)
    else:
        y = lstm_reference_torch(wts, x, input_size, hidden)
    write_fixture(out_dir / "lstm" / f"{name}.json", model, x, y,
                  f"LSTM {num_layers} layers, hidden {hidden}, {in_channels}->{out_channels}, "
                  f"{'fast' if fast else 'exact'} tanh",
                  fast_tanh=fast, tolerance=1e-4)


# -------------------------------------------------------------------- ConvNet

ACTIVATIONS = {
    "ReLU": torch.nn.ReLU(),
    "Hardtanh": torch.nn.Hardtanh(),
    "Sigmoid": torch.nn.Sigmoid(),
    "SiLU": torch.nn.SiLU(),
    "Softsign": torch.nn.Softsign(),
}


def activation_module(activation):
    if isinstance(activation, dict):
        assert activation["type"] == "LeakyReLU"
        return torch.nn.LeakyReLU(activation.get("negative_slope", 0.01))
    return ACTIVATIONS[activation]


def make_convnet(out_dir, name, seed, channels, dilations, batchnorm, activation,
                 groups=1, in_channels=1, out_channels=1):
    g = torch.Generator().manual_seed(seed)
    weights = []
    layers = []
    for i, dilation in enumerate(dilations):
        block_in = in_channels if i == 0 else channels
        conv = torch.nn.Conv1d(block_in, channels, 2, dilation=dilation, groups=groups,
                               bias=not batchnorm)
        with torch.no_grad():
            fan_in = (block_in // groups) * 2
            w = random_weights(g, conv.weight.numel(), 1.5 / math.sqrt(fan_in))
            # Conv1d's weight is (out, in / groups, taps): flattened row-major
            # it runs group, output channel, input channel, tap - the file order.
            conv.weight.copy_(w.reshape(conv.weight.shape))
            weights += float_list(w)
            if not batchnorm:
                b = random_weights(g, channels, 0.3)
                conv.bias.copy_(b)
                weights += float_list(b)
        layers.append((torch.nn.functional.pad, (dilation, 0)))
        layers.append(conv)
        if batchnorm:
            bn = torch.nn.BatchNorm1d(channels)
            mean = random_weights(g, channels, 0.5)
            var = rounded(torch.rand(channels, generator=g) * 2.0 + 0.2)
            gamma = rounded(torch.rand(channels, generator=g) + 0.5)
            beta = random_weights(g, channels, 0.3)
            eps = 1e-3
            with torch.no_grad():
                bn.running_mean.copy_(mean)
                bn.running_var.copy_(var)
                bn.weight.copy_(gamma)
                bn.bias.copy_(beta)
            bn.eps = float(as_float32(torch.tensor([eps]))[0])
            bn.eval()
            layers.append(bn)
            weights += float_list(mean) + float_list(var) + float_list(gamma) + float_list(beta)
            weights.append(bn.eps)
        layers.append(activation_module(activation))
    head = torch.nn.Linear(channels, out_channels)
    with torch.no_grad():
        hw = random_weights(g, out_channels * channels, 1.0 / math.sqrt(channels))
        hb = random_weights(g, out_channels, 0.1)
        head.weight.copy_(hw.reshape(out_channels, channels))
        head.bias.copy_(hb)
    weights += float_list(hw) + float_list(hb)

    x = random_input(g, in_channels)
    with torch.no_grad():
        h = x.unsqueeze(0)
        for layer in layers:
            if isinstance(layer, tuple):
                h = layer[0](h, layer[1])  # causal left padding with zeros
            else:
                h = layer(h)
        y = head(h.squeeze(0).t()).t()

    config = {"channels": channels, "dilations": dilations, "batchnorm": batchnorm,
              "activation": activation, "groups": groups,
              "in_channels": in_channels, "out_channels": out_channels}
    model = {"version": VERSION, "architecture": "ConvNet", "config": config,
             "weights": weights, "sample_rate": SAMPLE_RATE}
    write_fixture(out_dir / "convnet" / f"{name}.json", model, x, y,
                  f"ConvNet {channels} channels, dilations {dilations}, batchnorm {batchnorm}, "
                  f"groups {groups}, {in_channels}->{out_channels}")


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    out_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "tests" / "fixtures"

    make_linear(out_dir, "direct_100_bias", 101, 100, True, "direct")
    make_linear(out_dir, "auto_300_fft", 102, 300, False, None)
    make_linear(out_dir, "fft_600_bias_stereo", 103, 600, True, "fft", 2, 2)
    make_linear(out_dir, "auto_40_in2_out1", 104, 40, False, "auto", 2, 1)

    make_lstm(out_dir, "exact_1x16", 201, 1, 16)
    make_lstm(out_dir, "exact_2x8", 202, 2, 8)
    make_lstm(out_dir, "exact_2x6_stereo", 203, 2, 6, 2, 2)
    make_lstm(out_dir, "fast_1x16", 204, 1, 16, fast=True)
    make_lstm(out_dir, "fast_2x8", 205, 2, 8, fast=True)
    # Odd hidden sizes leave a remainder after every vector width, so the
    # last hidden units go through the kernels' tail code.
    make_lstm(out_dir, "exact_1x5", 206, 1, 5)
    make_lstm(out_dir, "fast_1x5", 207, 1, 5, fast=True)
    make_lstm(out_dir, "exact_2x13", 208, 2, 13)
    make_lstm(out_dir, "fast_2x13", 209, 2, 13, fast=True)

    make_convnet(out_dir, "plain_relu", 301, 4, [1, 2, 4, 8], False, "ReLU")
    make_convnet(out_dir, "batchnorm_leaky", 302, 6, [1, 2, 4], True,
                 {"type": "LeakyReLU", "negative_slope": 0.05})
    make_convnet(out_dir, "grouped_batchnorm_stereo", 303, 8, [1, 3, 9], True, "SiLU",
                 groups=2, in_channels=2, out_channels=2)
    make_convnet(out_dir, "depthwise", 304, 4, [2, 5, 16], False, "Softsign",
                 groups=4, in_channels=4, out_channels=1)
    make_convnet(out_dir, "single_channel_hardtanh", 305, 1, [1, 2, 4, 8, 16], True, "Hardtanh")


if __name__ == "__main__":
    main()
