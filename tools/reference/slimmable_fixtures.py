"""Slimmable WaveNet fixtures: full model files with random weights and, for
every size that gives a different channel choice, the independently sliced
weights, the plain WaveNet model file of the reduced model and its reference
output for a short input after a pre-warm on silence."""

import copy
import os

import numpy as np
import torch

import fixture_io
import slimmable
from fixture_io import WeightSource
from wavenet_reference import WaveNet

DIRECTORY = "slimmable"


def _slim(allowed=None):
    value = {"method": slimmable.METHOD}
    if allowed is not None:
        value["kwargs"] = {"allowed_channels": allowed}
    return value


def gated_film_config():
    # Gated and blended layers, layer1x1 active with a smaller bottleneck,
    # FiLM hooks with and without shift (one copied whole), a condition model.
    return {
        "layers": [{
            "input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 2,
            "kernel_sizes": [3, 2], "dilations": [1, 2], "activation": "Tanh",
            "gating_mode": ["gated", "blended"], "secondary_activation": "Sigmoid",
            "head": {"out_channels": 1, "kernel_size": 1, "bias": True},
            "conv_pre_film": {"shift": False}, "conv_post_film": {},
            "input_mixin_pre_film": {}, "activation_post_film": {"shift": True},
            "layer1x1_post_film": {"shift": False},
            "slimmable": _slim([1, 2, 4]),
        }],
        "head_scale": 0.6,
    }


def condition_config():
    return {
        "layers": [{
            "input_size": 1, "condition_size": 1, "channels": 2, "kernel_size": 2,
            "dilations": [1, 2], "activation": "Softsign",
            "head": {"out_channels": 1, "kernel_size": 1, "bias": True},
        }],
        "head_scale": 1.1,
    }


def head1x1_config():
    # Layer1x1 inactive (bottleneck follows channels), mode none, head1x1 with
    # its FiLM (copied whole), legacy head; no "kwargs": counts 1 to 3.
    return {
        "layers": [{
            "input_size": 1, "condition_size": 1, "channels": 3, "bottleneck": 3,
            "kernel_size": 2, "dilations": [1, 3, 2], "activation": "LeakyReLU",
            "layer1x1": {"active": False, "groups": 1},
            "head1x1": {"active": True, "out_channels": 2, "groups": 1},
            "head1x1_post_film": {"shift": True}, "input_mixin_post_film": {"shift": False},
            "activation_pre_film": {}, "conv_post_film": {"shift": False},
            "head_size": 2, "head_bias": False,
            "slimmable": _slim(),
        }],
        "head_scale": 0.4,
    }


def two_arrays_config():
    # Both arrays shrink: the first array's head follows the second's count,
    # the second's input follows the first's.
    return {
        "layers": [
            {
                "input_size": 1, "condition_size": 1, "channels": 6, "bottleneck": 3,
                "kernel_size": 2, "dilations": [1, 2, 4], "activation": "ReLU",
                "head": {"out_channels": 4, "kernel_size": 1, "bias": True},
                "activation_post_film": {"shift": False},
                "slimmable": _slim([2, 4, 6]),
            },
            {
                "input_size": 6, "condition_size": 1, "channels": 4, "bottleneck": 4,
                "kernel_size": 3, "dilations": [1, 3], "activation": "Hardtanh",
                "gating_mode": "gated",
                "head": {"out_channels": 1, "kernel_size": 1, "bias": True},
                "conv_pre_film": {},
                "slimmable": _slim([2, 4]),
            },
        ],
        "head_scale": 0.7,
    }


def second_only_config():
    # Only the second array may shrink ("slimmable" null on the first): the
    # first keeps its channels and only its head rows follow.
    return {
        "layers": [
            {
                "input_size": 1, "condition_size": 1, "channels": 3, "bottleneck": 2,
                "kernel_size": 2, "dilations": [1, 2], "activation": "SiLU",
                "head": {"out_channels": 3, "kernel_size": 1, "bias": False},
                "slimmable": None,
            },
            {
                "input_size": 3, "condition_size": 1, "channels": 3, "bottleneck": 3,
                "kernel_size": 2, "dilations": [2, 1], "activation": "Tanh",
                "layer1x1": {"active": False, "groups": 1},
                "head": {"out_channels": 1, "kernel_size": 1, "bias": True},
                "slimmable": _slim([1, 3]),
            },
        ],
        "head_scale": 0.8,
    }


def _sizes(config):
    points = slimmable.breakpoints(config)
    sizes = {0.0, 1.0}
    for point in points:
        sizes.update((point, round(point - 0.01, 6)))
    return sorted(sizes)


def _case(rng, name, architecture, config, frames, description, condition_file=None,
          condition=None):
    source = WeightSource(rng)
    full = WaveNet(config, source, condition)
    weights = source.recorded
    config = copy.deepcopy(config)
    config["head_scale"] = weights[-1]
    if condition_file is not None:
        config["condition_dsp"] = condition_file
    document = fixture_io.model_file(architecture, config, weights)
    inputs = fixture_io.test_signal(rng, frames, full.in_channels)
    x = fixture_io.as_float32(inputs)

    entries = []
    for size in _sizes(config):
        counts = slimmable.counts_for_size(config, size)
        reduced_config, reduced_weights, model = slimmable.reduced_model(
            config, weights, counts, condition)
        with torch.no_grad():
            y = model.run_after_prewarm(x)
        entries.append({
            "size": size,
            "counts": counts,
            "model": fixture_io.model_file("WaveNet", reduced_config, reduced_weights),
            "output": [[float("%.9g" % v) for v in row] for row in y.numpy().tolist()],
        })
    sizes = {"description": description, "breakpoints": slimmable.breakpoints(config),
             "input": inputs, "sizes": entries}
    return name, document, sizes


def cases(rng):
    inner = condition_config()
    source = WeightSource(rng)
    inner_model = WaveNet(inner, source)
    inner["head_scale"] = source.recorded[-1]
    inner_file = fixture_io.model_file("WaveNet", inner, source.recorded)
    yield _case(rng, "gated_film", "WaveNet", gated_film_config(), 96,
                "gated and blended layers, FiLM with and without shift, a condition model",
                condition_file=inner_file, condition=inner_model)
    yield _case(rng, "head1x1", "SlimmableWavenet", head1x1_config(), 96,
                "layer1x1 off, head1x1 with its FiLM, legacy head, default allowed list")
    yield _case(rng, "two_arrays", "WaveNet", two_arrays_config(), 96,
                "two slimmable layer arrays")
    yield _case(rng, "second_only", "WaveNet", second_only_config(), 96,
                "two layer arrays of which only the second is slimmable")


def write_fixtures(fixture_root):
    rng = np.random.default_rng(20261213)
    directory = os.path.join(fixture_root, DIRECTORY)
    os.makedirs(directory, exist_ok=True)
    names = []
    for name, document, sizes in cases(rng):
        with open(os.path.join(directory, name + ".json"), "w") as f:
            f.write(fixture_io._compact_json(document) + "\n")
        with open(os.path.join(directory, name + ".sizes.json"), "w") as f:
            f.write(fixture_io._compact_json(sizes) + "\n")
        names.append(name)
    return [os.path.join(DIRECTORY, n) for n in names]
