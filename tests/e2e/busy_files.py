#!/usr/bin/python3
"""Checks the files that busy_tests.exe left where the bridge left them, with tools no one here
wrote.

manifest.txt in the artifacts folder has one line per file, <case>/<file> relative to it:
  final    <case>/<file> <pcm>  top-level boxes ftyp, moov, mdat and no other (rewritten with the
                                movie box first), the five extra items (mutagen)
  unmoved  <case>/<file> <pcm>  the five extra items, the movie box still last (the rewrite did
                                not take the output's place)
  untagged <case>/<file> <pcm>  as the plug-in wrote it: no extra item, the movie box last
Each file must also decode (ffmpeg) to exactly the bytes of <pcm>, and be alone in its folder.
Every file of a full run must be there.
"""
import os
import sys

import filecheck

TIMEOUT = 120
EXPECTED = {
    "nobody", "read-share-read", "read-share-readwrite", "read-share-all",
    "readwrite-share-readwrite", "too-long-read-share-read", "too-long-read-share-readwrite",
    "killed-during-the-copy", "killed-while-the-rename-waits",
}
# As busy_support.cpp sends them.
ITEMS = {"\xa9grp": "Album artist", "\xa9url": "http://example.invalid/busy",
         "\xa9cpy": "(c) 2001", "\xa9enc": "pipewright", "\xa9cmt": "held for a moment"}


def check(folder, kind, relative, pcm):
    path = os.path.join(folder, relative)
    if not os.path.exists(path):
        return ["missing"]
    beside = sorted(set(os.listdir(os.path.dirname(path))) - {os.path.basename(path)})
    problems = ["beside it: %s" % ", ".join(beside)] if beside else []
    boxes = filecheck.top_level_boxes(path)
    if kind == "final" and boxes != ["ftyp", "moov", "mdat"]:
        problems.append("top-level boxes %r, wanted ftyp, moov, mdat" % boxes)
    if kind in ("unmoved", "untagged") and (not boxes or boxes[-1] != "moov"):
        problems.append("top-level boxes %r, wanted the movie box last" % boxes)
    tags = filecheck.read_tags(path)
    if kind == "untagged":
        problems += ["%r is there" % key for key in ITEMS if tags is not None and key in tags]
    else:
        for key, value in ITEMS.items():
            problems += filecheck.item_problems(tags, key, value)
    return problems + filecheck.audio_problems(path, os.path.join(folder, pcm), TIMEOUT)


def main():
    folder = sys.argv[1]
    entries = filecheck.read_manifest(folder, "busy_tests.exe")
    if entries is None:
        return 1
    results = [("%-8s %s" % (kind, relative), check(folder, kind, relative, pcm))
               for kind, relative, pcm in entries]
    return filecheck.report(results, EXPECTED - {relative.split("/")[0] for _, relative, _ in entries})


if __name__ == "__main__":
    sys.exit(main())
