#!/usr/bin/python3
"""Train all twenty profiles, a few at a time, one thread each.

    /usr/bin/python3 tools/profiles/train_all.py [--jobs 4] [--steps N] [NAME ...]

Naming profiles retrains only those, e.g. `train_all.py LINE`.

Each profile is an independent, seeded run of train.py; logs go to
<log-dir>/<NAME>.log.
"""

import argparse
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from circuits import PROFILE_NAMES  # noqa: E402

# High-gain circuits first: they need the most of the budget and finish last.
ORDER = ["GNAR", "HAMRD", "SCREM", "SING", "FATTY", "SPARK", "MOD", "KENT", "GREEN", "DRIVE",
         "DUEL", "CLSSC", "LOVE", "PUSH", "GLASS", "GRAY", "PREC", "FULL", "BOOST", "LINE"]
assert sorted(ORDER) == sorted(PROFILE_NAMES)

# Training steps per profile: the high-gain circuits (square-ish outputs whose
# edges must land on the right sample) get more than the gentle ones.
HEAVY = {"GNAR", "HAMRD", "SCREM", "SING", "FATTY", "SPARK", "MOD", "KENT"}


# Clean voices live in their linear range for ordinary playing; a second
# stage with full-scale batches teaches them their rails (see train.py).
RAIL_STAGE = {"BOOST", "PREC", "FULL", "LINE"}


def steps_for(name):
    return 2000 if name in HEAVY else 1200


# LINE's circuit sits on its rails hardest of the clean voices (a steep low
# cut ahead of a strongly biased tube stage, so its negative rail is far out),
# and the short, gentle stage above left its model overshooting that rail by
# several dB at full scale; the output trim that holds the -1 dBFS ceiling
# then made the whole voice 5 dB quieter than the rest. It gets a longer stage
# at a higher rate with a loss term for output past the target's rails, then
# two shorter ones in which that term increasingly outweighs plain error: the
# held-out ESR has room to spare, the level has none. Each entry: steps, rate
# divisor, weight of the term.
# (The other clean voices keep their schedule, so a rerun reproduces them.)
RAIL_STAGE_SETTINGS = {"LINE": [(1000, 4.0, 10.0), (400, 4.0, 100.0), (200, 4.0, 1000.0)]}


def finetune_steps_for(name):
    if name in RAIL_STAGE_SETTINGS:
        return RAIL_STAGE_SETTINGS[name][0][0]
    return 600 if name in RAIL_STAGE else 0


def finetune_args_for(name):
    stages = RAIL_STAGE_SETTINGS.get(name)
    if stages is None:
        return []
    _, lr_div, weight = stages[0]
    args = ["--finetune-lr-div", str(lr_div), "--overshoot-weight", str(weight)]
    for steps, lr_div, weight in stages[1:]:
        args += ["--rail-stage", f"{steps}:{lr_div}:{weight}"]
    return args


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("names", nargs="*")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--steps", type=int, default=None, help="override the per-profile steps")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--log-dir", default="/tmp/quillbrooke-profile-logs")
    args, extra = ap.parse_known_args()
    names = [n for n in ORDER if not args.names or n in args.names]
    os.makedirs(args.log_dir, exist_ok=True)

    def one(name):
        t0 = time.time()
        with open(os.path.join(args.log_dir, f"{name}.log"), "w") as log:
            rc = subprocess.call([sys.executable, os.path.join(HERE, "train.py"), name,
                                  "--steps", str(args.steps or steps_for(name)),
                                  "--finetune-steps", str(finetune_steps_for(name)),
                                  "--threads", str(args.threads)]
                                 + finetune_args_for(name) + extra,
                                 stdout=log, stderr=subprocess.STDOUT)
        print(f"{name}: exit {rc} after {time.time() - t0:.0f} s", flush=True)
        return rc

    t0 = time.time()
    with ThreadPoolExecutor(args.jobs) as pool:
        codes = list(pool.map(one, names))
    print(f"all done in {time.time() - t0:.0f} s", flush=True)
    sys.exit(1 if any(codes) else 0)


if __name__ == "__main__":
    main()
