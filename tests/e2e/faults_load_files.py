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
import os
import sys

import filecheck

BRIDGES = 8
TIMEOUT = 120


def check_file(folder, m4a, pcm):
    path = os.path.join(folder, m4a)
    problems = []
    boxes = filecheck.top_level_boxes(path)
    if boxes[:2] != ["ftyp", "moov"]:
        problems.append("top-level boxes %r: the movie box is not first" % boxes)
    return problems + filecheck.audio_problems(path, os.path.join(folder, pcm), TIMEOUT)


def check_item(tags, key_hex, value_hex):
    return filecheck.item_problems(tags, bytes.fromhex(key_hex).decode("latin-1"),
                                   bytes.fromhex(value_hex).decode("utf-8"))


def main():
    folder = sys.argv[1]
    entries = filecheck.read_manifest(folder, "faults_load_tests.exe")
    if entries is None:
        return 1
    files = [e for e in entries if e[0] == "file"]
    items = [e for e in entries if e[0] == "item"]
    results = []
    if len(files) != BRIDGES:
        results.append(("files", ["%d handed over, wanted %d" % (len(files), BRIDGES)]))
    for _, m4a, pcm in files:
        problems = check_file(folder, m4a, pcm)
        mine = [e for e in items if e[1] == m4a]
        if len(mine) != 11:
            problems.append("%d items to check, wanted 11" % len(mine))
        tags = filecheck.read_tags(os.path.join(folder, m4a))
        for _, _, key_hex, value_hex in mine:
            problems += check_item(tags, key_hex, value_hex)
        results.append((m4a, problems))
    return filecheck.report(results)


if __name__ == "__main__":
    sys.exit(main())
