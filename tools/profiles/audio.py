"""Synthetic guitar-like audio for training and testing the profiles.

Nothing is downloaded: notes are Karplus-Strong plucked strings (noise burst
into a damped delay loop) through a pickup-like resonance, played as single
notes and strummed chords across the guitar range at many dynamics, plus
palm-muted bursts, sine sweeps and silence. Train, test and reference
material use different seeds, so the held-out numbers are honest.
"""

import numpy as np
from scipy import signal

from dsp import FS, highpass1, lowpass2, peak

# Open strings of a guitar in standard tuning (MIDI), E2 .. E4, and the
# frets we pick from: covers ~82 Hz to ~1.3 kHz fundamentals.
OPEN_STRINGS = [40, 45, 50, 55, 59, 64]
CHORD_SHAPES = [
    [0, 7, 12, 16, 19, 24],  # major, root on low E
    [0, 7, 12, 15, 19, 24],  # minor
    [0, 7, 12],  # power chord
    [0, 7, 12, 19],  # power chord with octave fifth
    [0, 4, 7, 11, 14],  # major 9-ish, open voicing
    [0, 5, 10, 15, 19],  # quartal
]


def midi_hz(m):
    return 440.0 * 2 ** ((m - 69) / 12)


def _pickup(x):
    # Magnetic pickup: resonance near 3.5 kHz, steep roll-off above it,
    # and the cable/amp input removing DC.
    for f in (peak(3500, 4.0, 1.8), lowpass2(6000, 0.7), highpass1(30)):
        x = f(x)
    return x


def pluck(rng, f0, dur, brightness=0.7, muted=False, n=None):
    """One plucked string: `dur` seconds (or n samples) at FS, peak ~1."""
    n = int(dur * FS) if n is None else n
    period = FS / f0
    N = max(2, int(round(period - 0.5)))
    # Excitation: one period of noise, lowpassed more for soft picking,
    # and combed by the pick position.
    burst = rng.uniform(-1, 1, N)
    pole = np.clip(1 - brightness, 0.02, 0.95)
    burst = signal.lfilter([1 - pole], [1, -pole], burst)
    pick_pos = int(N * rng.uniform(0.1, 0.3))
    burst[pick_pos:] -= burst[: N - pick_pos]
    x = np.zeros(n)
    x[: min(N, n)] = burst[: min(N, n)]
    # Loop: y[n] = x[n] + rho * lowpass(y[n-N]); decay time in seconds.
    t60 = rng.uniform(0.12, 0.3) if muted else rng.uniform(1.0, 4.0) * (220 / f0) ** 0.4
    rho = 10 ** (-3 / (f0 * t60))
    if muted:
        taps = np.array([0.3, 0.4, 0.3])
    else:
        taps = np.array([0.5, 0.5])
    a = np.zeros(N + len(taps))
    a[0] = 1
    a[N : N + len(taps)] = -rho * taps
    y = signal.lfilter([1.0], a, x)
    env = np.ones(n)
    release = int(0.02 * FS)
    env[-release:] = np.linspace(1, 0, release)
    y *= env
    return y / (np.max(np.abs(y)) + 1e-12)


def _note_event(rng):
    string = rng.integers(0, 6)
    fret = rng.integers(0, 15)
    f0 = midi_hz(OPEN_STRINGS[string] + fret)
    dur = rng.uniform(0.4, 2.5)
    return pluck(rng, f0, dur, brightness=rng.uniform(0.3, 0.95))


def _chord_event(rng):
    root = 40 + rng.integers(0, 12)
    shape = CHORD_SHAPES[rng.integers(0, len(CHORD_SHAPES))]
    dur = rng.uniform(0.8, 3.0)
    n = int(dur * FS)
    out = np.zeros(n)
    strum = rng.uniform(0.004, 0.03) * FS * (1 if rng.random() < 0.7 else -1)
    bright = rng.uniform(0.3, 0.95)
    for i, interval in enumerate(shape):
        off = int(abs(strum) * (i if strum > 0 else len(shape) - 1 - i))
        if off >= n:
            continue
        note = pluck(rng, midi_hz(root + interval), 0, bright, n=n - off)
        out[off:] += note * rng.uniform(0.6, 1.0)
    return out


def _palm_mute_event(rng):
    root = 40 + rng.integers(0, 10)
    count = rng.integers(4, 12)
    step = rng.uniform(0.08, 0.2)
    n = int((count * step + 0.3) * FS)
    out = np.zeros(n)
    power = rng.random() < 0.5
    for k in range(count):
        off = int(k * step * FS)
        seg = pluck(rng, midi_hz(root), 0.3, rng.uniform(0.3, 0.8), muted=True)
        if power:
            seg = seg + 0.8 * pluck(rng, midi_hz(root + 7), 0.3, 0.6, muted=True)
        seg *= rng.uniform(0.6, 1.0)
        out[off : off + len(seg)] += seg[: n - off]
    return out


def _sweep_event(rng):
    return sweep(*_sweep_parameters(rng))


def _sweep_parameters(rng):
    """Seconds, start and end frequency of a random sweep."""
    dur = rng.uniform(0.5, 1.5)
    f1, f2 = 40.0, rng.uniform(3000, 12000)
    if rng.random() < 0.5:
        f1, f2 = f2, f1
    return dur, f1, f2


def sweep(dur, f1, f2):
    """Exponential sine sweep with 10 ms fades."""
    t = np.arange(int(dur * FS)) / FS
    k = np.log(f2 / f1) / dur
    phase = 2 * np.pi * f1 * (np.exp(k * t) - 1) / k
    fade = np.minimum(1, np.minimum(t, dur - t) / 0.01)
    return np.sin(phase) * fade


def _sine_event(rng):
    dur = rng.uniform(0.2, 0.8)
    t = np.arange(int(dur * FS)) / FS
    f = np.exp(rng.uniform(np.log(60), np.log(6000)))
    fade = np.minimum(1, np.minimum(t, dur - t) / 0.005)
    return np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)) * fade


def _level_db(rng, levels=None):
    if levels is not None:
        return rng.uniform(*levels)
    # Most playing sits between -30 and -3 dBFS peak; some very quiet and
    # some full-scale material keeps the model sane at the extremes.
    r = rng.random()
    if r < 0.1:
        return rng.uniform(-50, -30)
    if r < 0.7:
        return rng.uniform(-30, -6)
    return rng.uniform(-6, 0)


def phrase(seed, seconds, kinds=("note", "chord", "mute", "sweep", "sine", "silence"), levels=None):
    """A stream of overlapping events, each scaled to its own peak level."""
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    out = np.zeros(n + 4 * FS)
    pos = 0
    weights = {"note": 0.36, "chord": 0.26, "mute": 0.14, "sweep": 0.08, "sine": 0.08,
               "silence": 0.08}
    names = [k for k in kinds]
    p = np.array([weights[k] for k in names])
    p /= p.sum()
    while pos < n:
        kind = names[rng.choice(len(names), p=p)]
        if kind == "silence":
            pos += int(rng.uniform(0.2, 0.8) * FS)
            continue
        ev = {"note": _note_event, "chord": _chord_event, "mute": _palm_mute_event,
              "sweep": _sweep_event, "sine": _sine_event}[kind](rng)
        ev = ev / (np.max(np.abs(ev)) + 1e-12) * 10 ** (_level_db(rng, levels) / 20)
        ev = _pickup(ev) if kind not in ("sweep", "sine") else ev
        end = min(len(out), pos + len(ev))
        out[pos:end] += ev[: end - pos]
        # Next event starts while this one may still ring.
        pos += int(len(ev) * rng.uniform(0.35, 1.0))
    out = out[:n]
    # Overlaps may add up past full scale: rescale locally, never clip.
    block = FS
    for s in range(0, n, block):
        pk = np.max(np.abs(out[s : s + block]))
        if pk > 0.999:
            out[s : s + block] *= 0.999 / pk
    return out.astype(np.float64)


def reference_phrase():
    """Fixed playing (notes and chords, no silence) that defines loudness."""
    x = phrase(seed=777, seconds=12, kinds=("note", "chord", "mute"), levels=(-12, -6))
    return x * (10 ** (REFERENCE_PEAK_DB / 20) / np.max(np.abs(x)))


# Evenly played notes, chords and palm mutes whose loudest peak is scaled to
# this level (dBFS): a typical hot single-coil DI.
REFERENCE_PEAK_DB = -6.0


def full_scale_probe():
    """Inputs up to 0 dBFS peak used to bound each profile's output peak."""
    parts = []
    ref = phrase(seed=4242, seconds=8, kinds=("note", "chord", "mute"))
    parts.append(ref / np.max(np.abs(ref)))
    t = np.arange(int(PROBE_SINE_SECONDS * FS)) / FS
    for f in PROBE_SINE_HZ:
        parts.append(np.sin(2 * np.pi * f * t))
    parts.append(sweep(*probe_sweep()))
    return np.concatenate(parts)


PROBE_SINE_HZ = (82.4, 110, 220, 440, 1000, 2500, 5000)
PROBE_SINE_SECONDS = 0.25


def probe_sweep():
    """Seconds, start and end frequency of the probe's sweep."""
    return _sweep_parameters(np.random.default_rng(5))


def fixture_input(n=4096):
    """The fixed input of the runtime cross-check: a plucked chord at ~-10 dBFS
    peak; deterministic and independent of the training data."""
    rng = np.random.default_rng(20261212)
    x = _chord_event(rng)
    x = _pickup(x / np.max(np.abs(x)) * 0.3)
    return x[:n]
