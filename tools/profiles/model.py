"""The built-in profile network in PyTorch, and its model-file form.

Structure (must match the C++ WaveNet runtime exactly):
  - rechannel: 1x1 conv 1 -> 3, no bias;
  - 23 layers, each on its input h (3 rows) and the model input x:
        z = dilated_conv(h) + bias + input_mixin(x)     (conv 3->3, mixin 1->3 no bias)
        a = LeakyReLU(z, 0.01)
        head_sum += a                                    (no head1x1: a itself)
        h = h + layer1x1(a) + bias                       (1x1 3->3)
  - head: causal conv 3 -> 1, kernel 16, dilation 1, with bias, on head_sum;
  - output = head_scale * head.

Convolutions are causal: tap k of a kernel of size K multiplies the input
delayed by (K-1-k)*dilation, which is exactly PyTorch's Conv1d on a signal
padded with (K-1)*dilation samples on the left. Here we run them "valid" on
an input that already carries its history, so nothing is padded.

Weight order of the flat list (the model-file format): rechannel; per layer
conv weights (out, in, tap: taps innermost = PyTorch's row-major layout of a
Conv1d weight), conv bias, mixin weights (out, in), layer1x1 weights
(out, in), layer1x1 bias; head weights (out, in, tap), head bias; head scale.
"""

import json

import numpy as np
import torch
import torch.nn.functional as F

CHANNELS = 3
RUN = [1, 3, 7, 17, 41, 101, 239]
DILATIONS = RUN + RUN + [1, 13] + RUN
KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
HEAD_KERNEL = 16
SLOPE = 0.01
# Samples of history one output sample depends on, besides itself.
HISTORY = sum((k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS)) + (HEAD_KERNEL - 1)
NUM_WEIGHTS = 1871

assert len(DILATIONS) == 23 and HISTORY == 6346


class ProfileNet(torch.nn.Module):
    def __init__(self):
        super().__init__()
        C = CHANNELS
        self.rechannel = torch.nn.Parameter(torch.empty(C, 1, 1))
        self.conv_w = torch.nn.ParameterList()
        self.conv_b = torch.nn.ParameterList()
        self.mixin_w = torch.nn.ParameterList()
        self.l1_w = torch.nn.ParameterList()
        self.l1_b = torch.nn.ParameterList()
        for k in KERNEL_SIZES:
            self.conv_w.append(torch.nn.Parameter(torch.empty(C, C, k)))
            self.conv_b.append(torch.nn.Parameter(torch.empty(C)))
            self.mixin_w.append(torch.nn.Parameter(torch.empty(C, 1, 1)))
            self.l1_w.append(torch.nn.Parameter(torch.empty(C, C, 1)))
            self.l1_b.append(torch.nn.Parameter(torch.empty(C)))
        self.head_w = torch.nn.Parameter(torch.empty(1, C, HEAD_KERNEL))
        self.head_b = torch.nn.Parameter(torch.empty(1))
        self.head_scale = torch.nn.Parameter(torch.empty(()))
        self.reset_parameters()

    def reset_parameters(self):
        C = CHANNELS
        with torch.no_grad():
            self.rechannel.normal_(0, 1.0)
            for k, cw, cb, mw, lw, lb in zip(KERNEL_SIZES, self.conv_w, self.conv_b,
                                             self.mixin_w, self.l1_w, self.l1_b):
                cw.normal_(0, 1.0 / np.sqrt(C * k))
                cb.uniform_(-0.1, 0.1)
                mw.normal_(0, 1.0)
                lw.normal_(0, 0.5 / np.sqrt(C))
                lb.zero_()
            self.head_w.normal_(0, 1.0 / np.sqrt(C * HEAD_KERNEL))
            self.head_b.zero_()
            self.head_scale.fill_(0.1)

    def forward(self, x):
        """x: (batch, 1, T) with HISTORY samples of lead-in; returns
        (batch, 1, T - HISTORY)."""
        h = F.conv1d(x, self.rechannel)
        heads = []
        for i, (k, d) in enumerate(zip(KERNEL_SIZES, DILATIONS)):
            z = F.conv1d(h, self.conv_w[i], self.conv_b[i], dilation=d)
            n = z.shape[-1]
            z = z + F.conv1d(x[..., -n:], self.mixin_w[i])
            a = F.leaky_relu(z, SLOPE)
            heads.append(a)
            h = h[..., -n:] + F.conv1d(a, self.l1_w[i], self.l1_b[i])
        n = heads[-1].shape[-1]
        head_sum = heads[0][..., -n:]
        for a in heads[1:]:
            head_sum = head_sum + a[..., -n:]
        return self.head_scale * F.conv1d(head_sum, self.head_w, self.head_b)

    # ------------------------------------------------------------ model file

    def flat_weights(self):
        parts = [self.rechannel]
        for i in range(len(KERNEL_SIZES)):
            parts += [self.conv_w[i], self.conv_b[i], self.mixin_w[i], self.l1_w[i], self.l1_b[i]]
        parts += [self.head_w, self.head_b, self.head_scale]
        w = torch.cat([p.detach().reshape(-1) for p in parts]).float().numpy()
        assert w.size == NUM_WEIGHTS
        return w

    def load_flat(self, w):
        w = torch.as_tensor(np.asarray(w, dtype=np.float32))
        assert w.numel() == NUM_WEIGHTS
        pos = 0
        params = [self.rechannel]
        for i in range(len(KERNEL_SIZES)):
            params += [self.conv_w[i], self.conv_b[i], self.mixin_w[i], self.l1_w[i], self.l1_b[i]]
        params += [self.head_w, self.head_b, self.head_scale]
        with torch.no_grad():
            for p in params:
                n = p.numel()
                p.copy_(w[pos : pos + n].reshape(p.shape))
                pos += n
        assert pos == NUM_WEIGHTS


def film_off():
    return {"active": False, "shift": True, "groups": 1}


def model_config(head_scale_text):
    layer = {
        "input_size": 1,
        "condition_size": 1,
        "channels": CHANNELS,
        "bottleneck": CHANNELS,
        "head": {"out_channels": 1, "kernel_size": HEAD_KERNEL, "bias": True},
        "kernel_sizes": KERNEL_SIZES,
        "dilations": DILATIONS,
        "activation": [{"type": "LeakyReLU", "negative_slope": SLOPE}] * len(DILATIONS),
        "gating_mode": ["none"] * len(DILATIONS),
        "secondary_activation": [None] * len(DILATIONS),
        "layer1x1": {"active": True, "groups": 1},
        "head1x1": {"active": False, "out_channels": 1, "groups": 1},
    }
    for hook in ("conv_pre_film", "conv_post_film", "input_mixin_pre_film",
                 "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                 "layer1x1_post_film", "head1x1_post_film"):
        layer[hook] = film_off()
    return {"layers": [layer], "head": None, "head_scale": _Raw(head_scale_text)}


class _Raw(str):
    """A number already written as its shortest float32 text."""


def _float_text(v):
    # Shortest decimal that reads back as the same float32: the runtime
    # parses it as a double and rounds to float, landing on this value.
    t = repr(np.float32(v))
    t = t.replace("np.float32(", "").rstrip(")")
    return t if any(c in t for c in ".en") else t + ".0"


def _dump(obj, indent=0):
    pad = "  " * indent
    if isinstance(obj, _Raw):
        return str(obj)
    if isinstance(obj, dict):
        if not obj:
            return "{}"
        items = [f'{pad}  {json.dumps(k)}: {_dump(v, indent + 1)}' for k, v in obj.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(obj, list):
        if all(not isinstance(v, (dict, list)) for v in obj):
            return "[" + ", ".join(_dump(v, indent) for v in obj) + "]"
        return "[\n" + ",\n".join(pad + "  " + _dump(v, indent + 1) for v in obj) + "\n" + pad + "]"
    return json.dumps(obj)


def model_file_text(weights, metadata):
    texts = [_float_text(v) for v in weights]
    doc = {
        "version": "0.7.0",
        "architecture": "WaveNet",
        "config": model_config(texts[-1]),
        "metadata": metadata,
        "weights": [_Raw(t) for t in texts],
        "sample_rate": 48000,
    }
    return _dump(doc) + "\n"


def load_model_file(path):
    with open(path) as f:
        doc = json.load(f)
    net = ProfileNet()
    net.load_flat(doc["weights"])
    return net, doc


def run(net, x, dtype=torch.float32):
    """Whole-signal inference from silence, as the runtime does after its
    pre-warm on silence: the lead-in is zeros."""
    x = np.concatenate([np.zeros(HISTORY), np.asarray(x, dtype=np.float64)])
    net = net.to(dtype)
    with torch.no_grad():
        y = net(torch.as_tensor(x, dtype=dtype).reshape(1, 1, -1))
    net.float()
    return y.reshape(-1).double().numpy()
