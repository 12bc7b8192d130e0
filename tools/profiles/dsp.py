"""Small, documented DSP building blocks for the reference drive circuits.

Everything runs in float64 at 48 kHz. Linear stages are first- and
second-order IIR sections (bilinear transform, RBJ cookbook forms) so their
impulse responses die out within a few milliseconds: the tiny network that
learns a circuit sees ~6300 samples of history, and every time constant here
stays far below that.
"""

import numpy as np
from scipy import signal

FS = 48000


# ---------------------------------------------------------------- linear stages


class Filter:
    """One IIR section: b/a coefficients plus a name for the report."""

    def __init__(self, b, a, label):
        self.b = np.asarray(b, dtype=np.float64)
        self.a = np.asarray(a, dtype=np.float64)
        self.label = label

    def __call__(self, x):
        return signal.lfilter(self.b, self.a, x)


def _bilinear1(b_s, a_s):
    b, a = signal.bilinear(b_s, a_s, FS)
    return b / a[0], a / a[0]


def highpass1(fc):
    w = 2 * np.pi * fc
    b, a = _bilinear1([1.0, 0.0], [1.0, w])
    return Filter(b, a, f"HP1 {fc:g} Hz")


def lowpass1(fc):
    w = 2 * np.pi * fc
    b, a = _bilinear1([0.0, w], [1.0, w])
    return Filter(b, a, f"LP1 {fc:g} Hz")


def _rbj(kind, fc, q=0.7071, gain_db=0.0):
    A = 10 ** (gain_db / 40)
    w0 = 2 * np.pi * fc / FS
    cw, sw = np.cos(w0), np.sin(w0)
    alpha = sw / (2 * q)
    if kind == "lp":
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "hp":
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
        a = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "peak":
        b = [1 + alpha * A, -2 * cw, 1 - alpha * A]
        a = [1 + alpha / A, -2 * cw, 1 - alpha / A]
    elif kind == "lowshelf":
        sa = 2 * np.sqrt(A) * alpha
        b = [A * ((A + 1) - (A - 1) * cw + sa), 2 * A * ((A - 1) - (A + 1) * cw),
             A * ((A + 1) - (A - 1) * cw - sa)]
        a = [(A + 1) + (A - 1) * cw + sa, -2 * ((A - 1) + (A + 1) * cw),
             (A + 1) + (A - 1) * cw - sa]
    elif kind == "highshelf":
        sa = 2 * np.sqrt(A) * alpha
        b = [A * ((A + 1) + (A - 1) * cw + sa), -2 * A * ((A - 1) + (A + 1) * cw),
             A * ((A + 1) + (A - 1) * cw - sa)]
        a = [(A + 1) - (A - 1) * cw + sa, 2 * ((A - 1) - (A + 1) * cw),
             (A + 1) - (A - 1) * cw - sa]
    else:
        raise ValueError(kind)
    b, a = np.array(b), np.array(a)
    return b / a[0], a / a[0]


def lowpass2(fc, q=0.7071):
    return Filter(*_rbj("lp", fc, q), f"LP2 {fc:g} Hz Q{q:g}")


def highpass2(fc, q=0.7071):
    return Filter(*_rbj("hp", fc, q), f"HP2 {fc:g} Hz Q{q:g}")


def peak(fc, gain_db, q=0.7):
    return Filter(*_rbj("peak", fc, q, gain_db), f"peak {fc:g} Hz {gain_db:+g} dB Q{q:g}")


def lowshelf(fc, gain_db):
    return Filter(*_rbj("lowshelf", fc, 0.7071, gain_db), f"low shelf {fc:g} Hz {gain_db:+g} dB")


def highshelf(fc, gain_db):
    return Filter(*_rbj("highshelf", fc, 0.7071, gain_db), f"high shelf {fc:g} Hz {gain_db:+g} dB")


def chain(filters, x):
    for f in filters:
        x = f(x)
    return x


# --------------------------------------------------------------- clipping stages
# Each maps the driven signal u to an output that saturates near +-1 (the
# asymmetric ones at a different level on each side). All pass through 0 with
# slope 1, so "drive" alone decides how early a circuit breaks up.


def clip_tanh(u):
    """Soft, tube-like saturation (odd harmonics, gentle knee)."""
    return np.tanh(u)


def clip_diode(u, knee=2.5):
    """Symmetric silicon-diode pair: harder knee than tanh."""
    return u / (1 + np.abs(u) ** knee) ** (1 / knee)


def clip_asym_diode(u, neg=1.6, knee=2.5):
    """One diode one way, two the other: negative half clips later."""
    pos = clip_diode(u, knee)
    negside = neg * clip_diode(u / neg, knee)
    return np.where(u >= 0, pos, negside)


def clip_tube(u, bias=0.35):
    """Biased tanh: asymmetric soft clipping rich in even harmonics."""
    return (np.tanh(u + bias) - np.tanh(bias)) * np.cosh(bias) ** 2


def clip_hard(u, knee=8.0):
    """Op-amp-rail / fuzz hard clipping with a very short knee."""
    return u / (1 + np.abs(u) ** knee) ** (1 / knee)


def clip_fuzz(u, neg=0.55, knee=6.0):
    """Asymmetric hard clip of a starved transistor fuzz."""
    pos = clip_hard(u, knee)
    negside = neg * clip_hard(u / neg, knee)
    return np.where(u >= 0, pos, negside)


CLIPPERS = {
    "tanh": clip_tanh,
    "diode": clip_diode,
    "asym_diode": clip_asym_diode,
    "tube": clip_tube,
    "hard": clip_hard,
    "fuzz": clip_fuzz,
}


def clipper(kind, **kw):
    fn = CLIPPERS[kind]
    return lambda u: fn(u, **kw)
