"""Hard full-scale inputs: the worst output peak of a profile beyond the probe.

The full-scale probe (`audio.full_scale_probe`) is what the output trim holds
under -1 dBFS: guitar playing, sines and a sweep. A square wave or white noise
at 0 dBFS carries far more energy at the top of its swing, and a model that
learned its circuit's rails on guitar and sines can overshoot them there. This
module measures how far, on a fixed set that the C++ runtime test replays
(`tests/model_runtime/profiles_test.cpp` reads it from `results/hard_inputs.json`):

- digital square waves (+1 for the first half of each period, -1 for the
  second, starting at phase 0), 0.16 s each, at SQUARE_POINTS log-spaced
  frequencies from 40 Hz to 2 kHz;
- one second of uniform white noise from a 32-bit linear congruential
  generator (so C++ can draw the same samples), scaled to a peak of exactly 1;
- each in both polarities, each played alone from the pre-warmed (silent)
  state, as the plug-in starts.

The peak as a function of square-wave frequency is rough (the step responses
of the edges within the model's 132 ms of memory add up differently for every
frequency), so the grid is dense: 1/102 octave. Doubling it moved no
profile's maximum by more than 0.05 dB (measured in the C++ runtime).
"""

import numpy as np
import torch

import model
from dsp import FS

SQUARE_LOW_HZ = 40.0
SQUARE_HIGH_HZ = 2000.0
SQUARE_POINTS = 577
# Longer than the model's memory (6347 samples) plus a period at 40 Hz, so
# both the onset and the settled response are in every square.
SQUARE_SECONDS = 0.16
NOISE_SECONDS = 1.0
NOISE_SEED = 1
POLARITIES = (1, -1)
BATCH = 16


def square_frequencies():
    return np.geomspace(SQUARE_LOW_HZ, SQUARE_HIGH_HZ, SQUARE_POINTS)


def square(hz, n):
    # Same arithmetic, in the same order, as the C++ test, so both sides see
    # identical edges.
    phase = np.mod(np.arange(n) * hz / FS, 1.0)
    return np.where(phase < 0.5, 1.0, -1.0)


def white_noise(seed, n):
    state = seed
    x = np.empty(n)
    for i in range(n):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        x[i] = state / 2147483648.0 - 1.0
    return x / np.max(np.abs(x))


def _peaks(net, signals):
    """Output peak of each signal, each run alone from silence."""
    peaks = []
    for start in range(0, len(signals), BATCH):
        chunk = np.stack(signals[start : start + BATCH])
        x = np.concatenate([np.zeros((len(chunk), model.HISTORY)), chunk], axis=1)
        with torch.no_grad():
            y = net(torch.as_tensor(x, dtype=torch.float32).unsqueeze(1))
        peaks += np.max(np.abs(y.squeeze(1).numpy()), axis=1).tolist()
    return peaks


def measure(net):
    """Worst output peak (dBFS) over the set, the input that reaches it, and
    the worst over every other square frequency (the grid's convergence)."""
    n = int(round(SQUARE_SECONDS * FS))
    hz = square_frequencies()
    cases = [("square", float(f), p) for f in hz for p in POLARITIES]
    signals = [p * square(f, n) for _, f, p in cases]
    noise = white_noise(NOISE_SEED, int(round(NOISE_SECONDS * FS)))
    cases += [("noise", 0.0, p) for p in POLARITIES]
    signals += [p * noise for p in POLARITIES]
    peaks = np.array(_peaks(net, signals[: -len(POLARITIES)]) +
                     [np.max(np.abs(model.run(net, s))) for s in signals[-len(POLARITIES) :]])
    worst = int(np.argmax(peaks))
    kind, f, polarity = cases[worst]
    coarse = [pk for (k, f_, _), pk in zip(cases, peaks)
              if k == "noise" or np.searchsorted(hz, f_) % 2 == 0]
    return {
        "peak_dbfs": float(20 * np.log10(peaks[worst])),
        "worst_input": {"kind": kind, "hz": f, "polarity": polarity},
        "square_peak_dbfs": float(20 * np.log10(np.max(peaks[: -len(POLARITIES)]))),
        "noise_peak_dbfs": float(20 * np.log10(np.max(peaks[-len(POLARITIES) :]))),
        "half_grid_peak_dbfs": float(20 * np.log10(np.max(coarse))),
    }


def circuit_peak_dbfs(circuit, worst_input):
    """The reference circuit's output peak for one input of the set."""
    if worst_input["kind"] == "noise":
        x = white_noise(NOISE_SEED, int(round(NOISE_SECONDS * FS)))
    else:
        x = square(worst_input["hz"], int(round(SQUARE_SECONDS * FS)))
    x = np.concatenate([np.zeros(model.HISTORY), worst_input["polarity"] * x])
    return float(20 * np.log10(np.max(np.abs(circuit.process(x)))))


def definition():
    """The set as the C++ test rebuilds it."""
    return {
        "square_hz": [float(f) for f in square_frequencies()],
        "square_seconds": SQUARE_SECONDS,
        "noise_seconds": NOISE_SECONDS,
        "noise_seed": NOISE_SEED,
        "polarities": list(POLARITIES),
        "sample_rate": FS,
    }
