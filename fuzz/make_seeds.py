#!/usr/bin/python3
"""Writes the fuzzer's seed inputs: two shape bytes, then what a parent sends."""
import os
import struct
import sys


def u32(v):
    return struct.pack("<I", v)


def record(path):
    return path.encode("latin-1").ljust(261, b"\0")


def tag_block(texts, number=0):
    entries = []
    for key, text in texts:
        t = text.encode("latin-1")
        entries.append(struct.pack("<H", len(key)) + key.encode() + b"T" + u32(len(t)) + t)
    if number:
        entries.append(struct.pack("<H", 6) + b"Number" + b"N" + u32(number))
    return b"PWT1" + u32(len(entries)) + b"".join(entries)


def request(path, flag, block):
    return record(path) + bytes([flag]) + u32(len(block)) + block


def pcm(n, fill=0x11):
    return u32(0) + u32(n) + bytes([fill]) * n


FINISH, CANCEL = u32(1), u32(2)
TAGS = tag_block([("Title", "Caf\xe9"), ("Artist", "A"), ("Album", "B"), ("Year", "1999"),
                  ("Category", "Rock"), ("AlbumArtist", "V"), ("Comment", "c")], 7)

SEEDS = {
    "encode_tags": b"\0\0" + request("C:\\out\\song.m4a", 1, TAGS) + pcm(1000) + u32(5)
    + pcm(0) + pcm(17) + FINISH,
    "encode_plain": b"\0\0" + request("C:\\out\\song.aac", 0, b"") + pcm(4096) + FINISH,
    "cancel": b"\x01\0" + request("song.m4a", 2, TAGS) + pcm(64) + CANCEL,
    "config": b"\0\0" + record("Config"),
    "oversized_chunk": b"\x06\0" + request("C:\\o.m4a", 1, TAGS) + pcm(256001) + FINISH,
    "cut_chunk": b"\x0a\0" + request("C:\\o.m4a", 1, TAGS) + u32(0) + u32(5000) + b"ab",
    "no_zero": b"\0\0" + b"p" * 261 + b"\1" + u32(0) + FINISH,
    "huge_block": b"\0\0" + record("C:\\o.m4a") + b"\1" + u32(0xFFFFFFFF) + b"xyz",
    "missing_parts": b"\x20\xff" + request("C:\\o.m4a", 1, TAGS) + pcm(10) + FINISH,
}

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
