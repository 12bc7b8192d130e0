"""Reference for slimmable WaveNets ("slice_channels_uniform"), written from
the model format's description and independent of the runtime's slicing.

The runtime walks the flat weight list and keeps values by their position in
each block. This module never walks the list: it builds the reference
WaveNet (wavenet_reference.py) over the *positions* 0 .. N-1 instead of the
weights, so every block's weight tensor holds the position of each value;
each tensor is then cut to its leading rows and columns with ordinary tensor
slicing, flattened in the format's order and mapped back to the weights.

Layer-array objects and counts follow the format: a "slimmable" object with
"kwargs"."allowed_channels", or every count from 1 to "channels".
"""

import copy
import math

import torch

from fixture_io import WeightSource
from wavenet_reference import FILM_HOOKS, WaveNet, parse_layer_array

METHOD = "slice_channels_uniform"


def allowed_lists(config):
    lists = []
    for entry in config["layers"]:
        slimmable = entry.get("slimmable")
        if not isinstance(slimmable, dict):
            lists.append([])
            continue
        assert slimmable.get("method", "") == METHOD
        kwargs = slimmable.get("kwargs", {})
        if "allowed_channels" in kwargs:
            lists.append([int(v) for v in kwargs["allowed_channels"]])
        else:
            lists.append(list(range(1, entry["channels"] + 1)))
    return lists


def counts_for_size(config, size):
    counts = []
    for entry, allowed in zip(config["layers"], allowed_lists(config)):
        if not allowed:
            counts.append(entry["channels"])
            continue
        n = len(allowed)
        counts.append(allowed[min(n - 1, int(math.floor(n * size)))])
    return counts


def breakpoints(config):
    points = set()
    for allowed in allowed_lists(config):
        n = len(allowed)
        points.update(i / n for i in range(1, n))
    return sorted(points)


def sliced_bottleneck(p, count):
    if p["layer1x1"]["active"]:
        return max(1, count * p["bottleneck"] // p["channels"])
    return count


def reduced_config(config, counts):
    """The plain WaveNet config of the reduced model."""
    reduced = copy.deepcopy(config)
    layers = reduced["layers"]
    for i, entry in enumerate(layers):
        p = parse_layer_array(entry)
        entry["channels"] = counts[i]
        entry["bottleneck"] = sliced_bottleneck(p, counts[i])
        if i > 0:
            entry["input_size"] = counts[i - 1]
        if i + 1 < len(layers):
            if entry.get("head") is not None:
                entry["head"]["out_channels"] = counts[i + 1]
            else:
                entry["head_size"] = counts[i + 1]
        entry.pop("slimmable", None)
    return reduced


def _positions_model(config, count):
    return WaveNet(config, WeightSource(weights=list(range(count))))


def slice_weights(config, weights, counts):
    """The reduced model's weight list, cut out of the full one tensor by
    tensor."""
    model = _positions_model(config, len(weights))
    kept = []

    def take(conv, rows, columns):
        full_rows, full_columns = conv.weight.shape[0], conv.weight.shape[1] * conv.groups
        if (rows, columns) != (full_rows, full_columns):
            assert conv.groups == 1, "a grouped block cannot be cut"
        kept.extend(conv.weight[:rows, :columns, :].reshape(-1).tolist())
        if conv.bias is not None:
            kept.extend(conv.bias[:rows].tolist())

    last = len(model.arrays) - 1
    for i, array in enumerate(model.arrays):
        p = array.p
        c = counts[i]
        b = sliced_bottleneck(p, c)
        s = p["condition_size"]
        h1 = p["head1x1"]["out_channels"]
        take(array.rechannel, c, p["input_size"] if i == 0 else counts[i - 1])
        for layer in array.layers:
            g = 1 if layer.mode == "none" else 2
            take(layer.conv, g * b, c)
            take(layer.mixin, g * b, s)
            if layer.layer1x1 is not None:
                take(layer.layer1x1, c, b)
            if layer.head1x1 is not None:
                take(layer.head1x1, h1, b)
            rows = {"conv_pre": c, "conv_post": g * b, "input_mixin_pre": s,
                    "input_mixin_post": g * b, "activation_pre": g * b, "activation_post": b,
                    "layer1x1_post": c, "head1x1_post": h1}
            for hook in FILM_HOOKS:
                if hook in layer.films:
                    film = layer.films[hook]
                    e = 2 if film.shift else 1
                    take(film.conv, e * rows[hook], s)
        assert p["head_kernel_size"] == 1
        head_input = h1 if p["head1x1"]["active"] else b
        take(array.head_rechannel, p["head_size"] if i == last else counts[i + 1], head_input)
    kept.append(len(weights) - 1)  # the head scale
    return [weights[int(position)] for position in kept]


def reduced_model(config, weights, counts, condition=None):
    """(reduced plain config, reduced weights, reference model of them)."""
    config_out = reduced_config(config, counts)
    weights_out = slice_weights(config, weights, counts)
    model = WaveNet(config_out, WeightSource(weights=weights_out), condition)
    return config_out, weights_out, model
