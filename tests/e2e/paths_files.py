#!/usr/bin/python3
"""Checks the files that paths_tests.exe made at the end of long paths, with tools no one here
wrote.

manifest.txt in the artifacts folder has one line per file:
  <x.m4a> <x.pcm>    mutagen finds the top-level boxes ftyp, moov, mdat and no other (the file
                     was rewritten with the movie box first, its free space dropped) and reads
                     the five extra items; ffmpeg decodes it to exactly the bytes of x.pcm
Every file of a full run must be there.
"""
import os
import sys

import filecheck

TIMEOUT = 60
EXPECTED = {"len240.m4a", "len252.m4a", "len255.m4a", "len259.m4a", "len259-one-byte-name.m4a"}
# As paths_tests.cpp sends them.
ITEMS = {"\xa9grp": "Album artist", "\xa9url": "http://example.invalid/long",
         "\xa9cpy": "(c) 2001", "\xa9enc": "pipewright", "\xa9cmt": "a comment"}


def check(folder, m4a, pcm):
    path = os.path.join(folder, m4a)
    problems = []
    boxes = filecheck.top_level_boxes(path)
    if boxes != ["ftyp", "moov", "mdat"]:
        problems.append("top-level boxes %r, wanted ftyp, moov, mdat" % boxes)
    tags = filecheck.read_tags(path)
    for key, value in ITEMS.items():
        problems += filecheck.item_problems(tags, key, value)
    return problems + filecheck.audio_problems(path, os.path.join(folder, pcm), TIMEOUT)


def main():
    folder = sys.argv[1]
    entries = filecheck.read_manifest(folder, "paths_tests.exe")
    if entries is None:
        return 1
    results = [(m4a, check(folder, m4a, pcm)) for m4a, pcm in entries]
    return filecheck.report(results, EXPECTED - {m4a for m4a, _ in entries})


if __name__ == "__main__":
    sys.exit(main())
