#!/usr/bin/python3
"""Writes the RunBridge fuzzer's seed inputs (two shape bytes, then what a parent sends) and its
dictionary of tokens.

    make_seeds.py <seed folder> <dictionary file>

The wire's numbers are read from wire/wire.h, the tag keys from wire/tag_keys.h and the tag block's
magic and kinds from the stand-in library's format (standins/quillcore/), where each is declared:
nothing of them is written here again."""
import os
import re
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def source(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def declared(pattern, text, what):
    found = dict(re.findall(pattern, text))
    if not found:
        sys.exit("make_seeds.py: no %s found" % what)
    return found


WIRE = source("wire/wire.h")
# constexpr std::uint32_t kPathRecordSize = 261;
NUMBERS = {k: int(v) for k, v in declared(
    r"constexpr std::uint32_t (k\w+) = (\d+);", WIRE, "record sizes in wire/wire.h").items()}
# constexpr char kConfigRecord[] = "Config";
CONFIG = declared(r'constexpr char (kConfigRecord)\[\] = "(\w+)";', WIRE,
                  "the configuration record in wire/wire.h")["kConfigRecord"]
# PcmChunk = 0,  in enum class LinkCommand
COMMANDS = {k: int(v) for k, v in declared(
    r"(\w+) = (\d+),", re.search(r"enum class LinkCommand[^}]*}", WIRE).group(0),
    "LinkCommand in wire/wire.h").items()}
# constexpr const char kTitle[] = "Title";
KEYS = declared(r'constexpr const char (k\w+)\[\] = "(\w+)";', source("wire/tag_keys.h"),
                "tag keys in wire/tag_keys.h")
# enum { PW_TAG_TEXT = 'T', PW_TAG_NUMBER = 'N' };
KINDS = declared(r"(PW_TAG_\w+) = '(\w)'", source("standins/quillcore/tagset_format.h"),
                 "tag kinds in tagset_format.h")
# static const unsigned char kMagic[4] = {'P', 'W', 'T', '1'};
MAGIC = "".join(re.findall(r"'(\w)'", re.search(
    r"kMagic\[4\] = \{[^}]*\}", source("standins/quillcore/tagset_format.c")).group(0))).encode()

RECORD = NUMBERS["kPathRecordSize"]
CHUNK = NUMBERS["kChunkBufferSize"]


def u32(v):
    return struct.pack("<I", v)


def record(path):
    return path.encode("latin-1").ljust(RECORD, b"\0")


def tag_block(texts, number=0):
    entries = []
    for key, text in texts:
        t = text.encode("latin-1")
        k = KEYS[key].encode()
        entries.append(struct.pack("<H", len(k)) + k + KINDS["PW_TAG_TEXT"].encode()
                       + u32(len(t)) + t)
    if number:
        k = KEYS["kNumber"].encode()
        entries.append(struct.pack("<H", len(k)) + k + KINDS["PW_TAG_NUMBER"].encode()
                       + u32(number))
    return MAGIC + u32(len(entries)) + b"".join(entries)


def request(path, flag, block):
    return record(path) + bytes([flag]) + u32(len(block)) + block


def pcm(n, fill=0x11):
    return u32(COMMANDS["PcmChunk"]) + u32(n) + bytes([fill]) * n


FINISH, CANCEL = u32(COMMANDS["FinishEncoding"]), u32(COMMANDS["CancelEncoding"])
TAGS = tag_block([("kTitle", "Caf\xe9"), ("kArtist", "A"), ("kAlbum", "B"), ("kYear", "1999"),
                  ("kCategory", "Rock"), ("kAlbumArtist", "V"), ("kComment", "c")], 7)

SEEDS = {
    "encode_tags": b"\0\0" + request("C:\\out\\song.m4a", 1, TAGS) + pcm(1000) + u32(5)
    + pcm(0) + pcm(17) + FINISH,
    "encode_plain": b"\0\0" + request("C:\\out\\song.aac", 0, b"") + pcm(4096) + FINISH,
    "cancel": b"\x01\0" + request("song.m4a", 2, TAGS) + pcm(64) + CANCEL,
    "config": b"\0\0" + record(CONFIG),
    "oversized_chunk": b"\x06\0" + request("C:\\o.m4a", 1, TAGS) + pcm(CHUNK + 1) + FINISH,
    "cut_chunk": b"\x0a\0" + request("C:\\o.m4a", 1, TAGS) + u32(COMMANDS["PcmChunk"])
    + u32(5000) + b"ab",
    "no_zero": b"\0\0" + b"p" * RECORD + b"\1" + u32(0) + FINISH,
    "huge_block": b"\0\0" + record("C:\\o.m4a") + b"\1" + u32(0xFFFFFFFF) + b"xyz",
    "missing_parts": b"\x20\xff" + request("C:\\o.m4a", 1, TAGS) + pcm(10) + FINISH,
}


def token(data):
    return '"' + "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else "\\x%02x" % b
                         for b in data) + '"'


DICTIONARY = [("config", CONFIG.encode() + b"\0"), ("magic", MAGIC), ("suffix", b".m4a"),
              ("huge", u32(0xFFFFFFFF)), ("chunk_max", u32(CHUNK)), ("chunk_over", u32(CHUNK + 1))]
DICTIONARY += [("kind_" + k[len("PW_TAG_"):].lower(), v.encode()) for k, v in KINDS.items()]
DICTIONARY += [("command_" + k, u32(v)) for k, v in COMMANDS.items()]
DICTIONARY += [("key_" + k[1:], v.encode()) for k, v in KEYS.items()]

seeds, dictionary = sys.argv[1], sys.argv[2]
os.makedirs(seeds, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(seeds, name), "wb") as f:
        f.write(data)
with open(dictionary, "w", encoding="ascii") as f:
    f.write("# Tokens of the parent's byte stream and of the tag block (fuzz/make_seeds.py).\n")
    for name, data in DICTIONARY:
        f.write("%s=%s\n" % (name, token(data)))
