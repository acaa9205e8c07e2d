#!/usr/bin/python3
"""Checks the MPEG-4 files that plugin_tests.exe handed over, with tools no one here wrote.

manifest.txt in the artifacts folder has one line per file:
  pcm  <file.m4a> <file.pcm>          ffmpeg decodes the file to exactly the bytes of file.pcm,
                                      one pcm_s16le stream, 44,100 Hz, 2 channels
  tags <file.m4a> <title hex> <n>     mutagen reads the title (UTF-8) and the track number n
Every file that plugin_tests.exe hands over on a full run must be there: a test that stopped
before handing its file over fails here too.
"""
import os
import sys

import filecheck

TIMEOUT = 60
EXPECTED = {"tone.m4a", "nocontrol.m4a", "tags.m4a"}


def check_pcm(folder, m4a, pcm):
    return filecheck.audio_problems(os.path.join(folder, m4a), os.path.join(folder, pcm), TIMEOUT)


def check_tags(folder, m4a, title_hex, track):
    tags = filecheck.read_tags(os.path.join(folder, m4a))
    if tags is None:
        return ["no tags"]
    return (filecheck.item_problems(tags, "\xa9nam", bytes.fromhex(title_hex).decode("utf-8"))
            + filecheck.item_problems(tags, "trkn", track))


def main():
    folder = sys.argv[1]
    entries = filecheck.read_manifest(folder, "plugin_tests.exe")
    if entries is None:
        return 1
    failures = 0
    seen = set()
    for entry in entries:
        kind, m4a, args = entry[0], entry[1], entry[2:]
        seen.add(m4a)
        if kind == "pcm":
            problems = check_pcm(folder, m4a, *args)
        elif kind == "tags":
            problems = check_tags(folder, m4a, *args)
        else:
            problems = ["unknown check " + kind]
        print("%-4s %-16s %s" % (kind, m4a, "ok" if not problems else "FAILED"))
        for problem in problems:
            print("     " + problem)
        failures += bool(problems)
    for missing in sorted(EXPECTED - seen):
        print("%s was not handed over" % missing)
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
