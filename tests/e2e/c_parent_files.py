#!/usr/bin/python3
"""Checks the file that c_parent.exe, the parent written in C on pwparent.dll, had the bridge
make, with tools no one here wrote.

manifest.txt in the artifacts folder: "finish.m4a finish.pcm". mutagen finds the top-level boxes
ftyp, moov, mdat and the tags the C parent sent, ffmpeg decodes the file to exactly the bytes
of finish.pcm.
"""
import os
import sys

import filecheck

TIMEOUT = 60
# As c_parent.c sends them.
ITEMS = {"\xa9nam": "From C", "\xa9grp": "The C Parents", "trkn": "5"}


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
    entries = filecheck.read_manifest(folder, "c_parent.exe")
    if entries is None:
        return 1
    results = [(m4a, check(folder, m4a, pcm)) for m4a, pcm in entries]
    return filecheck.report(results, {"finish.m4a"} - {m4a for m4a, _ in entries})


if __name__ == "__main__":
    sys.exit(main())
