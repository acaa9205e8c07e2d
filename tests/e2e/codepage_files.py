#!/usr/bin/python3
"""Checks the file that codepage_tests.exe encoded with double-byte text in its path and tags.

manifest.txt in the artifacts folder has one line:
  <file.m4a> <item hex>=<text hex> ... 74726b6e=<n>
items in Latin-1 (a9 6e 61 6d is the title), texts in UTF-8, the track number in decimal.
mutagen must read each item back as exactly that text, and the file's top-level boxes must be
ftyp, moov, mdat in this order (the bridge rewrote it with the movie box first).
"""
import os
import sys

import filecheck


def check(folder, name, pairs):
    path = os.path.join(folder, name)
    tags = filecheck.read_tags(path)
    problems = []
    for pair in pairs:
        key_hex, value = pair.split("=")
        key = bytes.fromhex(key_hex).decode("latin-1")
        if key != "trkn":
            value = bytes.fromhex(value).decode("utf-8")
        problems += filecheck.item_problems(tags, key, value)
    boxes = filecheck.top_level_boxes(path)
    if boxes != ["ftyp", "moov", "mdat"]:
        problems.append("top-level boxes %r, wanted ftyp, moov, mdat" % boxes)
    return problems


def main():
    folder = sys.argv[1]
    entries = filecheck.read_manifest(folder, "codepage_tests.exe")
    if not entries:
        print("nothing was handed over")
        return 1
    return filecheck.report([(name, check(folder, name, pairs)) for name, *pairs in entries])


if __name__ == "__main__":
    sys.exit(main())
