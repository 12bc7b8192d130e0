#!/usr/bin/python3
"""Writes the reference fixtures of the model runtime tests.

    /usr/bin/python3 tools/reference/generate.py [--out tests/fixtures] [family ...]

Each model family has its own module named <family>_fixtures.py beside this
file with a function write_fixtures(fixture_root) that writes its files below
fixture_root and returns their names; this script finds those modules by name,
so a new family needs no edit here. The output is deterministic (seeded).
"""

import argparse
import glob
import importlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def families():
    found = glob.glob(os.path.join(HERE, "*_fixtures.py"))
    return sorted(os.path.basename(p)[:-len("_fixtures.py")] for p in found)


def main():
    sys.path.insert(0, HERE)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(HERE, "..", "..", "tests", "fixtures"))
    parser.add_argument("family", nargs="*", help="families to write (default: all)")
    args = parser.parse_args()
    chosen = args.family or families()
    for family in chosen:
        module = importlib.import_module(family + "_fixtures")
        for name in module.write_fixtures(os.path.abspath(args.out)):
            print("wrote", name)


if __name__ == "__main__":
    main()
