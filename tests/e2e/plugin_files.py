#!/ usr / bin / python3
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


def check(folder, kind, m4a, args):
    if kind == "pcm":
        return check_pcm(folder, m4a, *args)
    if kind == "tags":
        return check_tags(folder, m4a, *args)
    return ["unknown check " + kind]


def main():
    folder = sys.argv[1]
    entries = filecheck.read_manifest(folder, "plugin_tests.exe")
    if entries is None:
        return 1
    results = [("%-4s %s" % (kind, m4a), check(folder, kind, m4a, args))
               for kind, m4a, *args in entries]
    return filecheck.report(results, EXPECTED - {entry[1] for entry in entries})


if __name__ == "__main__":
    sys.exit(main())
