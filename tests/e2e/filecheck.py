"""Linux-side checks of the MPEG-4 files the Wine tests hand over, with tools no one here wrote.

The Windows side copies each file into an artifacts folder and lists the checks to make in
manifest.txt there, one whitespace-separated entry a line.
"""
import json
import os
import subprocess

from mutagen.mp4 import MP4, Atoms


def read_manifest(folder, producer):
    """The entries of folder/manifest.txt, each a list of words; None (and a note) without it."""
    manifest = os.path.join(folder, "manifest.txt")
    if not os.path.exists(manifest):
        print("no manifest: %s handed nothing over" % producer)
        return None
    with open(manifest) as f:
        return [line.split() for line in f if line.strip()]


def report(results, missing=()):
    """Prints a line for each checked file, "ok" or "FAILED" with its problems below it, then a
    line for each name in `missing`, a file that was not handed over. results: (label, problems)
    pairs. Returns the exit status: 0 when every file passed and none is missing."""
    width = max((len(label) for label, _ in results), default=0)
    failures = 0
    for label, problems in results:
        print("%-*s %s" % (width, label, "ok" if not problems else "FAILED"))
        for problem in problems:
            print("    " + problem)
        failures += bool(problems)
    for name in sorted(missing):
        print("%s was not handed over" % name)
        failures += 1
    return 1 if failures else 0


def audio_problems(path, pcm_path, timeout):
    """What keeps the file from decoding (ffmpeg) to exactly the bytes of pcm_path, in one
    pcm_s16le stream of 44,100 Hz and 2 channels; empty when it does."""
    with open(pcm_path, "rb") as f:
        sent = f.read()
    probe = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams", path],
                           capture_output=True, timeout=timeout, check=False)
    if probe.returncode != 0:
        return ["ffprobe failed: " + probe.stderr.decode(errors="replace")]
    problems = []
    shape = [(s.get("codec_name"), s.get("sample_rate"), s.get("channels"))
             for s in json.loads(probe.stdout)["streams"]]
    if shape != [("pcm_s16le", "44100", 2)]:
        problems.append("streams %r, wanted one pcm_s16le 44100 Hz stereo" % shape)
    decoded = subprocess.run(
        ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "s16le",
         "-acodec", "pcm_s16le", "-"], capture_output=True, timeout=timeout, check=False)
    if decoded.returncode != 0:
        problems.append("ffmpeg failed: " + decoded.stderr.decode(errors="replace"))
    elif decoded.stdout != sent:
        first = next((i for i, (a, b) in enumerate(zip(decoded.stdout, sent)) if a != b),
                     min(len(decoded.stdout), len(sent)))
        problems.append("decoded %d bytes, sent %d; first difference at byte %d"
                        % (len(decoded.stdout), len(sent), first))
    return problems


def top_level_boxes(path):
    """The types of the file's top-level boxes, in file order, as mutagen parses them."""
    with open(path, "rb") as f:
        return [atom.name.decode("latin-1") for atom in Atoms(f).atoms]


def read_tags(path):
    """The file's iTunes items as mutagen reads them; None when it has none."""
    return MP4(path).tags


def item_problems(tags, key, value):
    """Whether mutagen read item `key` with the text `value`; for trkn, value is the track
    number. Empty when it did."""
    got = tags.get(key) if tags is not None else None
    want = [(int(value), 0)] if key == "trkn" else [value]
    return [] if got == want else ["%r is %r, wanted %r" % (key, got, want)]


def tagged_file_problems(path, pcm_path, items, timeout):
    """What keeps a file the bridge finished with tags from being right: the top-level boxes
    ftyp, moov, mdat and no other (rewritten with the movie box first, its free space dropped),
    each of `items` (item code to value, as item_problems takes them), and the audio
    (audio_problems). Empty when it is right."""
    problems = []
    boxes = top_level_boxes(path)
    if boxes != ["ftyp", "moov", "mdat"]:
        problems.append("top-level boxes %r, wanted ftyp, moov, mdat" % boxes)
    tags = read_tags(path)
    for key, value in items.items():
        problems += item_problems(tags, key, value)
    return problems + audio_problems(path, pcm_path, timeout)


def check_tagged_files(folder, producer, items, expected, timeout):
    """tagged_file_problems for each "<x.m4a> <x.pcm>" line of folder/manifest.txt, reported;
    every name in `expected` must have been handed over. Returns the exit status."""
    entries = read_manifest(folder, producer)
    if entries is None:
        return 1
    results = [(m4a, tagged_file_problems(os.path.join(folder, m4a), os.path.join(folder, pcm),
                                          items, timeout)) for m4a, pcm in entries]
    return report(results, set(expected) - {m4a for m4a, _ in entries})
