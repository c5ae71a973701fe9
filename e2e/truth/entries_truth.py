#!/usr/bin/env -S python3 -B
"""Measures predicted routine entries against the symbol maps of C programs.

Each program of c/ is compiled by bcc into a .COM (`bcc -ansi -Md prog.c -o
prog.com -M`, -ansi for the prototypes). Its map gives the routine entries:
the symbols of the text that are not absolute and lie between 100h and the
data segment (__segoff paragraphs up). The routines called at least once
are the entries that some near call reaches, as ndisasm lists them when it
is held in step at every text symbol, at every instruction of the
program's own code (from as86's listing of the same build, checked against
the image) and passed over the tables and strings among them.

A predictor prints the entries it finds, one address (OOOO) per line; its
recall is the share of the called routines it finds, its precision the
share of what it prints that are routine entries. The predictors are the
command given with --predict and the linear sweeps a user would run
instead: objdump and ndisasm over the whole file, their call targets
collected.

Usage: entries_truth.py [--predict 'CMD {}'] [--min-recall PERCENT]
                        [--min-precision PERCENT] [PROGRAM.c...]
CMD is run by the shell with {} replaced by the .COM file (or the file
appended); its lines are read for an address (OOOO or SSSS:OOOO) in the
first field, or for the "target" or "address" of a JSON object. The goals
apply to the totals of the --predict command; a goal not met is status 1.
"""

import argparse
import glob
import json
import os
import re
import shlex
import subprocess
import tempfile

import truthlib

ORIGIN = 0x100
_ADDRESS = re.compile(r"(?:[0-9A-Fa-f]{4}:)?([0-9A-Fa-f]{4})h?")


class Program:
    """A C program compiled by bcc: its image, text, routine entries and the
    routines that calls reach."""

    def __init__(self, source, folder):
        self.name = os.path.splitext(os.path.basename(source))[0]
        stem = os.path.join(folder, self.name)
        self.path = stem + ".com"
        # as86 writes its listing in the same build (bcc -S gives other code).
        symbols = _map(_run(["bcc", "-ansi", "-Md", "-A-l", "-A" + stem + ".lst", source,
                             "-o", self.path, "-M"]))
        self.image = open(self.path, "rb").read()
        segoff = [address for module, name, segment, address, _ in symbols if name == "__segoff"]
        if len(segoff) != 1:
            raise ValueError(f"{self.path}: the map gives no __segoff, the end of the text")
        self.text_end = segoff[0] * 16
        self.entries = {address for _, _, segment, address, flags in symbols
                        if segment == 0 and "a" not in flags and ORIGIN <= address < self.text_end}
        syncs, skips = self._own_code(stem + ".lst", symbols)
        text = self.image[:self.text_end - ORIGIN]
        calls = _calls(truthlib.ndisasm(text, ORIGIN, syncs | self.entries, skips))
        self.called = calls & self.entries
        self.stray = calls - self.entries

    def _own_code(self, listing, symbols):
        """The instructions of the program's own module as sync points and its
        data among them as skips, placed by the map and checked against the
        image."""
        items = _listing(listing)
        mapped = {name: address for module, name, _, address, _ in symbols if module == self.name}
        bases = {mapped[name] - offset for name, offset in items["symbols"] if name in mapped}
        if len(bases) != 1:
            raise ValueError(f"{listing}: its symbols do not sit at one place in the map")
        base = bases.pop()
        syncs, skips, text = set(), [], items["text"]
        for (offset, opcode, kind, _), after in zip(text, [t[0] for t in text[1:]] + [None]):
            at = base + offset - ORIGIN
            if kind == "instruction":
                if self.image[at:at + len(opcode)] != opcode:
                    raise ValueError(f"{listing}: the bytes at {base + offset:04X} differ")
                syncs.add(base + offset)
            elif kind == "data" and after is not None:
                skips.append((base + offset, after - offset))
        return syncs, skips


def _run(args):
    """The standard output of ARGS, which must succeed quietly."""
    out = subprocess.run(args, capture_output=True, text=True)
    if out.returncode != 0:
        raise ValueError(f"{' '.join(args)}: {out.stderr}{out.stdout}")
    return out.stdout


def _map(text):
    """The (module, name, segment, address, flags) of each line of ld86's map."""
    symbols = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 5 and re.fullmatch(r"[0-9a-f]{8}", fields[3]):
            symbols.append((fields[0], fields[1], int(fields[2]), int(fields[3], 16),
                            "".join(fields[4:])))
    return symbols


def _listing(listing):
    """From as86's listing: the text as (offset, opcode bytes, kind, first
    word), kind being "instruction", "covered" (after a segment override on
    a line of its own, the rest of the instruction it begins) or "data"; and
    the symbols of the text as (name, offset)."""
    text, section, symbols_follow, symbols = [], ".text", False, []
    for line in open(listing, encoding="latin-1"):
        if line.startswith("Symbols:"):
            symbols_follow = True
        if symbols_follow:
            symbols += [(name, int(offset, 16)) for name, segment, offset in
                        re.findall(r"(\S+)\s+([0-9A-F]) ([0-9A-F]{4}) R", line) if segment == "0"]
            continue
        source = line[43:].split()
        if source[:1] and source[0] in (".text", ".data", ".bss"):
            section = source[0]
        fields = line[11:43].split()
        if section != ".text" or not re.match(r"\d{5} [0-9A-F]{4}", line) or not fields:
            continue
        opcode = bytes.fromhex(fields[0].rstrip(">")) if not fields[0].endswith(">") else b""
        kind = "data" if source[0].startswith(".") else "instruction"
        if text and text[-1][3] == "seg":  # the instruction began at its prefix
            kind = "covered"
        text.append((int(line[6:10], 16), opcode, kind, source[0]))
    return {"text": text, "symbols": symbols}


def _calls(lines):
    """The targets of the near calls among ndisasm's LINES."""
    found = set()
    for _, hexbytes, text in lines:
        try:
            reached = truthlib.branch(hexbytes, text)
        except ValueError:  # a sweep out of step decodes anything
            continue
        if reached and reached[0] == "call":
            found.add(reached[2])
    return found


def objdump_sweep(program):
    """The call targets of objdump's linear sweep over the whole file."""
    out = _run(["objdump", "-D", "-b", "binary", "-mi8086", f"--adjust-vma={ORIGIN:#x}",
                program.path])
    return {int(target, 16) & 0xFFFF for target in
            re.findall(r"^\s*[0-9a-f]+:\t[0-9a-f ]+\tcall\s+0x([0-9a-f]+)\s*$", out, re.M)}


def ndisasm_sweep(program):
    """The call targets of ndisasm's linear sweep over the whole file."""
    return _calls(truthlib.ndisasm(program.image, ORIGIN))


def predictor(command):
    """The addresses that COMMAND prints for a program."""
    def predict(program):
        line = (command.replace("{}", shlex.quote(program.path)) if "{}" in command
                else f"{command} {shlex.quote(program.path)}")
        out = subprocess.run(line, shell=True, capture_output=True, text=True)
        if out.returncode not in (0, 1):
            raise ValueError(f"{line}: status {out.returncode}: {out.stderr}")
        found = set()
        for text in out.stdout.splitlines():
            if text.startswith("{"):
                record = json.loads(text)
                text = str(record.get("target", record.get("address", "")))
            match = _ADDRESS.fullmatch(text.split()[0]) if text.split() else None
            if match:
                found.add(int(match.group(1), 16))
        return found
    return predict


def figures(predicted, program):
    """(shown, found, real): how many were predicted, how many of the called
    routines they hold, and how many of them are routine entries."""
    return len(predicted), len(predicted & program.called), len(predicted & program.entries)


def share(part, whole):
    return 100.0 * part / whole if whole else 0.0


def main():
    parser = argparse.ArgumentParser(description="Recall and precision of routine entries.")
    parser.add_argument("--predict", help="a command that prints the predicted entries")
    parser.add_argument("--min-recall", type=float)
    parser.add_argument("--min-precision", type=float)
    parser.add_argument("programs", nargs="*")
    options = parser.parse_args()
    if (options.min_recall is not None or options.min_precision is not None) and not options.predict:
        parser.error("a goal needs --predict")
    truthlib.need("bcc", "as86", "ld86", "ndisasm", "objdump")
    here = os.path.dirname(os.path.abspath(__file__))
    sources = options.programs or sorted(glob.glob(os.path.join(here, "c", "*.c")))
    predictors = [("objdump sweep", objdump_sweep), ("ndisasm sweep", ndisasm_sweep)]
    if options.predict:
        predictors.insert(0, ("predicted", predictor(options.predict)))

    heading = f"{'program':<12} {'entries':>7} {'called':>6}"
    for name, _ in predictors:
        heading += f" | {name:^25}"
    print(heading)
    print(f"{'':<12} {'':>7} {'':>6}" + " | shown  recall  precision" * len(predictors))
    totals = [[0, 0, 0] for _ in predictors]
    entries = called = 0
    with tempfile.TemporaryDirectory(prefix="loxa-entries-") as folder:
        for source in sources:
            program = Program(source, folder)
            entries += len(program.entries)
            called += len(program.called)
            row = f"{program.name + '.com':<12} {len(program.entries):>7} {len(program.called):>6}"
            for (_, predict), total in zip(predictors, totals):
                shown, found, real = figures(predict(program), program)
                total[0] += shown
                total[1] += found
                total[2] += real
                row += f" | {shown:>5} {share(found, len(program.called)):6.1f}% {share(real, shown):8.1f}%"
            print(row)
            if program.stray:
                print(f"  {program.name}: calls reach {len(program.stray)} addresses without "
                      f"a symbol: {' '.join(f'{a:04X}' for a in sorted(program.stray))}")
    row = f"{'total':<12} {entries:>7} {called:>6}"
    for shown, found, real in totals:
        row += f" | {shown:>5} {share(found, called):6.1f}% {share(real, shown):8.1f}%"
    print(row)

    if not options.predict:
        return 0
    recall, precision = share(totals[0][1], called), share(totals[0][2], totals[0][0])
    missed = []
    if options.min_recall is not None and recall < options.min_recall:
        missed.append(f"recall {recall:.1f}% is below {options.min_recall:g}%")
    if options.min_precision is not None and precision < options.min_precision:
        missed.append(f"precision {precision:.1f}% is below {options.min_precision:g}%")
    for goal in missed:
        print(f"FAILED: {goal}")
    return 1 if missed else 0


if __name__ == "__main__":
    truthlib.run(main)
