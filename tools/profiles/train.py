#!/usr/bin/python3
"""Train one profile network against its reference circuit and export it.

    /usr/bin/python3 tools/profiles/train.py GREEN --steps 3000

Writes resources/<NAME>.json (the embedded model file),
tests/fixtures/profiles/<NAME>.f32 (runtime cross-check output) and
tools/profiles/results/<NAME>.json (numbers for the report).
Reproducible: data, initialisation and batch order come from fixed seeds.
"""

import argparse
import datetime
import json
import os
import sys
import time
import zlib

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

import audio  # noqa: E402
import circuits  # noqa: E402
import model  # noqa: E402

TRAIN_SEED, VALID_SEED, TEST_SEED = 1, 3, 2
TRAIN_SECONDS, VALID_SECONDS, TEST_SECONDS = 150, 10, 30
PRE_EMPHASIS = 0.85


def cached_phrase(seed, seconds):
    """Phrases are identical for every profile: build once, reuse."""
    cache = os.environ.get("QB_PROFILE_CACHE", "/tmp/quillbrooke-profile-audio")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, f"phrase-v2-{seed}-{seconds}.npy")
    if os.path.exists(path):
        return np.load(path)
    x = audio.phrase(seed, seconds)
    tmp = path + f".{os.getpid()}.tmp.npy"
    np.save(tmp, x)
    os.replace(tmp, path)
    return x


def pre_emphasis(y):
    return y[..., 1:] - PRE_EMPHASIS * y[..., :-1]


def esr_loss(pred, target):
    p, t = pre_emphasis(pred), pre_emphasis(target)
    return torch.sum((p - t) ** 2) / (torch.sum(t**2) + 1e-10)


def overshoot_loss(pred, target):
    """Energy of the prediction beyond the target's own extremes in each
    segment, relative to the target's energy. At full scale a clean voice's
    target sits on its rails; a model that shoots past them raises the whole
    profile's peak, and the output trim that holds the ceiling then costs
    loudness everywhere. Plain ESR counts a few overshooting peaks as little
    error; this term makes them expensive."""
    hi = torch.amax(target, dim=-1, keepdim=True)
    lo = torch.amin(target, dim=-1, keepdim=True)
    over = torch.relu(pred - hi) + torch.relu(lo - pred)
    return torch.sum(over**2) / (torch.sum(target**2) + 1e-10)


def esr(pred, target, emphasise=False):
    if emphasise:
        pred, target = pre_emphasis(pred), pre_emphasis(target)
    return float(np.sum((pred - target) ** 2) / (np.sum(target**2) + 1e-20))


def batches(rng, x, y, batch, length):
    hist = model.HISTORY
    starts = rng.integers(hist, len(x) - length, size=batch)
    xb = np.stack([x[s - hist : s + length] for s in starts])
    yb = np.stack([y[s : s + length] for s in starts])
    return (torch.as_tensor(xb, dtype=torch.float32).unsqueeze(1),
            torch.as_tensor(yb, dtype=torch.float32).unsqueeze(1))


def loud_batches(rng, x, circ, batch, length):
    """Segments pushed up to full scale, with the circuit's answer computed for
    the louder input. Clean circuits spend nearly all ordinary playing in
    their linear range; this teaches them what happens at the rails."""
    hist = model.HISTORY
    starts = rng.integers(hist, len(x) - length, size=batch)
    xs, ys = [], []
    for s in starts:
        seg = x[s - hist : s + length]
        peak = np.max(np.abs(seg)) + 1e-9
        target_peak = 10 ** (rng.uniform(-6, 0) / 20)
        seg = seg * min(target_peak / peak, 100.0)
        xs.append(seg)
        # Filters start from rest; their transients die out within the lead-in.
        ys.append(circ.process(seg)[hist:])
    return (torch.as_tensor(np.stack(xs), dtype=torch.float32).unsqueeze(1),
            torch.as_tensor(np.stack(ys), dtype=torch.float32).unsqueeze(1))


def evaluate(net, x, y):
    pred = model.run(net, x)
    return esr(pred, y, emphasise=True), pred


def train(name, steps, batch, length, lr, threads, seed_offset=0, log=print, init=None,
          finetune_steps=0, finetune_lr_div=20.0, overshoot_weight=0.0, more_stages=()):
    """First stage on ordinary playing, then full-scale stages: the one set by
    the finetune arguments and any `more_stages` (steps, lr divisor, overshoot
    weight) after it. Stage k after the first draws from seed + 1 + k, so a
    stage can be rerun on a stored earlier result (give the skipped stages 0
    steps to keep the numbering)."""
    torch.set_num_threads(threads)
    seed = zlib.crc32(name.encode()) + seed_offset
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)

    circ = circuits.circuit(name)
    x_train = cached_phrase(TRAIN_SEED, TRAIN_SECONDS)
    x_valid = cached_phrase(VALID_SEED, VALID_SECONDS)
    y_train = circ.process(x_train)
    y_valid = circ.process(x_valid)

    net = model.ProfileNet()
    if init:
        net.load_flat(model.load_model_file(init)[0].flat_weights())
    t0 = time.time()
    if steps > 0:
        run_stage(name, net, steps, lr, rng, lambda: batches(rng, x_train, y_train, batch, length),
                  x_valid, y_valid, log)
    stages = [(finetune_steps, finetune_lr_div, overshoot_weight)] + list(more_stages)
    for k, (n, lr_div, weight) in enumerate(stages):
        if n <= 0:
            continue
        # Half the batches at full scale, from the stage's own seed so it can
        # be rerun on a stored earlier stage.
        rng2 = np.random.default_rng(seed + 1 + k)
        torch.manual_seed(seed + 1 + k)

        def mixed(rng2=rng2):
            if rng2.random() < 0.5:
                return loud_batches(rng2, x_train, circ, batch, length)
            return batches(rng2, x_train, y_train, batch, length)

        log(f"{name} full-scale stage {k + 1}")
        run_stage(name, net, n, lr / lr_div, rng2, mixed, x_valid, y_valid,
                  log, loud_check=(circ, audio.full_scale_probe()), overshoot_weight=weight)
    return net, circ, time.time() - t0


def run_stage(name, net, steps, lr, rng, next_batch, x_valid, y_valid, log, loud_check=None,
              overshoot_weight=0.0):
    opt = torch.optim.Adam(net.parameters(), lr=lr)
    # Adam's first steps move every weight by about lr whatever the gradient:
    # a longer warm-up keeps a fine-tuning stage from wrecking a trained net.
    warm = max(1, steps // (10 if loud_check else 50))
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda s: min(1.0, (s + 1) / warm) * (0.01 + 0.99 * 0.5 * (1 + np.cos(np.pi * min(s, steps) / steps))))

    def score():
        v, _ = evaluate(net, x_valid, y_valid)
        if loud_check is not None:
            # Also score the full-scale probe, so the kept state is good
            # at the rails as well as in ordinary playing.
            circ, probe = loud_check
            target = circ.process(probe)
            e, pred = evaluate(net, probe, target)
            v += e
            if overshoot_weight > 0:
                # The probe's peak is what the output trim answers to.
                p, t = (torch.as_tensor(a).reshape(1, 1, -1) for a in (pred, target))
                v += overshoot_weight * float(overshoot_loss(p, t))
        return v

    def loss_of(xb, yb):
        pred = net(xb)
        loss = esr_loss(pred, yb)
        if overshoot_weight > 0:
            loss = loss + overshoot_weight * overshoot_loss(pred, yb)
        return loss

    # A stage never leaves the network worse than it found it.
    best = (score() if loud_check is not None else float("inf"), net.flat_weights())
    t0 = time.time()
    eval_every = max(50, steps // 20)
    running = 0.0
    for step in range(1, steps + 1):
        xb, yb = next_batch()
        opt.zero_grad()
        loss = loss_of(xb, yb)
        if not torch.isfinite(loss):
            # A blow-up: restart from the best state seen so far.
            net.load_flat(best[1])
            continue
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        sched.step()
        running = 0.9 * running + 0.1 * float(loss) if step > 1 else float(loss)
        if step % eval_every == 0 or step == steps:
            v = score()
            if v < best[0]:
                best = (v, net.flat_weights())
            log(f"{name} step {step}/{steps} loss {running:.4f} valid {v:.4f} "
                f"({time.time() - t0:.0f} s)")
    net.load_flat(best[1])


# Output ceiling of a profile for any input up to 0 dBFS.
PEAK_LIMIT_DB = -1.0
# Loudness of the shipped files (see circuits.loudness_db), at most.
SHIP_LOUDNESS_DB = -22.0
# Smallest level raise worth making: below it, the difference is float32
# rounding of the trims above, not headroom.
MIN_LIFT_DB = 0.01


def export(name, net, circ, seconds, steps, finetune_steps=0, overshoot_weight=0.0):
    # Held-out numbers come from the test phrase, never seen in training.
    x_test = cached_phrase(TEST_SEED, TEST_SECONDS)
    y_test = circ.process(x_test)
    probe = audio.full_scale_probe()
    # A model may overshoot its circuit when driven to full scale; trim the
    # output scale (the last weight, a pure gain) so it stays under the limit.
    # The trim is a change of the circuit's level stage too: the profile then
    # models the circuit at that level, and is scored against it.
    weights = net.flat_weights()
    peak = float(np.max(np.abs(model.run(net, probe))))
    trim_db = min(0.0, PEAK_LIMIT_DB - 0.05 - 20 * np.log10(peak))
    weights[-1] *= np.float32(10 ** (trim_db / 20))
    circ.level *= 10 ** (trim_db / 20)
    y_test = circ.process(x_test)
    # Then level: circuits are trained at TARGET_LOUDNESS_DB, and the shipped
    # profiles sit a little lower so the clean voices, which cannot be as loud
    # under the same peak ceiling, are not far below the rest.
    ref = audio.reference_phrase()
    net.load_flat(weights)
    level_db = min(0.0, SHIP_LOUDNESS_DB - circuits.loudness_db(model.run(net, ref)))
    weights[-1] *= np.float32(10 ** (level_db / 20))
    circ.level *= 10 ** (level_db / 20)
    # Finally, a profile left below that loudness is raised towards it as far
    # as the peak ceiling allows. The circuits are calibrated under a lower
    # ceiling (circuits.PEAK_CEILING) to leave room for a model's overshoot;
    # a model that learned its rails does not need that room, and a clean
    # voice should not stay quieter than the rest for a margin it never used.
    net.load_flat(weights)
    lift_db = min(SHIP_LOUDNESS_DB - circuits.loudness_db(model.run(net, ref)),
                  PEAK_LIMIT_DB - 0.05 - 20 * np.log10(np.max(np.abs(model.run(net, probe)))))
    if lift_db > MIN_LIFT_DB:
        weights[-1] *= np.float32(10 ** (lift_db / 20))
        circ.level *= 10 ** (lift_db / 20)
    else:
        lift_db = 0.0
    y_test = circ.process(x_test)
    net.load_flat(weights)  # exactly what the file holds (float32)
    pred = model.run(net, x_test)
    loud = circuits.loudness_db(model.run(net, ref))
    peak = float(np.max(np.abs(model.run(net, probe))))
    drive = circ.drive_db + (circ.drive2_db or 0.0)
    metadata = {
        "date": datetime.date.today().isoformat(),
        "gain": round(drive, 2),
        "loudness": round(loud, 3),
    }
    path = os.path.join(ROOT, "resources", f"{name}.json")
    with open(path, "w") as f:
        f.write(model.model_file_text(weights, metadata))

    # Cross-check data for the C++ runtime: the reference output is computed
    # in double precision from the weights read back from the written file.
    loaded, _ = model.load_model_file(path)
    fx = audio.fixture_input()
    fy = model.run(loaded, fx.astype(np.float32).astype(np.float64), dtype=torch.float64)
    fixdir = os.path.join(ROOT, "tests", "fixtures", "profiles")
    os.makedirs(fixdir, exist_ok=True)
    fx.astype("<f4").tofile(os.path.join(fixdir, "input.f32"))
    fy.astype("<f4").tofile(os.path.join(fixdir, f"{name}.f32"))

    result = {
        "name": name,
        "description": circ.description,
        "circuit": circ.summary(),
        "drive_db": drive,
        "level": circ.level,
        "loudness_db": loud,
        "circuit_loudness_db": circuits.loudness_db(circ.process(ref)),
        "peak_dbfs_full_scale_input": 20 * np.log10(peak),
        "test_esr": esr(pred, y_test),
        "test_esr_pre_emphasis": esr(pred, y_test, emphasise=True),
        "train_seconds": seconds,
        "steps": steps,
        "finetune_steps": finetune_steps,
        "overshoot_weight": overshoot_weight,
        "peak_trim_db": trim_db,
        "level_trim_db": level_db,
        "lift_db": lift_db,
    }
    resdir = os.path.join(HERE, "results")
    os.makedirs(resdir, exist_ok=True)
    with open(os.path.join(resdir, f"{name}.json"), "w") as f:
        json.dump(result, f, indent=2)
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("name", choices=circuits.PROFILE_NAMES)
    ap.add_argument("--steps", type=int, default=3000)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--length", type=int, default=4096)
    ap.add_argument("--lr", type=float, default=4e-3)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--seed-offset", type=int, default=0)
    ap.add_argument("--init", help="start from the weights of this model file")
    ap.add_argument("--finetune-steps", type=int, default=0,
                    help="extra steps, half of their batches at full scale")
    ap.add_argument("--finetune-lr-div", type=float, default=20.0,
                    help="the full-scale stage's rate is --lr divided by this")
    ap.add_argument("--overshoot-weight", type=float, default=0.0,
                    help="weight of the past-the-rails term in the full-scale stage's loss")
    ap.add_argument("--rail-stage", action="append", default=[], metavar="STEPS:LR_DIV:WEIGHT",
                    help="a further full-scale stage after the first (repeatable)")
    args = ap.parse_args()
    more = [tuple(t(v) for t, v in zip((int, float, float), spec.split(":")))
            for spec in args.rail_stage]
    net, circ, seconds = train(args.name, args.steps, args.batch, args.length, args.lr,
                               args.threads, args.seed_offset, log=lambda s: print(s, flush=True),
                               init=args.init, finetune_steps=args.finetune_steps,
                               finetune_lr_div=args.finetune_lr_div,
                               overshoot_weight=args.overshoot_weight, more_stages=more)
    steps = args.steps
    if args.init and args.steps == 0:
        # Continuing a stored first stage: keep its step count in the record.
        with open(os.path.join(HERE, "results", f"{args.name}.json")) as f:
            previous = json.load(f)
        steps = previous["steps"]
        seconds += previous["train_seconds"]
    r = export(args.name, net, circ, seconds, steps,
               args.finetune_steps + sum(n for n, _, _ in more),
               max([args.overshoot_weight] + [w for _, _, w in more]))
    print(json.dumps(r, indent=2), flush=True)


if __name__ == "__main__":
    main()
