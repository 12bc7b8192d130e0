#!/usr/bin/python3
"""Write docs/profiles.md and docs/profiles.png from the trained profiles.

    /usr/bin/python3 tools/profiles/report.py

Everything shown is computed from the exported model files (what the plug-in
plays), with the reference circuit drawn for comparison in the level curves.
"""

import json
import os
import sys
import textwrap

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import audio  # noqa: E402
import circuits  # noqa: E402
import hard_inputs  # noqa: E402
import model  # noqa: E402
import train  # noqa: E402
from dsp import FS  # noqa: E402

SINE_HZ = 220.0
SPECTRUM_LEVEL_DB = -12.0
HARMONICS = 12
LEVELS_DB = np.arange(-60, 1, 3.0)
# A profile further than this below the loudest is heard as a level jump.
QUIET_DB = 1.0
# The output peak the trim holds for the full-scale probe.
CEILING_DBFS = train.PEAK_LIMIT_DB


def sine(level_db, seconds=0.5):
    t = np.arange(int(seconds * FS)) / FS
    return 10 ** (level_db / 20) * np.sin(2 * np.pi * SINE_HZ * t)


def harmonics(y):
    """Levels of harmonics 1..HARMONICS in dB relative to the fundamental,
    from the last 0.25 s (a whole number of periods, so no leakage)."""
    n = int(0.25 * FS)
    seg = y[-n:]
    spec = np.abs(np.fft.rfft(seg)) / n
    bins = [int(round(k * SINE_HZ * n / FS)) for k in range(1, HARMONICS + 1)]
    mags = np.array([spec[b] for b in bins])
    return 20 * np.log10(mags / mags[0] + 1e-9)


def rms_db(y):
    y = y[len(y) // 2 :]
    return 20 * np.log10(np.sqrt(np.mean((y - np.mean(y)) ** 2)) + 1e-12)


def level_curve(fn):
    return np.array([rms_db(fn(sine(l, 0.2))) for l in LEVELS_DB])


def closest_pairs(outputs):
    """Smallest level-matched ESR between any two profiles' outputs."""
    names = list(outputs)
    pairs = []
    for i, a in enumerate(names):
        for b in names[i + 1 :]:
            ya, yb = outputs[a], outputs[b]
            g = np.dot(ya, yb) / np.dot(ya, ya)
            pairs.append((float(np.sum((g * ya - yb) ** 2) / np.sum(yb**2)), a, b))
    return sorted(pairs)


def main():
    torch.set_num_threads(1)
    names = circuits.PROFILE_NAMES
    results = {}
    for n in names:
        with open(os.path.join(HERE, "results", f"{n}.json")) as f:
            results[n] = json.load(f)
    nets = {n: model.load_model_file(os.path.join(ROOT, "resources", f"{n}.json"))[0]
            for n in names}
    circs = {c.name: c for c in circuits.all_circuits()}
    for n in names:
        # The shipped level (after peak and loudness trims) of each circuit.
        circs[n].level = results[n]["level"]
    ref = audio.reference_phrase()

    fig, axes = plt.subplots(10, 4, figsize=(16, 30))
    outputs = {}
    for idx, n in enumerate(names):
        net, circ = nets[n], circs[n]
        ax_h = axes[idx // 2, 2 * (idx % 2)]
        ax_l = axes[idx // 2, 2 * (idx % 2) + 1]
        h = harmonics(model.run(net, sine(SPECTRUM_LEVEL_DB)))
        ax_h.bar(np.arange(1, HARMONICS + 1), h + 80, bottom=-80, color="tab:orange")
        ax_h.set_ylim(-80, 5)
        ax_h.set_xticks(range(1, HARMONICS + 1))
        ax_h.set_title(f"{n}: harmonics, 220 Hz at {SPECTRUM_LEVEL_DB:g} dBFS", fontsize=9)
        ax_h.set_ylabel("dB re fundamental", fontsize=8)
        ax_h.tick_params(labelsize=7)
        ax_l.plot(LEVELS_DB, level_curve(lambda x: model.run(net, x)), label="model")
        ax_l.plot(LEVELS_DB, level_curve(circ.process), "--", color="gray", label="circuit")
        ax_l.plot(LEVELS_DB, LEVELS_DB - 3.01, ":", color="lightgray", label="unity")
        ax_l.set_xlim(-60, 0)
        ax_l.set_ylim(-70, 0)
        ax_l.set_title(f"{n}: output RMS vs input peak (220 Hz)", fontsize=9)
        ax_l.set_xlabel("input peak (dBFS)", fontsize=8)
        ax_l.set_ylabel("output RMS (dBFS)", fontsize=8)
        ax_l.tick_params(labelsize=7)
        ax_l.grid(alpha=0.3)
        if idx == 0:
            ax_l.legend(fontsize=7)
        outputs[n] = model.run(net, ref)
    fig.tight_layout()
    fig.savefig(os.path.join(ROOT, "docs", "profiles.png"), dpi=70)

    pairs = closest_pairs(outputs)
    hard = {n: hard_inputs.measure(nets[n]) for n in names}
    for n in names:
        worst_input = hard[n]["worst_input"]
        hard[n]["circuit_peak_dbfs"] = hard_inputs.circuit_peak_dbfs(circs[n], worst_input)
    write_hard_inputs(hard)
    write_markdown(names, results, pairs, hard)


def write_hard_inputs(hard):
    """The hard-input peaks and the set they were measured on, for the C++
    runtime test to replay and hold the documented figures to."""
    seconds, f1, f2 = audio.probe_sweep()
    doc = {
        "ceiling_dbfs": CEILING_DBFS,
        "inputs": hard_inputs.definition(),
        "probe_tones": {"sine_hz": list(audio.PROBE_SINE_HZ),
                        "sine_seconds": audio.PROBE_SINE_SECONDS,
                        "sweep": {"seconds": seconds, "from_hz": f1, "to_hz": f2}},
        "profiles": hard,
    }
    with open(os.path.join(HERE, "results", "hard_inputs.json"), "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


def levels_paragraph(names, hard):
    over = sorted((n for n in names if hard[n]["peak_dbfs"] > CEILING_DBFS),
                  key=lambda n: -hard[n]["peak_dbfs"])
    clipping = [n for n in over if hard[n]["peak_dbfs"] > 0.0]
    grid_moves = max(hard[n]["peak_dbfs"] - hard[n]["half_grid_peak_dbfs"] for n in names)
    circuit_peaks = [hard[n]["circuit_peak_dbfs"] for n in names]
    f = hard_inputs
    _, sweep_from, sweep_to = audio.probe_sweep()
    octave_fraction = round((f.SQUARE_POINTS - 1) / np.log2(f.SQUARE_HIGH_HZ / f.SQUARE_LOW_HZ))
    text = (
        "Levels: every profile is shipped at a loudness of at most -22 dB, and the "
        "full-scale probe (an 8 s guitar phrase normalised to 0 dBFS peak, sines at "
        f"{', '.join(f'{hz:g}' for hz in audio.PROBE_SINE_HZ)} Hz at 0 dBFS and a 0 dBFS "
        f"sweep from {sweep_from:.0f} Hz to {sweep_to / 1000:.0f} kHz) drives none of them "
        f"past {CEILING_DBFS:g} dBFS. The ceiling is held for those inputs, not for every "
        "input: harder inputs at the same 0 dBFS peak carry more energy at the top of "
        "their swing, and the models overshoot their circuits on them (on the input that "
        "drives each model highest, its circuit peaks at "
        f"{min(circuit_peaks):.1f} to {max(circuit_peaks):.1f} dBFS). {len(over)} of the "
        f"{len(names)} profiles pass {CEILING_DBFS:g} dBFS on square waves or white noise ("
        + ", ".join(f"{n} {hard[n]['peak_dbfs']:+.1f}" for n in over)
        + f" dBFS), {len(clipping)} of them past 0 dBFS; the others stay under the ceiling "
        f"(hard peak column). The square waves are {f.SQUARE_POINTS} frequencies "
        f"1/{octave_fraction} octave apart, each {f.SQUARE_SECONDS * 1000:g} ms long and "
        "played from silence (halving the grid would lower no profile's maximum by more "
        f"than {grid_moves:.2f} dB). The clean voices meet the probe's peak ceiling before "
        "they reach -22 dB, so they sit up to a few tenths of a dB lower: their output "
        "scale was trimmed to hold the ceiling, or raised into headroom the circuit's "
        "calibration left unused (see the training column below)."
    )
    return textwrap.wrap(text, width=84, break_long_words=False, break_on_hyphens=False)


def write_markdown(names, results, pairs, hard):
    lines = [
        "# Built-in profiles",
        "",
        "Each of the twenty profiles is a small WaveNet (one layer array of 23 layers,",
        "3 channels, LeakyReLU, head kernel 16, 1871 weights) trained on synthetic",
        "guitar audio to imitate one reference drive circuit (`tools/profiles/circuits.py`).",
        "Retraining: see `tools/profiles/README.md`.",
        "",
        "Columns: drive = total gain into the clipping stage(s) of the circuit;",
        "loudness = the model file's `metadata.loudness` (RMS dBFS of the model's output",
        "for the reference phrase, 20 Hz high-passed); peak = highest output peak of the",
        "model for the full-scale probe (guitar phrase, sines and a sweep at 0 dBFS);",
        "hard peak = highest output peak of the model for harder inputs at 0 dBFS peak:",
        "square waves from 40 Hz to 2 kHz and white noise, in both polarities",
        "(`tools/profiles/hard_inputs.py`);",
        "ESR = error-to-signal ratio of the exported model against its circuit on a",
        "held-out 30 s test phrase (plain, and after 0.85 pre-emphasis).",
        "",
    ] + levels_paragraph(names, hard) + [
        "",
        "| profile | character | drive (dB) | loudness (dB) | peak (dBFS) | hard peak (dBFS) "
        "| ESR | ESR pre-emph. |",
        "|---|---|---:|---:|---:|---:|---:|---:|",
    ]
    for n in names:
        r = results[n]
        lines.append(f"| {n} | {r['description']} | {r['drive_db']:.0f} | {r['loudness_db']:.1f} | "
                     f"{r['peak_dbfs_full_scale_input']:.1f} | {hard[n]['peak_dbfs']:+.1f} | "
                     f"{r['test_esr']:.4f} | {r['test_esr_pre_emphasis']:.4f} |")
    worst = max(names, key=lambda n: results[n]["test_esr"])
    louds = [results[n]["loudness_db"] for n in names]
    lines += [
        "",
        f"Worst held-out ESR: {worst} {results[worst]['test_esr']:.4f}. Loudness spans "
        f"{min(louds):.1f} to {max(louds):.1f} dB (a spread of "
        f"{max(louds) - min(louds):.2f} dB).",
        "",
    ]
    quiet = [n for n in names if results[n]["loudness_db"] < max(louds) - QUIET_DB]
    if quiet:
        lines += [
            f"More than {QUIET_DB:g} dB below the loudest (a miss of the level-matching goal): " +
            ", ".join(f"{n} ({results[n]['loudness_db']:.1f} dB, output trimmed "
                      f"{results[n]['peak_trim_db']:.1f} dB)" for n in quiet) +
            ". Driven with steady sines at 0 dBFS, these models overshoot their circuits'"
            " rails, and the trim that holds the -1 dBFS ceiling costs loudness everywhere.",
            "",
        ]
    lines += [
        "Distinctness: the closest pairs of profiles by level-matched ESR between their",
        "outputs for the reference phrase (1.0 would be unrelated, 0 identical):",
        "",
    ]
    for e, a, b in pairs[:5]:
        lines.append(f"- {a} / {b}: {e:.3f}")
    lines += [
        "",
        "## Reference circuits",
        "",
        "| profile | signal path | training |",
        "|---|---|---|",
    ]
    for n in names:
        r = results[n]
        trim = r.get("peak_trim_db", 0.0)
        note = f"; model output trimmed {trim:.1f} dB to stay under -1 dBFS" if trim < 0 else ""
        lift = r.get("lift_db", 0.0)
        if lift > 0:
            note += f"; output raised +{lift:.1f} dB towards -22 dB, up to the peak ceiling"
        if r.get("overshoot_weight"):
            note += "; past-the-rails loss term"
        stage = (f"; +{r['finetune_steps']} full-scale steps" if r.get("finetune_steps") else "")
        lines.append(f"| {n} | {r['circuit']}; level x{r['level']:.3f} | {r['steps']}{stage}{note} |")
    lines += [
        "",
        "## Figure",
        "",
        "![Harmonics and level curves of every profile](profiles.png)",
        "",
        "Left of each pair: harmonic levels of the model's output for a 220 Hz sine at",
        "-12 dBFS, relative to the fundamental. Right: output RMS against input peak",
        "level for a 220 Hz sine, model (solid) and reference circuit (dashed).",
        "",
    ]
    with open(os.path.join(ROOT, "docs", "profiles.md"), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
