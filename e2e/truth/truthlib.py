"""What the truth checks share: the layout of an MZ image, ndisasm's sweeps,
the branches they list, and loxa's answers.

Everything here reads the images itself or through ndisasm, never through
loxa, so that what loxa reports is measured against an independent account.
"""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile

# Opcode of the branch forms loxa reports, by kind; 0F 8x is jcc too.
_KIND_OF_OPCODE = {0xE8: "call", 0xE9: "jmp", 0xEB: "short", 0x9A: "callf", 0xEA: "jmpf"}
_KIND_OF_OPCODE.update({op: "jcc" for op in range(0x70, 0x80)})
_KIND_OF_OPCODE.update({op: "loop" for op in range(0xE0, 0xE4)})
# What ndisasm calls each kind, to be sure a line was decoded as that branch.
_MNEMONICS = {
    "call": {"call"}, "callf": {"call"}, "jmp": {"jmp"}, "short": {"jmp"}, "jmpf": {"jmp"},
    "loop": {"loopne", "loope", "loop", "jcxz"},
    "jcc": {"jo", "jno", "jc", "jnc", "jz", "jnz", "jna", "ja", "js", "jns", "jpe", "jpo",
            "jl", "jnl", "jng", "jg"},
}


class Skip(Exception):
    """A tool the check needs is missing: the test is skipped."""


def run(main, *arguments):
    """Ends the check with main's status: 77 when it is skipped, 1 with the
    reason when an image or a tool fails it."""
    try:
        sys.exit(main(*arguments))
    except Skip as skip:
        print(f"{skip}: skipped")
        sys.exit(77)
    except (ValueError, RuntimeError, subprocess.CalledProcessError) as error:
        print(f"FAILED: {error}")
        sys.exit(1)


class MzLayout:
    """The load module of an MZ image and the segments its header names:
    0, the initial CS and SS, and the word at each relocation target, those
    whose base lies inside the load module."""

    def __init__(self, data):
        last, pages, count, paragraphs = struct.unpack_from("<4H", data, 2)
        ss, cs, table = (struct.unpack_from("<H", data, at)[0] for at in (0x0E, 0x16, 0x18))
        self.header = paragraphs * 16
        end = pages * 512 - (512 - last if last else 0)
        self.module = data[self.header:min(end, len(data))]
        numbers = {0, cs, ss}
        for i in range(count):
            offset, segment = struct.unpack_from("<2H", data, table + 4 * i)
            at = segment * 16 + offset
            if at + 2 <= len(self.module):
                numbers.add(struct.unpack_from("<H", self.module, at)[0])
        self.segments = sorted(n for n in numbers if n * 16 < len(self.module) or n == 0)

    def home(self, position):
        """The home segment of a load-module position and its offset there."""
        segment = max(n for n in self.segments if n * 16 <= position)
        offset = position - segment * 16
        segment += 0x1000 * (offset >> 16)
        return segment, offset & 0xFFFF



def need(*tools):
    """Raises Skip unless every tool is on the PATH."""
    for tool in tools:
        if not any(os.access(os.path.join(d, tool), os.X_OK)
                   for d in os.environ.get("PATH", "").split(os.pathsep)):
            raise Skip(f"{tool} is not installed")


def ndisasm(code, origin, syncs=(), skips=()):
    """Disassembles CODE loaded at ORIGIN as (address, bytes, text) lines,
    resynchronising at each address of SYNCS and passing over the (address,
    length) ranges of SKIPS."""
    args = ["ndisasm", "-b", "16", "-o", str(origin)]
    for address in sorted(set(syncs)):
        args += ["-s", str(address)]
    for address, length in skips:
        args += ["-k", f"{address},{length}"]
    with tempfile.NamedTemporaryFile(suffix=".bin") as image:
        image.write(code)
        image.flush()
        out = subprocess.run(args + [image.name], capture_output=True, text=True, check=True)
    lines = []
    for line in out.stdout.splitlines():
        if line.lstrip().startswith("-"):  # the bytes of a long instruction go on
            address, hexbytes, text = lines.pop()
            lines.append((address, hexbytes + line.strip()[1:], text))
            continue
        address, hexbytes, text = line.split(None, 2)
        if hexbytes != "skipping":
            lines.append((int(address, 16), hexbytes, text))
    return lines


def exactly(instructions, origin, size):
    """The syncs and skips with which ndisasm decodes exactly INSTRUCTIONS,
    (address, length) in an image of SIZE bytes loaded at ORIGIN."""
    skips, at = [], origin
    for address, length in sorted(instructions) + [(origin + size, 0)]:
        if address > at:
            skips.append((at, address - at))
        at = max(at, address + length)
    return [address for address, _ in instructions], skips


def branch(hexbytes, text):
    """The (kind, target segment or None, target offset) of a direct branch
    that ndisasm listed as HEXBYTES and TEXT, or None for anything else."""
    code = bytes.fromhex(hexbytes)
    opcode = code[0]
    if opcode == 0x0F and len(code) == 4 and 0x80 <= code[1] <= 0x8F:
        kind = "jcc"
    elif opcode in _KIND_OF_OPCODE and len(code) == (5 if opcode in (0x9A, 0xEA) else
                                                      3 if opcode in (0xE8, 0xE9) else 2):
        kind = _KIND_OF_OPCODE[opcode]
    else:
        return None
    mnemonic, _, operand = text.partition(" ")
    if mnemonic not in _MNEMONICS[kind]:
        raise ValueError(f"ndisasm decoded {hexbytes} as {text!r}")
    far = re.fullmatch(r"(?:word )?0x([0-9a-f]+):0x([0-9a-f]+)", operand)
    near = re.fullmatch(r"(?:short |near )?0x([0-9a-f]+)", operand)
    if kind in ("callf", "jmpf") and far:
        return kind, int(far.group(1), 16), int(far.group(2), 16)
    if kind not in ("callf", "jmpf") and near:
        return kind, None, int(near.group(1), 16) & 0xFFFF
    raise ValueError(f"ndisasm gave no target for {hexbytes} {text!r}")


def address(segment, offset):
    """An address as loxa writes it: SSSS:OOOO, or OOOO without a segment."""
    return f"{offset:04X}" if segment is None else f"{segment:04X}:{offset:04X}"


def loxa_refs(loxa, target, path, options=()):
    """The objects of `loxa refs --json --kinds=all` for TARGET in PATH."""
    out = subprocess.run([loxa, "refs", "--json", "--kinds=all", *options, target, path],
                         capture_output=True, text=True)
    if out.returncode not in (0, 1) or out.stderr:
        raise RuntimeError(f"loxa refs {target} {path}: status {out.returncode}: {out.stderr}")
    return [json.loads(line) for line in out.stdout.splitlines()]
