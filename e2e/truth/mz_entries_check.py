#!/usr/bin/env -S python3 -B
"""Checks that `loxa entries` finds every routine that a call reaches in the
multi-segment MZ programs of mz/, in every segment.

fasm assembles each program with its symbol file; ndisasm decodes the
instructions that fasm wrote, each in its home segment (as cross_check.py
does), and lists every near and far call. A call whose target is the first
byte of an instruction reaches a routine; a call into data or past the load
module (some fixtures hold such, for the sake of `loxa refs`) reaches none.
Each routine must be among the entries that `loxa entries --json` shows by
default, named by the home segment of its position.

Usage: mz_entries_check.py LOXA
"""

import glob
import json
import os
import subprocess
import sys
import tempfile

import cross_check
import truthlib


def linear(address):
    """The linear address of SSSS:OOOO, modulo 100000h."""
    segment, offset = (int(part, 16) for part in address.split(":"))
    return (segment * 16 + offset) & 0xFFFFF


def routines(image, symbols):
    """The load-module positions of the routines that calls reach."""
    layout = truthlib.MzLayout(open(image, "rb").read())
    starts = {position - layout.header for position, _, _ in cross_check.fasm_instructions(symbols)}
    expected, _, _ = cross_check.mz_expected(image, symbols)
    return {linear(target) for _, _, kind, target, _ in expected
            if kind in ("call", "callf") and linear(target) in starts}


def shown(loxa, image):
    """The entries that loxa shows, as {linear address: object}."""
    out = subprocess.run([loxa, "entries", "--json", image], capture_output=True, text=True)
    if out.returncode not in (0, 1) or out.stderr:
        raise RuntimeError(f"loxa entries {image}: status {out.returncode}: {out.stderr}")
    objects = [json.loads(line) for line in out.stdout.splitlines()]
    return {linear(o["address"]): o for o in objects}


def main(loxa):
    truthlib.need("fasm", "ndisasm")
    here = os.path.dirname(os.path.abspath(__file__))
    failures = 0
    with tempfile.TemporaryDirectory(prefix="loxa-entries-mz-") as folder:
        for source in sorted(glob.glob(os.path.join(here, "mz", "*.asm"))):
            stem = os.path.join(folder, os.path.splitext(os.path.basename(source))[0])
            subprocess.run(["fasm", source, stem + ".exe", "-s", stem + ".fas"], check=True,
                           capture_output=True)
            wanted = routines(stem + ".exe", stem + ".fas")
            found = shown(loxa, stem + ".exe")
            missed = sorted(wanted - found.keys())
            for position in missed:
                print(f"FAILED: {stem}.exe: the routine at load-module position {position:X} "
                      "is not among the entries shown")
            failures += len(missed)
            print(f"{os.path.basename(stem)}.exe: {len(wanted)} routines that calls reach, "
                  f"{len(wanted) - len(missed)} found; {len(found)} entries shown")
    return 1 if failures else 0


if __name__ == "__main__":
    truthlib.run(main, *sys.argv[1:])
