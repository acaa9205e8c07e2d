#!/usr/bin/python3
"""Checks the files of the eight bridges run at once, with tools no one here wrote.

manifest.txt in the artifacts folder (written by faults_load_tests.exe):
  file <x.m4a> <x.pcm>            ffmpeg decodes x.m4a to exactly the bytes of x.pcm (one
                                  pcm_s16le stream, 44,100 Hz, 2 channels); the top-level boxes
                                  start with ftyp, moov (the file was optimized)
  item <x.m4a> <key hex> <value hex>   mutagen reads that item with that UTF-8 text; for trkn the
                                  value is the track number
All eight files must be there, each with its items.
"""
import json
import os
import struct
import subprocess
import sys

from mutagen.mp4 import MP4

BRIDGES = 8
TIMEOUT = 120


def top_level(path):
    boxes = []
    with open(path, "rb") as f:
        size_left = os.path.getsize(path)
        at = 0
        while at + 8 <= size_left:
            f.seek(at)
            size, kind = struct.unpack(">I4s", f.read(8))
            if size == 1:
                size = struct.unpack(">Q", f.read(8))[0]
            elif size == 0:
                size = size_left - at
            if size < 8:
                break
            boxes.append(kind.decode("latin-1"))
            at += size
    return boxes


def check_file(folder, m4a, pcm):
    path = os.path.join(folder, m4a)
    with open(os.path.join(folder, pcm), "rb") as f:
        sent = f.read()
    problems = []
    boxes = top_level(path)
    if boxes[:2] != ["ftyp", "moov"]:
        problems.append("top-level boxes %r: the movie box is not first" % boxes)
    probe = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams", path],
                           capture_output=True, timeout=TIMEOUT, check=False)
    if probe.returncode != 0:
        return problems + ["ffprobe failed: " + probe.stderr.decode(errors="replace")]
    shape = [(s.get("codec_name"), s.get("sample_rate"), s.get("channels"))
             for s in json.loads(probe.stdout)["streams"]]
    if shape != [("pcm_s16le", "44100", 2)]:
        problems.append("streams %r, wanted one pcm_s16le 44100 Hz stereo" % shape)
    decoded = subprocess.run(
        ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "s16le",
         "-acodec", "pcm_s16le", "-"], capture_output=True, timeout=TIMEOUT, check=False)
    if decoded.returncode != 0:
        problems.append("ffmpeg failed: " + decoded.stderr.decode(errors="replace"))
    elif decoded.stdout != sent:
        first = next((i for i, (a, b) in enumerate(zip(decoded.stdout, sent)) if a != b),
                     min(len(decoded.stdout), len(sent)))
        problems.append("decoded %d bytes, sent %d; first difference at byte %d"
                        % (len(decoded.stdout), len(sent), first))
    return problems


def check_item(tags, key_hex, value_hex):
    key = bytes.fromhex(key_hex).decode("latin-1")
    value = bytes.fromhex(value_hex).decode("utf-8")
    got = tags.get(key) if tags is not None else None
    want = [(int(value), 0)] if key == "trkn" else [value]
    return [] if got == want else ["%r is %r, wanted %r" % (key, got, want)]


def main():
    folder = sys.argv[1]
    manifest = os.path.join(folder, "manifest.txt")
    if not os.path.exists(manifest):
        print("no manifest: faults_load_tests.exe handed nothing over")
        return 1
    with open(manifest) as f:
        entries = [line.split() for line in f if line.strip()]
    files = [e for e in entries if e[0] == "file"]
    items = [e for e in entries if e[0] == "item"]
    failures = 0
    if len(files) != BRIDGES:
        print("%d files handed over, wanted %d" % (len(files), BRIDGES))
        failures += 1
    for _, m4a, pcm in files:
        problems = check_file(folder, m4a, pcm)
        mine = [e for e in items if e[1] == m4a]
        if len(mine) != 11:
            problems.append("%d items to check, wanted 11" % len(mine))
        tags = MP4(os.path.join(folder, m4a)).tags
        for _, _, key_hex, value_hex in mine:
            problems += check_item(tags, key_hex, value_hex)
        print("%-12s %s" % (m4a, "ok" if not problems else "FAILED"))
        for problem in problems:
            print("    " + problem)
        failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
