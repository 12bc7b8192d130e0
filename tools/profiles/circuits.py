"""The twenty reference drive circuits the profiles are trained to imitate.

Each circuit is the same small signal graph with its own settings:

    x --(pre filters)--> * drive --> clip --[(mid filters) * drive2 --> clip2]--+
    |                                                                          (+)--> (post filters) --> [rail] --> * level
    +------------------------------------------------------ * clean -----------+

"pre" shapes what hits the clipper (bass cut, mid hump, treble lift), "drive"
is the gain into the clipping stage in dB, "clean" is how much of the dry
input is summed back (screamer feedback path, transparent blend), "post" is
the tone / level filtering, "rail" an optional soft limit of the output
stage (a buffer's supply rails). Level is not a design value: `calibrate` picks it
so every profile plays the reference phrase at the same loudness without
passing -1.5 dBFS peak for any input up to 0 dBFS.
"""

from dataclasses import dataclass, field
from typing import Callable, List, Optional

import numpy as np

import audio
import dsp
from dsp import (highpass1, highpass2, highshelf, lowpass1, lowpass2, lowshelf, peak)

# Loudness every profile is normalised to (dBFS RMS of the output for the
# reference phrase). Clean voices that would exceed the peak ceiling at full
# scale input end up a little quieter.
TARGET_LOUDNESS_DB = -19.0
PEAK_CEILING = 10 ** (-1.5 / 20)


@dataclass
class Circuit:
    name: str
    description: str
    drive_db: float
    clip: str
    pre: List[dsp.Filter]
    post: List[dsp.Filter]
    clip_args: dict = field(default_factory=dict)
    clean: float = 0.0
    mid: List[dsp.Filter] = field(default_factory=list)
    drive2_db: Optional[float] = None
    clip2: str = "tanh"
    # Output stage's supply rails: a soft symmetric limit at +-rail (None: no
    # limit) with the diode knee `rail_knee`, after the post filters.
    rail: Optional[float] = None
    rail_knee: float = 4.0
    level: float = 1.0

    def process(self, x, level=None):
        x = np.asarray(x, dtype=np.float64)
        g = 10 ** (self.drive_db / 20)
        c = dsp.CLIPPERS[self.clip](g * dsp.chain(self.pre, x), **self.clip_args)
        if self.drive2_db is not None:
            g2 = 10 ** (self.drive2_db / 20)
            c = dsp.CLIPPERS[self.clip2](g2 * dsp.chain(self.mid, c))
        y = dsp.chain(self.post, c + self.clean * x)
        if self.rail is not None:
            y = self.rail * dsp.clip_diode(y / self.rail, knee=self.rail_knee)
        return (self.level if level is None else level) * y

    def summary(self):
        parts = [f.label for f in self.pre]
        parts.append(f"drive {self.drive_db:+g} dB -> {self.clip}")
        if self.drive2_db is not None:
            parts += [f.label for f in self.mid]
            parts.append(f"drive {self.drive2_db:+g} dB -> {self.clip2}")
        if self.clean:
            parts.append(f"+ {self.clean:g} x clean")
        parts += [f.label for f in self.post]
        if self.rail is not None:
            parts.append(f"output rails +-{self.rail:g} (knee {self.rail_knee:g})")
        return "; ".join(parts)


def loudness_db(y):
    """Loudness as used in the model files: RMS of the output in dBFS after
    a 20 Hz high-pass (so asymmetric clipping's DC does not count)."""
    y = highpass1(20)(np.asarray(y, dtype=np.float64))
    return 20 * np.log10(np.sqrt(np.mean(y**2)) + 1e-12)


def calibrate(circuit):
    """Set `level` for equal loudness, capped by the full-scale peak ceiling."""
    ref = audio.reference_phrase()
    probe = audio.full_scale_probe()
    raw_loud = loudness_db(circuit.process(ref, level=1.0))
    raw_peak = np.max(np.abs(circuit.process(probe, level=1.0)))
    level = min(10 ** ((TARGET_LOUDNESS_DB - raw_loud) / 20), PEAK_CEILING / raw_peak)
    circuit.level = float(level)
    return circuit


def _make():
    C = Circuit
    return [
        C("BOOST", "Clean boost: flat +10 dB with a hint of treble; only the hottest peaks touch the rails.",
          10, "diode", [highpass1(30), highshelf(3000, 2)], [lowpass1(15000)], {"knee": 4.0}),
        C("CLSSC", "Classic transparent overdrive: clean signal under lightly clipped, treble-lifted drive.",
          22, "diode", [highpass1(90), peak(1000, 4, 0.6)], [highshelf(2000, 3), lowpass1(9000)],
          {"knee": 2.0}, clean=0.7),
        C("DRIVE", "Classic asymmetric overdrive: mid-forward, warm, medium gain.",
          26, "asym_diode", [highpass1(150), peak(800, 6, 0.8)], [lowpass2(4500)]),
        C("DUEL", "Two cascaded soft stages: smooth, compressed crunch with a fat mid.",
          16, "tanh", [highpass1(100)], [lowpass1(5000)],
          mid=[peak(1200, 5, 0.7), lowpass1(6000)], drive2_db=12, clip2="tanh"),
        C("FATTY", "Fat fuzz: bass-heavy hard asymmetric clipping, scooped mids, dark top.",
          38, "fuzz", [lowshelf(200, 6), highpass1(40)], [peak(700, -8, 0.7), lowpass2(3000)]),
        C("FULL", "Full-range low-gain tube drive: flat and open, keeps the lows.",
          14, "tube", [highpass1(25)], [lowpass1(10000)], {"bias": 0.35}),
        C("GLASS", "Glassy treble booster: only the top is pushed into a bright, biased edge.",
          22, "tube", [highpass1(900), highshelf(3000, 3)], [lowpass1(12000)], {"bias": 0.2},
          clean=0.35),
        C("GNAR", "High-gain op-amp distortion: tight bass, hard clipping, aggressive upper mids.",
          46, "hard", [highpass1(250), peak(1500, 4, 0.8)], [lowpass2(3500, 0.8), peak(2000, 3, 1.0)]),
        C("GRAY", "Dark, smooth low-gain drive: highs rolled off before a soft tube knee.",
          18, "tanh", [lowpass1(2500), highpass1(60)], [lowpass1(3500)]),
        C("GREEN", "Green mid-hump screamer: 720 Hz bass cut into soft diodes, clean underneath, warm tone.",
          30, "diode", [highpass1(720), lowpass1(6000)], [lowpass1(2200)], clean=1.0),
        C("HAMRD", "Heavy two-stage metal distortion: tight, saturated, mid-focused.",
          30, "hard", [highpass2(200)], [lowpass2(5000), peak(2500, 3, 1.0)],
          mid=[peak(900, 6, 0.8), lowpass1(5000)], drive2_db=18, clip2="hard"),
        C("KENT", "Transparent boost-drive: strong clean blend, firm symmetric clipping, treble lift.",
          34, "diode", [highpass1(200), peak(1000, 5, 0.7)], [highshelf(2500, 4), lowpass1(8000)],
          {"knee": 4.0}, clean=0.9),
        # The biased tube stage swings 2.7 times as far on one side as on the
        # other; the output stage's rails round off that far swing, which
        # ordinary playing barely reaches, so a full-scale peak no longer sets
        # the level of the whole voice (and a model of it has room to
        # overshoot under the peak ceiling).
        C("LINE", "Line driver: tight clean buffer with a steep low cut, soft top and faint warmth.",
          12, "tube", [highpass2(300)], [lowpass1(8000)], {"bias": 0.5}, rail=1.2),
        C("LOVE", "Sweet mid-gain tube overdrive: mild bass cut, smooth presence.",
          24, "tube", [highpass1(120), peak(600, 3, 0.7)], [peak(2500, 3, 1.0), lowpass2(6000)],
          {"bias": 0.3}),
        C("MOD", "Modded screamer: more gain, fuller bass and harder clipping than GREEN.",
          38, "hard", [highpass1(350), peak(900, 3, 0.7), lowpass1(7000)], [lowpass1(3200)],
          {"knee": 5.0}, clean=0.5),
        C("PREC", "Precision preamp: tight low cut, upper-mid push, gentle compression on peaks.",
          10, "diode", [highpass2(150), peak(1800, 5, 0.9)], [lowpass1(11000)], {"knee": 3.0}),
        C("PUSH", "Amp pusher: moderate gain, strong 1 kHz push, rounded highs.",
          20, "tanh", [highpass1(300), peak(1000, 8, 0.6)], [lowpass2(5000)]),
        C("SCREM", "High-gain screamer: narrow mid hump, symmetric diodes, saturated.",
          44, "diode", [highpass1(700), peak(1100, 6, 1.2), lowpass1(5000)], [lowpass1(2800)],
          clean=0.3),
        C("SING", "Singing lead: very high gain soft clipping in two stages, compressed and dark.",
          40, "tanh", [highpass1(180), peak(700, 4, 0.7)], [lowpass2(3500), peak(1200, 3, 0.8)],
          mid=[lowpass1(4000)], drive2_db=6, clip2="tanh"),
        C("SPARK", "Sparkly treble fuzz: bright shelf into asymmetric fuzz, crisp and biting.",
          32, "fuzz", [highpass1(400), highshelf(2500, 8)], [lowpass2(7000)], {"neg": 0.7}),
    ]


PROFILE_NAMES = ["BOOST", "CLSSC", "DRIVE", "DUEL", "FATTY", "FULL", "GLASS", "GNAR", "GRAY",
                 "GREEN", "HAMRD", "KENT", "LINE", "LOVE", "MOD", "PREC", "PUSH", "SCREM",
                 "SING", "SPARK"]


def circuit(name):
    """The calibrated reference circuit of one profile."""
    for c in _make():
        if c.name == name:
            return calibrate(c)
    raise KeyError(name)


def all_circuits():
    return [calibrate(c) for c in _make()]


assert [c.name for c in _make()] == PROFILE_NAMES
