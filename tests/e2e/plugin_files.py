#!/usr/bin/python3
"""Checks the MPEG-4 files that plugin_tests.exe handed over, with tools no one here wrote.

manifest.txt in the artifacts folder has one line per file:
  pcm  <file.m4a> <file.pcm>          ffmpeg decodes the file to exactly the bytes of file.pcm,
                                      one pcm_s16le stream, 44,100 Hz, 2 channels
  tags <file.m4a> <title hex> <n>     mutagen reads the title (UTF-8) and the track number n
Every file that plugin_tests.exe hands over on a full run must be there: a test that stopped
before handing its file over fails here too.
"""
import json
import os
import subprocess
import sys

from mutagen.mp4 import MP4

TIMEOUT = 60
EXPECTED = {"tone.m4a", "nocontrol.m4a", "tags.m4a"}


def check_pcm(folder, m4a, pcm):
    path = os.path.join(folder, m4a)
    with open(os.path.join(folder, pcm), "rb") as f:
        sent = f.read()
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-of", "json", "-show_streams", path],
        capture_output=True, timeout=TIMEOUT, check=False)
    if probe.returncode != 0:
        return ["ffprobe failed: " + probe.stderr.decode(errors="replace")]
    streams = json.loads(probe.stdout)["streams"]
    problems = []
    shape = [(s.get("codec_name"), s.get("sample_rate"), s.get("channels")) for s in streams]
    if shape != [("pcm_s16le", "44100", 2)]:
        problems.append("streams %r, wanted one pcm_s16le 44100 Hz stereo" % shape)
    decoded = subprocess.run(
        ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "s16le",
         "-acodec", "pcm_s16le", "-"],
        capture_output=True, timeout=TIMEOUT, check=False)
    if decoded.returncode != 0:
        problems.append("ffmpeg failed: " + decoded.stderr.decode(errors="replace"))
    elif decoded.stdout != sent:
        first = next((i for i, (a, b) in enumerate(zip(decoded.stdout, sent)) if a != b),
                     min(len(decoded.stdout), len(sent)))
        problems.append("decoded %d bytes, sent %d; first difference at byte %d"
                        % (len(decoded.stdout), len(sent), first))
    return problems


def check_tags(folder, m4a, title_hex, track):
    tags = MP4(os.path.join(folder, m4a)).tags
    if tags is None:
        return ["no tags"]
    problems = []
    want_title = bytes.fromhex(title_hex).decode("utf-8")
    if tags.get("\xa9nam") != [want_title]:
        problems.append("title %r, wanted %r" % (tags.get("\xa9nam"), want_title))
    if tags.get("trkn") != [(int(track), 0)]:
        problems.append("trkn %r, wanted [(%s, 0)]" % (tags.get("trkn"), track))
    return problems


def main():
    folder = sys.argv[1]
    manifest = os.path.join(folder, "manifest.txt")
    if not os.path.exists(manifest):
        print("no manifest: plugin_tests.exe handed nothing over")
        return 1
    failures = 0
    seen = set()
    with open(manifest) as f:
        entries = [line.split() for line in f if line.strip()]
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
