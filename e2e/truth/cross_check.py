"""Checks that `loxa refs` reports every direct branch an assembler wrote.

The assembler's own record says where each instruction of the source lies
(fasm's symbol file, nasm's listing); ndisasm decodes exactly those
instructions, each in its home segment as the segments that the MZ header
names give it, and lists every near and far CALL, JMP, Jcc, LOOP and JMP
SHORT with its target. For each target, `loxa refs --json --kinds=all TARGET FILE` must
hold the very object that the branch makes: its position in the file, its
address, kind, target and bytes.

Usage: cross_check.py LOXA fasm-mz IMAGE SYMBOLS [IMAGE SYMBOLS]...
       cross_check.py LOXA nasm-flat IMAGE LISTING [IMAGE LISTING]...
"""

import collections
import re
import struct
import sys

import truthlib

# The directives that put bytes other than instructions into the output.
_DATA = {"segment", "db", "dw", "du", "dd", "dp", "df", "dq", "dt", "rb", "rw", "rd", "rp", "rf", "rq",
         "rt", "file", "times", "align", "resb", "resw", "incbin"}
# Every form a fixture set must hold, so that no kind goes unchecked.
_FORMS = {"call", "jmp", "short", "jcc", "jcc near", "loop", "callf", "jmpf"}


def _is_data(words):
    """Whether a source line, as its first words, emits data: the directive
    comes first, or second after a label."""
    return any(word.lower() in _DATA for word in words[:2])


def fasm_instructions(symbols):
    """The (file position, length, offset in its segment) of every
    instruction in fasm's symbol file SYMBOLS (-s)."""
    fas = open(symbols, "rb").read()
    source_at = struct.unpack_from("<I", fas, 32)[0]
    dump_at, dump_length = struct.unpack_from("<2I", fas, 40)
    rows = []
    for at in range(dump_at, dump_at + dump_length - 4, 28):
        position, line, offset = struct.unpack_from("<IIQ", fas, at)
        virtual = fas[at + 26]
        rows.append((position, line, offset, virtual))
    end = struct.unpack_from("<I", fas, dump_at + dump_length - 4)[0]
    found = []
    for (position, line, offset, virtual), after in zip(rows, [r[0] for r in rows[1:]] + [end]):
        if after > position and not virtual & 3 and not _is_data(_fasm_words(fas, source_at + line)):
            found.append((position, after - position, offset))
    return found


def _fasm_words(fas, at):
    """The first tokens of a preprocessed line of fasm, labels ("name:")
    left out: names as strings, other symbols as characters."""
    tokens, at = [], at + 16
    while fas[at] and len(tokens) < 8:
        if fas[at] == 0x1A:  # a name: its length, then its characters
            tokens.append(fas[at + 2:at + 2 + fas[at + 1]].decode("latin-1"))
            at += 2 + fas[at + 1]
        elif fas[at] == 0x22:  # a quoted string: a 32-bit length, then it
            tokens.append('"')
            at += 5 + struct.unpack_from("<I", fas, at + 1)[0]
        else:
            tokens.append(chr(fas[at]))
            at += 1
    while tokens[1:2] == [":"]:
        tokens = tokens[2:]
    return tokens


def nasm_instructions(listing):
    """The origin of nasm's LISTING (-l) and the (file position, length) of
    every instruction in it."""
    origin, found, instruction = 0, [], False
    for line in open(listing, encoding="latin-1"):
        entry = re.match(r"\s*\d+ ([0-9A-F]{8}) (\S+)", line)
        source = line[40:].split(";")[0].split()
        if source[:1] == ["org"]:
            origin = int(re.sub(r"h$", "", source[1].replace("0x", "")), 16)
        if not entry or "<rep" in entry.group(2):
            instruction = False
            continue
        length = len(re.sub(r"[-\[\]()]", "", entry.group(2))) // 2
        if not source:  # the bytes of the line before go on
            if instruction:
                found[-1] = (found[-1][0], found[-1][1] + length)
        elif instruction := not _is_data(source):
            found.append((int(entry.group(1), 16), length))
    return origin, found


def decode(code, origin, instructions):
    """The branches among INSTRUCTIONS, (address, length) in CODE loaded at
    ORIGIN, as (address, bytes, (kind, segment, offset)); and the number of
    them that an unsynchronised sweep of CODE does not list."""
    lines = truthlib.ndisasm(code, origin, *truthlib.exactly(instructions, origin, len(code)))
    decoded = {address: hexbytes for address, hexbytes, _ in lines}
    for address, length in instructions:
        if len(decoded.get(address, "")) != 2 * length:
            raise ValueError(f"ndisasm did not decode the instruction at {address:X}")
    branches = [(a, h, b) for a, h, t in lines if (b := truthlib.branch(h, t))]
    plain = {(a, h) for a, h, _ in truthlib.ndisasm(code, origin)}
    return branches, sum((a, h) not in plain for a, h, _ in branches)


def mz_expected(image, symbols):
    """The references of every branch of an MZ fixture; the options of the
    search; and how many branches a plain sweep misses. An instruction in a
    segment that the header names must have it as its home; one in another
    segment is decoded in its home segment, as loxa sees it."""
    data = open(image, "rb").read()
    layout = truthlib.MzLayout(data)
    by_segment = collections.defaultdict(list)
    for position, length, offset in fasm_instructions(symbols):
        at = position - layout.header
        segment, home_offset = layout.home(at)
        if (at - offset) // 16 in layout.segments and home_offset != offset:
            raise ValueError(f"{image}: the home of {at:X} is not the segment fasm put it in")
        by_segment[segment].append((home_offset, length))
    expected, missed = [], 0
    for segment, instructions in sorted(by_segment.items()):
        base = segment * 16
        branches, plain_missed = decode(layout.module[base:base + 0x10000], 0, instructions)
        missed += plain_missed
        for offset, hexbytes, (kind, target_segment, target) in branches:
            expected.append((layout.header + base + offset, truthlib.address(segment, offset),
                             kind, truthlib.address(
                                 segment if target_segment is None else target_segment, target),
                             hexbytes))
    return expected, [], missed


def flat_expected(image, listing):
    """As mz_expected, for a flat fixture and its listing."""
    origin, instructions = nasm_instructions(listing)
    code = open(image, "rb").read()
    branches, missed = decode(code, origin, [(origin + p, n) for p, n in instructions])
    expected = [(address - origin, truthlib.address(None, address & 0xFFFF), kind,
                 truthlib.address(target_segment, target), hexbytes)
                for address, hexbytes, (kind, target_segment, target) in branches]
    return expected, ([] if origin == 0x100 else ["-o", f"{origin:X}"]), missed


def main(loxa, style, *files):
    read = {"fasm-mz": mz_expected, "nasm-flat": flat_expected}[style]
    truthlib.need("ndisasm")
    failures, forms = 0, set()
    for image, record in zip(files[::2], files[1::2]):
        expected, options, missed = read(image, record)
        before = failures
        by_target = collections.defaultdict(list)
        for reference in expected:
            by_target[reference[3]].append(reference)
        for target, references in sorted(by_target.items()):
            reported = truthlib.loxa_refs(loxa, target, image, options)
            for position, address, kind, _, hexbytes in references:
                wanted = {"file": image, "position": position, "address": address, "kind": kind,
                          "target": target, "bytes": hexbytes}
                forms.add(kind + (" near" if hexbytes.startswith("0F") else ""))
                if wanted not in reported:
                    print(f"FAILED: {image}: no {wanted}")
                    failures += 1
        print(f"{image}: {len(expected)} branches checked, {failures - before} not reported "
              f"(a plain ndisasm sweep does not list {missed} of them)")
    if forms != _FORMS:
        print(f"FAILED: the fixtures hold no {sorted(_FORMS - forms)}")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    truthlib.run(main, *sys.argv[1:])
