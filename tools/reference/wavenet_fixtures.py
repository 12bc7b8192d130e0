"""WaveNet fixtures: model files with random weights, covering every feature
of the layer, layer array and model, with the reference output for a short
input after the model was pre-warmed on silence."""

import copy
import os

import numpy as np
import torch

import fixture_io
from fixture_io import WeightSource
from wavenet_reference import WaveNet

DIRECTORY = "wavenet"
INACTIVE_FILM = {"active": False, "shift": True, "groups": 1}
PROFILE_DILATIONS = [1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13,
                     1, 3, 7, 17, 41, 101, 239]
PROFILE_KERNELS = [6] * 14 + [15, 15] + [6] * 7


def profile_config(head_scale):
    """Exactly the layout of the built-in profiles' "config" objects."""
    n = len(PROFILE_DILATIONS)
    array = {
        "input_size": 1, "condition_size": 1, "channels": 3, "bottleneck": 3,
        "head": {"out_channels": 1, "kernel_size": 16, "bias": True},
        "kernel_sizes": PROFILE_KERNELS, "dilations": PROFILE_DILATIONS,
        "activation": ["LeakyReLU"] * n, "gating_mode": ["none"] * n,
        "secondary_activation": [None] * n,
        "layer1x1": {"active": True, "groups": 1},
        "head1x1": {"active": False, "out_channels": 1, "groups": 1},
        "slimmable": None,
    }
    for hook in ("conv_pre", "conv_post", "input_mixin_pre", "input_mixin_post",
                 "activation_pre", "activation_post", "layer1x1_post", "head1x1_post"):
        array[hook + "_film"] = dict(INACTIVE_FILM)
    return {"layers": [array], "head": None, "head_scale": head_scale}


def gated_config():
    # Legacy head ("head_size"/"head_bias"), one kernel size for all layers,
    # grouped dilated convolution, primary and secondary activations as objects.
    return {
        "layers": [{
            "input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 2,
            "groups_input": 2, "kernel_size": 3, "dilations": [1, 2, 4],
            "activation": "Fasttanh", "gating_mode": "gated",
            "secondary_activation": {"type": "LeakyHardtanh", "min_val": -0.5, "max_val": 0.8},
            "head_size": 1, "head_bias": False,
        }],
        "head_scale": 0.35,
    }


def blended_config():
    # Per-layer modes (none, blended, gated) with a per-layer secondary list,
    # per-layer activations, a depthwise dilated convolution in the "none"
    # layer (channels = bottleneck = groups), legacy "gated" not used.
    return {
        "layers": [{
            "input_size": 1, "condition_size": 1, "channels": 2, "bottleneck": 2,
            "kernel_sizes": [2, 3, 2], "dilations": [1, 3, 2],
            "activation": [{"type": "PReLU", "negative_slopes": [0.1, 0.3]}, "Softsign", "SiLU"],
            "gating_mode": ["none", "blended", "gated"],
            "secondary_activation": [None, "Sigmoid", "Hardswish"],
            "head": {"out_channels": 1, "kernel_size": 3, "head_dilation": 2, "bias": True},
        }],
        "head_scale": 0.8,
    }


def legacy_gated_config():
    # The legacy boolean "gated": secondary activation is always Sigmoid.
    return {
        "layers": [{
            "input_size": 1, "condition_size": 1, "channels": 3, "kernel_size": 2,
            "dilations": [1, 2], "activation": "Hardtanh", "gated": True,
            "secondary_activation": "ReLU", "head_size": 1, "head_bias": True,
        }],
        "head_scale": 0.6,
    }


def film_config():
    # Two input channels (so the condition has two rows and FiLM groups of 2
    # are possible); all eight hooks active, with and without shift; head1x1.
    films = {
        "conv_pre_film": {"shift": False},
        "conv_post_film": {"groups": 2},
        "input_mixin_pre_film": {},
        "input_mixin_post_film": {"shift": False, "groups": 2},
        "activation_pre_film": {"shift": True},
        "activation_post_film": {"shift": False},
        "layer1x1_post_film": {"active": True, "shift": True},
        "head1x1_post_film": {"shift": False, "groups": 2},
    }
    array = {
        "input_size": 2, "condition_size": 2, "channels": 4, "bottleneck": 2,
        "groups_input_mixin": 2, "kernel_sizes": [3, 2], "dilations": [1, 2],
        "activation": "ReLU", "gating_mode": ["gated", "none"],
        "layer1x1": {"active": True, "groups": 2},
        "head1x1": {"active": True, "out_channels": 2, "groups": 2},
        "head": {"out_channels": 1, "kernel_size": 2, "bias": True},
    }
    array.update(films)
    return {"in_channels": 2, "layers": [array], "head_scale": 0.5}


def two_arrays_head_config():
    # Two layer arrays (the second takes the first's layer output and head
    # output), layer1x1 inactive in the first, blended with head1x1 in the
    # second, and a post-stack head with two outputs.
    return {
        "layers": [
            {
                "input_size": 1, "condition_size": 1, "channels": 3, "bottleneck": 3,
                "kernel_size": 2, "dilations": [1, 2, 4], "activation": "Softsign",
                "layer1x1": {"active": False, "groups": 1},
                "head": {"out_channels": 4, "kernel_size": 2, "bias": False},
            },
            {
                "input_size": 3, "condition_size": 1, "channels": 4, "bottleneck": 2,
                "kernel_size": 3, "dilations": [2, 1], "activation": "Hardswish",
                "gating_mode": "blended",
                "head1x1": {"active": True, "out_channels": 4, "groups": 2},
                "head": {"out_channels": 2, "kernel_size": 1, "bias": True},
            },
        ],
        "head": {"channels": 3, "out_channels": 2, "kernel_sizes": [3, 1],
                 "activation": {"type": "LeakyReLU", "negative_slope": 0.2}},
        "head_scale": 0.9,
    }


def condition_inner_config():
    return {
        "layers": [{
            "input_size": 1, "condition_size": 1, "channels": 2, "kernel_size": 3,
            "dilations": [1, 3], "activation": "Sigmoid",
            "head": {"out_channels": 2, "kernel_size": 2, "bias": True},
        }],
        "head_scale": 1.2,
    }


def condition_outer_config():
    # The condition (two rows from the nested model) feeds a depthwise input
    # mixin (condition_size = 2 x bottleneck = groups) and a FiLM hook.
    return {
        "layers": [{
            "input_size": 1, "condition_size": 2, "channels": 2, "bottleneck": 1,
            "groups_input_mixin": 2, "kernel_size": 2, "dilations": [1, 2],
            "activation": "Fasttanh", "gating_mode": "gated",
            "activation_post_film": {"shift": True},
            "head": {"out_channels": 1, "kernel_size": 2, "bias": True},
        }],
        "head_scale": 0.7,
    }


def two_plain_arrays_config():
    # Two layer arrays of the plain shape the runtime runs through its fused
    # kernel: the second takes the first's layer and head outputs.
    return {
        "layers": [
            {
                "input_size": 1, "condition_size": 1, "channels": 2, "kernel_size": 3,
                "dilations": [1, 2], "activation": {"type": "LeakyReLU", "negative_slope": 0.2},
                "head": {"out_channels": 2, "kernel_size": 2, "bias": True},
            },
            {
                "input_size": 2, "condition_size": 1, "channels": 2, "kernel_size": 2,
                "dilations": [4], "activation": "ReLU",
                "head": {"out_channels": 1, "kernel_size": 3, "head_dilation": 2, "bias": False},
            },
        ],
        "head_scale": 0.75,
    }


def _build(rng, config, condition=None):
    source = WeightSource(rng)
    model = WaveNet(config, source, condition)
    return model, source.recorded


def _case(rng, name, config, frames, description, condition_file=None, condition=None):
    model, weights = _build(rng, config, condition)
    config = copy.deepcopy(config)
    config["head_scale"] = weights[-1]
    if condition_file is not None:
        config["condition_dsp"] = condition_file
    document = fixture_io.model_file("WaveNet", config, weights)
    inputs = fixture_io.test_signal(rng, frames, model.in_channels)
    x = fixture_io.as_float32(inputs)
    with torch.no_grad():
        y = model.run_after_prewarm(x)
    return name, document, inputs, y.numpy().tolist(), description


def cases(rng):
    yield _case(rng, "profile", profile_config(0.5), 512,
                "the built-in profile architecture (23 layers, 3 channels, head kernel 16)")
    yield _case(rng, "gated", gated_config(), 160,
                "gated layers, grouped dilated convolution, legacy head")
    yield _case(rng, "blended", blended_config(), 160,
                "none/blended/gated per layer, depthwise convolution, dilated head")
    yield _case(rng, "legacy_gated", legacy_gated_config(), 96,
                "legacy \"gated\": true with its fixed Sigmoid gate")
    yield _case(rng, "film", film_config(), 160,
                "all eight FiLM hooks with and without shift, grouped, head1x1, two inputs")
    yield _case(rng, "two_arrays_head", two_arrays_head_config(), 160,
                "two layer arrays, layer1x1 off, head1x1, post-stack head, two outputs")
    inner, inner_weights = _build(rng, condition_inner_config())
    inner_config = condition_inner_config()
    inner_config["head_scale"] = inner_weights[-1]
    inner_file = fixture_io.model_file("WaveNet", inner_config, inner_weights)
    yield _case(rng, "condition_dsp", condition_outer_config(), 128,
                "a nested WaveNet computes the condition signal",
                condition_file=inner_file, condition=inner)
    yield _case(rng, "two_plain_arrays", two_plain_arrays_config(), 128,
                "two layer arrays of the plain (fused) shape")


def write_fixtures(fixture_root):
    rng = np.random.default_rng(20261212)
    directory = os.path.join(fixture_root, DIRECTORY)
    names = []
    for name, document, inputs, outputs, description in cases(rng):
        fixture_io.write_fixture(directory, name, document, inputs, outputs, description)
        names.append(name)
    return [os.path.join(DIRECTORY, n) for n in names]
