"""Reference WaveNet written directly from the model format's description,
on whole signals with PyTorch's own convolutions (float64).

The runtime processes blocks with ring buffers and fused loops; this module
does none of that: every convolution is one causal `torch.nn.functional.conv1d`
over the complete signal, so the two implementations share no code or
structure, only the format (config keys, weight order, arithmetic).

Signals are tensors of shape (channels, frames).
"""

import torch
import torch.nn.functional as F

import activations

FILM_HOOKS = ("conv_pre", "conv_post", "input_mixin_pre", "input_mixin_post", "activation_pre",
              "activation_post", "layer1x1_post", "head1x1_post")


class CausalConv:
    """Grouped, dilated, causal 1-D convolution. Its weights come from the
    source in the format's order: the flattened (out, in / groups, taps)
    weight tensor (taps innermost), then the bias."""

    def __init__(self, source, in_channels, out_channels, kernel_size, bias, dilation=1, groups=1,
                 gain=1.5):
        fan_in = (in_channels // groups) * kernel_size
        count = out_channels * (in_channels // groups) * kernel_size
        weight = source.take(count, gain / max(1, fan_in) ** 0.5)
        self.weight = weight.reshape(out_channels, in_channels // groups, kernel_size)
        self.bias = source.take(out_channels, 0.05) if bias else None
        self.kernel_size = kernel_size
        self.dilation = dilation
        self.groups = groups

    def __call__(self, x):
        padded = F.pad(x[None], ((self.kernel_size - 1) * self.dilation, 0))
        y = F.conv1d(padded, self.weight, self.bias, dilation=self.dilation, groups=self.groups)
        return y[0]


class FiLM:
    """Scales (and with shift, shifts) a signal of D rows by a 1x1 convolution
    of the condition."""

    def __init__(self, source, condition_size, rows, params):
        self.shift = params["shift"]
        out = 2 * rows if self.shift else rows
        self.conv = CausalConv(source, condition_size, out, 1, True, groups=params["groups"],
                               gain=1.0)
        self.rows = rows

    def __call__(self, x, condition):
        y = self.conv(condition)
        if self.shift:
            return y[:self.rows] * x + y[self.rows:]
        return y * x


def _film_params(entry, key):
    value = entry.get(key, False)
    if value is False:
        return {"active": False, "shift": False, "groups": 1}
    return {"active": value.get("active", True), "shift": value.get("shift", True),
            "groups": value.get("groups", 1)}


def parse_layer_array(entry):
    """The settings of one layer-array object, defaults and legacy forms
    resolved."""
    n = len(entry["dilations"])
    channels = entry["channels"]
    p = {
        "input_size": entry["input_size"],
        "condition_size": entry["condition_size"],
        "channels": channels,
        "bottleneck": entry.get("bottleneck", channels),
        "dilations": list(entry["dilations"]),
        "groups_input": entry.get("groups_input", 1),
        "groups_input_mixin": entry.get("groups_input_mixin", 1),
        "layer1x1": entry.get("layer1x1", {"active": True, "groups": 1}),
        "head1x1": entry.get("head1x1", {"active": False, "out_channels": channels, "groups": 1}),
    }
    head = entry.get("head")
    if head is not None:
        p["head_size"] = head["out_channels"]
        p["head_kernel_size"] = head["kernel_size"]
        p["head_dilation"] = head.get("head_dilation", 1)
        p["head_bias"] = head["bias"]
    else:
        p["head_size"] = entry["head_size"]
        p["head_kernel_size"] = 1
        p["head_dilation"] = 1
        p["head_bias"] = entry["head_bias"]
    if "kernel_sizes" in entry:
        p["kernel_sizes"] = list(entry["kernel_sizes"])
    else:
        p["kernel_sizes"] = [entry["kernel_size"]] * n
    act = entry["activation"]
    p["activations"] = list(act) if isinstance(act, list) else [act] * n
    secondary = entry.get("secondary_activation")
    if "gating_mode" in entry:
        modes = entry["gating_mode"]
        modes = list(modes) if isinstance(modes, list) else [modes] * n
    else:
        modes = ["gated" if entry.get("gated", False) else "none"] * n
        secondary = None
    p["gating_modes"] = modes
    if isinstance(secondary, list):
        p["secondary"] = secondary
    else:
        p["secondary"] = [secondary if secondary is not None else "Sigmoid"] * n
    for hook in FILM_HOOKS:
        p[hook] = _film_params(entry, hook + "_film")
    return p


class Layer:
    def __init__(self, source, p, i):
        self.mode = p["gating_modes"][i]
        g = 1 if self.mode == "none" else 2
        b = p["bottleneck"]
        c = p["channels"]
        s = p["condition_size"]
        self.bottleneck = b
        self.conv = CausalConv(source, c, g * b, p["kernel_sizes"][i], True, p["dilations"][i],
                               p["groups_input"])
        self.mixin = CausalConv(source, s, g * b, 1, False, groups=p["groups_input_mixin"])
        self.layer1x1 = None
        if p["layer1x1"]["active"]:
            self.layer1x1 = CausalConv(source, b, c, 1, True, groups=p["layer1x1"]["groups"],
                                       gain=0.7)
        self.head1x1 = None
        if p["head1x1"]["active"]:
            self.head1x1 = CausalConv(source, b, p["head1x1"]["out_channels"], 1, True,
                                      groups=p["head1x1"]["groups"])
        rows = {
            "conv_pre": c, "conv_post": g * b, "input_mixin_pre": s, "input_mixin_post": g * b,
            "activation_pre": g * b, "activation_post": b, "layer1x1_post": c,
            "head1x1_post": p["head1x1"]["out_channels"],
        }
        self.films = {}
        for hook in FILM_HOOKS:
            if p[hook]["active"]:
                self.films[hook] = FiLM(source, s, rows[hook], p[hook])
        self.primary = activations.parse(p["activations"][i])
        self.secondary = activations.parse(p["secondary"][i]) if g == 2 else None

    def _film(self, hook, x, condition):
        return self.films[hook](x, condition) if hook in self.films else x

    def __call__(self, x, condition):
        """Returns (residual output, head contribution)."""
        conv_out = self._film("conv_post", self.conv(self._film("conv_pre", x, condition)),
                              condition)
        mixin_in = self._film("input_mixin_pre", condition, condition)
        mixin_out = self._film("input_mixin_post", self.mixin(mixin_in), condition)
        z = self._film("activation_pre", conv_out + mixin_out, condition)
        b = self.bottleneck
        if self.mode == "none":
            a = self.primary(z)
        elif self.mode == "gated":
            a = self.primary(z[:b]) * self.secondary(z[b:])
        else:
            s = self.secondary(z[b:])
            a = (1.0 - s) * z[:b] + s * self.primary(z[:b])
        a = self._film("activation_post", a, condition)
        residual = x
        if self.layer1x1 is not None:
            residual = x + self._film("layer1x1_post", self.layer1x1(a), condition)
        if self.head1x1 is not None:
            head = self._film("head1x1_post", self.head1x1(a), condition)
        else:
            head = a
        return residual, head


class LayerArray:
    def __init__(self, source, p):
        self.p = p
        self.rechannel = CausalConv(source, p["input_size"], p["channels"], 1, False)
        self.layers = [Layer(source, p, i) for i in range(len(p["dilations"]))]
        head_in = p["head1x1"]["out_channels"] if p["head1x1"]["active"] else p["bottleneck"]
        self.head_rechannel = CausalConv(source, head_in, p["head_size"], p["head_kernel_size"],
                                         p["head_bias"], p["head_dilation"], gain=1.0)

    def receptive_field(self):
        p = self.p
        layers = sum((k - 1) * d for k, d in zip(p["kernel_sizes"], p["dilations"]))
        return layers + (p["head_kernel_size"] - 1) * p["head_dilation"]

    def __call__(self, x, condition, head_in=None):
        """Returns (layer output, head output)."""
        h = self.rechannel(x)
        accumulator = None if head_in is None else head_in.clone()
        for layer in self.layers:
            h, contribution = layer(h, condition)
            accumulator = contribution if accumulator is None else accumulator + contribution
        return h, self.head_rechannel(accumulator)


class PostStackHead:
    def __init__(self, source, head, in_channels):
        kernels = head["kernel_sizes"]
        self.activation = activations.parse(head["activation"])
        self.convs = []
        for i, k in enumerate(kernels):
            cin = in_channels if i == 0 else head["channels"]
            cout = head["out_channels"] if i == len(kernels) - 1 else head["channels"]
            self.convs.append(CausalConv(source, cin, cout, k, True))
        self.kernels = kernels

    def receptive_field(self):
        return 1 + sum(k - 1 for k in self.kernels)

    def __call__(self, x):
        for conv in self.convs:
            x = conv(self.activation(x))
        return x


class WaveNet:
    """A whole WaveNet model file. `head_scale` is the last weight; in
    recording mode the config's value is recorded there."""

    def __init__(self, config, source, condition_model=None):
        self.in_channels = config.get("in_channels", 1)
        self.condition_model = condition_model
        self.arrays = [LayerArray(source, parse_layer_array(e)) for e in config["layers"]]
        self.head = None
        if config.get("head") is not None:
            self.head = PostStackHead(source, config["head"], self.arrays[-1].p["head_size"])
        self.head_scale = source.take_scalar(config["head_scale"])
        source.assert_consumed()

    def prewarm_samples(self):
        first = self.condition_model.prewarm_samples() if self.condition_model else 1
        total = first + sum(a.receptive_field() for a in self.arrays)
        if self.head is not None:
            total += self.head.receptive_field() - 1
        return total

    def __call__(self, x):
        condition = self.condition_model(x) if self.condition_model else x
        h, head = self.arrays[0](x, condition)
        for array in self.arrays[1:]:
            h, head = array(h, condition, head)
        y = self.head_scale * head
        if self.head is not None:
            y = self.head(y)
        return y

    def run_after_prewarm(self, x):
        """The output of a model that was pre-warmed on silence before it saw
        x: the steady state after prewarm_samples silent frames."""
        warm = self.prewarm_samples()
        padded = torch.cat([torch.zeros(x.shape[0], warm, dtype=x.dtype), x], dim=1)
        return self(padded)[:, warm:]
