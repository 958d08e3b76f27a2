#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed inputs of the fuzzers into fuzz/corpus/<name>/.

The link fuzzer reads its answers in call order (see fuzz_link_read.cpp); a
zero byte is the honest answer, so the seeds spell out the instructions and
give honest answers, except one that hands back a READ frame's echo as raw
samples."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CS, SK, DI, DO = 0x01, 0x02, 0x04, 0x08


def write(name, seed, data):
    folder = os.path.join(HERE, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, seed), "wb") as f:
        f.write(bytes(data))


# Link: the answers of OpenProgrammer (3 listings, the open) and of
# ConfigureProgrammer (9 resets/parameters, baud rate, latency, one write).
OPEN_AND_CONFIGURE = [0] * 8 + [0] * 11 + [0, 0]
# One instruction's transfer with an empty queue first: poll, bit-bang on,
# write, poll, read (status, samples, count), bit-bang off.
TRANSFER = [0, 0] + [0] + [0, 0] + [0, 0] + [0, 0, 0] + [0]
READ, WRITE, EWEN, ERAL, EWDS = 0, 1, 2, 3, 4


def read_frame(address):
    """The pin bytes of the READ frame, as the bus puts them."""
    out = [0x00, SK, 0x00, CS]
    for one in (True, True, False):
        level = CS | (DI if one else 0)
        out += [level, level | SK, level]
    for bit in range(5, -1, -1):
        level = CS | (DI if (address >> bit) & 1 else 0)
        out += [level, level | SK]
    for _ in range(16):
        level = CS | DI
        out += [level, level, level | SK, level | SK]
    out += [CS | DI, CS | DI, DI, SK | DI, DI]
    return out


def echo(frame, word):
    """Samples of a 93C46 holding `word`, one per byte: the dummy 0 after A0,
    then D15..D0 one per rising clock; DO reads 1 with CS low."""
    samples, edges, prev, out_bit = [], 0, 0, None
    for b in frame:
        if not b & CS:
            edges, out_bit = 0, None
        elif b & SK and not prev & SK:
            edges += 1
            if edges == 9:  # start bit, two opcode bits, six address bits
                out_bit = -1
            elif out_bit is not None:
                out_bit += 1
        prev = b
        if out_bit is None:
            level = 1
        elif out_bit < 0:
            level = 0
        else:
            level = (word >> (15 - out_bit)) & 1 if out_bit < 16 else 1
        samples.append((b & ~DO) | (DO if level else 0))
    return samples


write("fuzz_link_read", "honest-reads", OPEN_AND_CONFIGURE + [READ, 0x00] + TRANSFER + [READ, 0x3F] + TRANSFER)
write("fuzz_link_read", "honest-ewen-eral-ewds",
      OPEN_AND_CONFIGURE + [EWEN, 0] + TRANSFER + [ERAL, 0] + TRANSFER + [0] * 6 + [EWDS, 0] + TRANSFER)
# WRITE: its leading ready wait (8 answers), then its transfer with the wait's
# samples drained first and a ready wait at the end (20); a READ after it
# drains too (14).
write("fuzz_link_read", "honest-ewen-write-read",
      OPEN_AND_CONFIGURE + [EWEN, 0] + TRANSFER + [WRITE, 0x15, 0xEF, 0xBE] + [0] * 28 + [READ, 0x15] + [0] * 14)
samples = echo(read_frame(0x15), 0xBEEF)
raw_read = [0, 0] + [0] + [0, 0] + [0, 0] + [0, 2] + list(struct.pack("<H", len(samples))) + samples + [0] + [0]
write("fuzz_link_read", "read-frame-echo", OPEN_AND_CONFIGURE + [READ, 0x15] + raw_read)
huge = [0, 0] + [0] + [0, 0] + [0, 2, 6] + [0, 0, 0] + [0]  # a queue count of twice InBuffer
write("fuzz_link_read", "queue-count-past-inbuffer", OPEN_AND_CONFIGURE + [READ, 0x01] + huge)

# Image file: empty, short and odd, exact, long.
write("fuzz_image_file", "empty", [])
write("fuzz_image_file", "odd-short", list(range(1, 78)))
write("fuzz_image_file", "exact", [(i * 37) & 0xFF for i in range(128)])
write("fuzz_image_file", "long", [0xFF - (i & 0xFF) for i in range(300)])


# Chip: (pin byte, time step) pairs after a fault byte of 0.
def chip_input(frames, gap=0x10):
    data = [0]
    for frame in frames:
        for b in frame:
            data += [b, gap]
        data += [0, 0xF4]  # 5 ms with CS low between instructions
    return data


def short_instruction(bits):
    out = [DI, SK | DI, DI]
    for one in bits:
        level = CS | (DI if one else 0)
        out += [level, level | SK, level]
    return out + [0]


def write_frame(address, data):
    out = [CS]
    for one in [1, 0, 1] + [(address >> b) & 1 for b in range(5, -1, -1)] + [(data >> b) & 1 for b in range(15, -1, -1)]:
        level = CS | (DI if one else 0)
        out += [level, level | SK]
    return out + [0]


EWEN_BITS = [1, 0, 0, 1, 1, 1, 1, 1, 1]
write("fuzz_chip93c46", "read", chip_input([read_frame(0x15)]))
write("fuzz_chip93c46", "ewen-write-read",
      chip_input([short_instruction(EWEN_BITS), write_frame(0x15, 0xBEEF), read_frame(0x15)]))
write("fuzz_chip93c46", "write-without-ewen", chip_input([write_frame(0x02, 0x0000), read_frame(0x02)]))


# Intel HEX: a size byte (0: 128 bytes, 4: 2048), then the text.
def ihex_record(address, kind, data):
    body = [len(data), address >> 8, address & 0xFF, kind] + list(data)
    return ":" + "".join("%02X" % b for b in body + [-sum(body) & 0xFF])


def ihex(size, fill, eol="\n", chunk=16):
    lines = [ihex_record(a, 0, [fill(i) for i in range(a, min(a + chunk, size))]) for a in range(0, size, chunk)]
    return eol.join(lines + [ihex_record(0, 1, [])]) + eol


write("fuzz_intel_hex", "image-128", b"\0" + ihex(128, lambda i: (i * 37) & 0xFF).encode())
write("fuzz_intel_hex", "image-2048-crlf", b"\4" + ihex(2048, lambda i: i >> 3 & 0xFF, "\r\n", 32).encode())
write("fuzz_intel_hex", "address-records",
      b"\0" + (ihex_record(0, 4, [0, 0]) + "\n" + ihex_record(0, 2, [0, 0]) + "\n").encode()
      + ihex(128, lambda i: 0xFF - i).encode())
write("fuzz_intel_hex", "bad-checksum", b"\0:020000001122CC\n:00000001FF\n")
