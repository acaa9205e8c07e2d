#!/usr/bin/python3
"""Tests of pwdrive.exe, the reference parent, driven from the Linux side as a user runs it.

    /usr/bin/python3 tests/e2e/pwdrive_tests.py --bin BUILD/bin --work DIR [unittest args]

Runs under the Wine environment of the caller (scripts/wine-env.sh). fake_bridge.exe
(tests/fakes/fake_bridge.cpp) stands in for the bridge where a test needs to see every byte
pwdrive sends or a bridge that misbehaves; the real pipewright.exe with the stand-in aac.dll is
used for the runs checked by ffprobe and mutagen. Every Wine run has a deadline; output goes to
files, so a Wine helper process that keeps a pipe open cannot make a test wait.
"""
import argparse
import hashlib
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import time
import unittest

ARGS = None
RATE_BYTES = 176400
NEEDED = "PCM, 16-bit, stereo, 44,100 Hz"


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def u32(v):
    return struct.pack("<I", v)


# --- WAV files built byte by byte ----------------------------------------------------------

SUBTYPE_TAIL = bytes.fromhex("000000001000800000aa00389b71")


def fmt_chunk(tag=1, channels=2, rate=44100, bits=16, block=None, extensible=None, size=16):
    block = block if block is not None else channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    if extensible is not None:
        valid, subtype = extensible
        body = struct.pack("<HHIIHH", 0xFFFE, channels, rate, rate * block, block, bits)
        body += struct.pack("<HHI", 22, valid, 3) + subtype
    elif size > 16:
        body += struct.pack("<H", 0) + bytes(size - 18)
    return chunk(b"fmt ", body)


def chunk(fourcc, body, size=None):
    pad = b"\0" if len(body) % 2 else b""
    return fourcc + u32(len(body) if size is None else size) + body + pad


def wav(*chunks, riff_size=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + u32(len(body) if riff_size is None else riff_size) + body


def pcm(seconds=None, nbytes=None, seed=1):
    """Deterministic audio that is not silence."""
    n = nbytes if nbytes is not None else int(seconds * RATE_BYTES)
    block = hashlib.sha256(str(seed).encode()).digest() * 64
    return (block * (n // len(block) + 1))[:n]


def plain_wav(audio):
    return wav(fmt_chunk(), chunk(b"data", audio))


def subtype(code):
    return struct.pack("<H", code) + SUBTYPE_TAIL


# --- What pwdrive put on the pipe, as the fake bridge recorded it ---------------------------


def parse_tag_block(block):
    if not block:
        return {}
    assert block[:4] == b"PWT1", block[:8]
    count, at, tags = struct.unpack_from("<I", block, 4)[0], 8, {}
    for _ in range(count):
        (klen,) = struct.unpack_from("<H", block, at)
        key = block[at + 2:at + 2 + klen].decode("ascii")
        at += 2 + klen
        kind = block[at:at + 1]
        (word,) = struct.unpack_from("<I", block, at + 1)
        at += 5
        if kind == b"T":
            tags[key] = block[at:at + word]
            at += word
        else:
            assert kind == b"N", kind
            tags[key] = word
    assert at == len(block), "bytes left over in the tag block"
    return tags


def parse_wire(data):
    wire = {"record": data[:261]}
    at = 261
    if data[:7] == b"Config\0":
        wire["rest"] = data[261:]
        return wire
    wire["flag"] = data[at]
    (n,) = struct.unpack_from("<I", data, at + 1)
    wire["block_length"] = n
    wire["tags"] = parse_tag_block(data[at + 5:at + 5 + n])
    at += 5 + n
    wire["chunks"], audio, wire["commands"] = [], bytearray(), []
    while at < len(data):
        (command,) = struct.unpack_from("<I", data, at)
        at += 4
        wire["commands"].append(command)
        if command == 0:
            (n,) = struct.unpack_from("<I", data, at)
            wire["chunks"].append(n)
            audio += data[at + 4:at + 4 + n]
            at += 4 + n
    wire["audio"] = bytes(audio)
    return wire


def record_of(path):
    raw = path.encode("cp1252")
    return raw + b"\0" * (261 - len(raw))


# --- Running pwdrive -------------------------------------------------------------------------


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n")


class Result:
    def __init__(self, rc, out, err, seconds):
        self.rc, self.out, self.err, self.seconds = rc, out, err, seconds
        self.text = out + err

    def __repr__(self):
        return f"rc={self.rc} after {self.seconds:.1f} s\n--- stdout\n{self.out}--- stderr\n{self.err}"


def wine_env(extra=None):
    env = dict(os.environ, LC_ALL="C.UTF-8", WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    env.update(extra or {})
    return env


def on_terminal(command, env, stdout, stderr):
    """Starts `command` in a terminal of its own (pty.fork): standard input a pipe, whose writing
    end is returned with the child's pid and the terminal; output and errors into the two files.
    """
    audio_read, audio_write = os.pipe()
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.dup2(audio_read, 0)
            os.dup2(os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
            os.dup2(os.open(stderr, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 2)
            os.execvpe(command[0], command, env)
        finally:
            os._exit(127)
    os.close(audio_read)
    return pid, terminal, audio_write


def drain(terminal):
    if select.select([terminal], [], [], 0.05)[0]:
        try:
            os.read(terminal, 65536)
        except OSError:
            pass


class Case(unittest.TestCase):
    """Each test gets a fresh directory of its own under --work."""

    def setUp(self):
        self.dir = os.path.join(ARGS.work, self.id().split(".", 1)[1])
        if os.path.isdir(self.dir):  # a folder a test left immutable goes too
            subprocess.run(["chattr", "-R", "-i", self.dir], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "wire.bin")

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def pwdrive(self, *args, stdin=None, env=None, exe=None, cwd=None, timeout=60):
        """Runs pwdrive.exe under Wine; stdin, when given, is bytes sent through a pipe."""
        out, err = self.path("stdout.txt"), self.path("stderr.txt")
        exe = exe or ARGS.pwdrive
        start = time.monotonic()
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = subprocess.run(["wine", exe, *args], input=stdin, stdout=o, stderr=e,
                                  stdin=None if stdin is not None else subprocess.DEVNULL,
                                  env=wine_env(env), cwd=cwd or self.dir, timeout=timeout)
        return Result(proc.returncode, read_text(out), read_text(err), time.monotonic() - start)

    def fake(self, *args, mode="record", **kw):
        """pwdrive with the fake bridge; what it received lands in self.log."""
        env = {"PW_FAKE_BRIDGE": mode, "PW_FAKE_BRIDGE_LOG": winpath(self.log)}
        bridge = winpath(os.path.join(ARGS.bin, "fake_bridge.exe"))
        return self.pwdrive("--bridge", bridge, *args, env=env, **kw)

    def wire(self):
        with open(self.log, "rb") as f:
            return parse_wire(f.read())

    def pwdrive_ctrl_c(self, args, ready, env=None, feed=b"", before=None):
        """pwdrive in a terminal of its own; Ctrl+C typed once ready(stdout, stderr) holds.

        Wine gives a console program a console of its own on its controlling terminal; a 0x03
        written to that terminal reaches the program's console control handler as CTRL_C_EVENT,
        as a key press does on Windows. Standard input is a pipe this test holds open, fed with
        `feed`; `before` runs just before the key.
        """
        stdout, stderr = self.path("stdout.txt"), self.path("stderr.txt")
        pid, terminal, audio_write = on_terminal(["wine", ARGS.pwdrive, *args], wine_env(env),
                                                 stdout, stderr)
        deadline = time.monotonic() + 60
        status = None
        try:
            if feed:
                os.write(audio_write, feed)
            while not ready(read_text(stdout), read_text(stderr)):
                self.assertLess(time.monotonic(), deadline, read_text(stdout) + read_text(stderr))
                drain(terminal)
            time.sleep(0.5)
            if before:
                before()
            os.write(terminal, b"\x03")
            while status is None:
                self.assertLess(time.monotonic(), deadline, read_text(stdout) + read_text(stderr))
                drain(terminal)
                done, status = os.waitpid(pid, os.WNOHANG)
                status = os.waitstatus_to_exitcode(status) if done else None
        finally:
            os.close(audio_write)
            if status is None:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
            os.close(terminal)
        return Result(status, read_text(stdout), read_text(stderr), 0)

    def pwdrive_on_terminal(self, *args, env=None):
        """pwdrive with its standard output and error on a terminal (its console under Wine);
        the exit status and what the terminal shows, its control sequences taken out."""
        pid, terminal = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.dir)
                os.execvpe("wine", ["wine", ARGS.pwdrive, *args], wine_env(env))
            finally:
                os._exit(127)
        shown, status, deadline = b"", None, time.monotonic() + 60
        try:
            while status is None or select.select([terminal], [], [], 0.2)[0]:
                self.assertLess(time.monotonic(), deadline, shown)
                if select.select([terminal], [], [], 0.05)[0]:
                    try:
                        piece = os.read(terminal, 65536)
                    except OSError:
                        piece = b""
                    if not piece and status is not None:
                        break
                    shown += piece
                if status is None:
                    done, raw = os.waitpid(pid, os.WNOHANG)
                    status = os.waitstatus_to_exitcode(raw) if done else None
        finally:
            if status is None:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
            os.close(terminal)
        # A cursor moved forward n places is n blanks; the console breaks lines at 80 columns.
        text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), shown)
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text).replace(b"\r", b"")
        return status, text.decode("utf-8", "replace")

    def assertRefused(self, result, *phrases):
        self.assertEqual(result.rc, 2, result)
        for phrase in phrases:
            self.assertIn(phrase, result.err, result)
        self.assertFalse(os.path.exists(self.log), "the bridge was started")


# --- Refused before the bridge starts -------------------------------------------------------


class Refusals(Case):
    def test_wav_of_another_format_is_refused_with_what_it_is(self):
        float_sub, unknown_sub = subtype(3), bytes(range(16))
        cases = [
            ("8-bit mono", wav(fmt_chunk(channels=1, rate=22050, bits=8), chunk(b"data", b"\x80" * 100)),
             "a WAV file with PCM audio, 8-bit, mono, 22,050 Hz"),
            ("48 kHz", wav(fmt_chunk(rate=48000), chunk(b"data", pcm(0.1))),
             "PCM audio, 16-bit, stereo, 48,000 Hz"),
            ("float", wav(fmt_chunk(tag=3, bits=32), chunk(b"data", bytes(800))),
             "IEEE float audio, 32-bit, stereo, 44,100 Hz"),
            ("a-law", wav(fmt_chunk(tag=6, bits=8), chunk(b"data", bytes(800))), "A-law audio"),
            ("extensible 24-bit 5.1", wav(fmt_chunk(channels=6, rate=48000, bits=24,
                                                     extensible=(24, subtype(1))),
                                           chunk(b"data", bytes(1800))),
             "a WAV file (WAVE_FORMAT_EXTENSIBLE) with PCM audio, 24-bit, 6 channels, 48,000 Hz"),
            ("extensible float", wav(fmt_chunk(bits=32, extensible=(32, float_sub)),
                                     chunk(b"data", bytes(800))), "EXTENSIBLE) with IEEE float"),
            ("extensible 12 of 16 bits", wav(fmt_chunk(extensible=(12, subtype(1))),
                                             chunk(b"data", pcm(0.1))), "16-bit (12 bits used)"),
            ("extensible unknown", wav(fmt_chunk(extensible=(16, unknown_sub)), chunk(b"data", pcm(0.1))),
             "subformat {03020100-0504-0706-0809-0A0B0C0D0E0F}"),
            ("wrong block align", wav(fmt_chunk(block=6), chunk(b"data", pcm(0.1))),
             "contradicts itself"),
            ("data before fmt", wav(chunk(b"data", pcm(0.1)), fmt_chunk()), "no fmt chunk before"),
            ("no data", wav(fmt_chunk(), chunk(b"LIST", b"INFOxx")), "no data chunk"),
            ("short fmt", wav(chunk(b"fmt ", bytes(14)), chunk(b"data", pcm(0.1))), "fmt chunk is too short"),
            ("FLAC", b"fLaC\0\0\0\x22" + bytes(40), "is FLAC audio"),
            ("MP3", b"ID3\x04\0\0\0\0\0\0" + bytes(40), "is MP3 audio"),
            ("MPEG-4", b"\0\0\0\x1cftypM4A " + bytes(40), "is an MPEG-4 file"),
            ("RF64", b"RF64" + b"\xff" * 4 + b"WAVEds64" + bytes(40), "RF64"),
            ("text", b"hello, world\n", 'not a WAV file (it starts with "hell")'),
            ("empty", b"", "is an empty file"),
        ]
        for name, data, phrase in cases:
            with self.subTest(name):
                path = self.write("in.wav", data)
                r = self.fake(winpath(path), winpath(self.path("out.m4a")))
                self.assertRefused(r, phrase)
                if name != "empty" and "RF64" not in name and "text" not in name:
                    self.assertIn("needed: a WAV file with " + NEEDED, r.err, r)

    def test_output_path_over_260_bytes_is_refused_never_cut(self):
        wavfile = self.write("in.wav", plain_wav(pcm(0.1)))
        base = winpath(self.dir) + "\\"
        for length, accepted in [(259, True), (260, False), (261, False), (400, False)]:
            with self.subTest(length=length):
                target = base + "d" * (length - len(base) - 4) + ".m4a"
                self.assertEqual(len(target), length)
                if os.path.exists(self.log):
                    os.remove(self.log)
                r = self.fake(winpath(wavfile), target)
                if accepted:
                    self.assertEqual(r.rc, 0, r)
                    self.assertEqual(self.wire()["record"], record_of(target))
                elif length == 260:  # the record takes it, Windows' file calls do not
                    self.assertRefused(r, "is 260 characters long", "at most 259")
                else:
                    self.assertRefused(r, f"is {length} bytes long", "at most 260")

    def test_an_output_the_plug_in_could_not_write_is_refused_before_the_bridge(self):
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.1))))
        os.makedirs(self.path("a folder"))
        self.write("a file", b"x")
        old = self.write("old.m4a", b"an older file")
        os.chmod(old, 0o444)  # Wine shows a file no one may write as read-only
        locked = self.path("locked")
        os.makedirs(locked)
        # An immutable folder takes no new file, whoever asks (Wine as root ignores permissions).
        subprocess.run(["chattr", "+i", locked], check=True)
        self.addCleanup(subprocess.run, ["chattr", "-i", locked])
        cases = [
            (winpath(self.path("missing")) + "\\o.m4a",
             "the output's folder %s\\ does not exist" % winpath(self.path("missing"))),
            (winpath(self.path("a folder")), "the output %s is a folder" % winpath(self.path("a folder"))),
            (winpath(self.path("a folder")) + "\\", "names a folder, not a file"),
            (winpath(self.path("a file")) + "\\o.m4a", "is a file, not a folder"),
            (winpath(old), "is read-only: the plug-in cannot write over it"),
            (winpath(locked) + "\\o.m4a", "the output's folder %s\\ does not take a new file"
             % winpath(locked)),
        ]
        for output, phrase in cases:
            with self.subTest(output=output):
                r = self.fake(wavfile, output)
                self.assertRefused(r, phrase)
                self.assertLess(r.seconds, 30, r)
        with open(old, "rb") as f:
            self.assertEqual(f.read(), b"an older file")
        self.assertEqual(os.listdir(locked), [])
        self.assertEqual(sorted(os.listdir(self.path("a folder"))), [], "the check left its file")

    def test_text_the_ansi_code_page_cannot_hold_is_refused(self):
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.1))))
        r = self.fake("--title", "東京", wavfile, winpath(self.path("out.m4a")))
        self.assertRefused(r, "--title has characters that the ANSI code page 1252 cannot hold")
        r = self.fake(wavfile, winpath(self.path("東京.m4a")))
        self.assertRefused(r, "the output path", "cannot hold")

    def test_command_line_mistakes(self):
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.1))))
        out = winpath(self.path("out.m4a"))
        cases = [
            ([], "INPUT and OUTPUT are needed"),
            ([wavfile], "INPUT and OUTPUT are needed"),
            ([wavfile, out, "extra"], "too many arguments"),
            (["--track", "3/12", wavfile, out], "--track needs a whole number"),
            (["--track", "4294967296", wavfile, out], "--track needs a whole number"),
            (["--timeout", "0", wavfile, out], "--timeout needs a number of seconds"),
            (["--timeout", "nan", wavfile, out], "--timeout needs a number of seconds"),
            (["--timeout", "inf", wavfile, out], "--timeout needs a number of seconds"),
            (["--timeout", "-1", wavfile, out], "--timeout needs a number of seconds"),
            (["--timeout", "86401", wavfile, out], "--timeout needs a number of seconds"),
            (["--config", wavfile, out], "--config sends no audio"),
            (["--config", "--no-tags"], "--config sends no audio"),
            (["--config", "--raw"], "--config sends no audio"),
            (["--config", "--title", "x"], "--config sends no audio"),
            (["--colour", "red", wavfile, out], "unknown option --colour"),
            (["--title"], "--title needs a value"),
        ]
        for args, phrase in cases:
            with self.subTest(args=args):
                if os.path.exists(self.log):
                    os.remove(self.log)  # a bridge one case started does not fail the next
                self.assertRefused(self.fake(*args), phrase)

    def test_missing_bridge(self):
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.1))))
        out = winpath(self.path("out.m4a"))
        r = self.pwdrive("--bridge", winpath(self.path("nowhere.exe")), wavfile, out)
        self.assertRefused(r, "the bridge was not found at " + winpath(self.path("nowhere.exe")))
        # Without --bridge it looks beside itself.
        alone = self.path("alone")
        os.makedirs(alone)
        shutil.copy(ARGS.pwdrive, alone)
        r = self.pwdrive(wavfile, out, exe=os.path.join(alone, "pwdrive.exe"))
        self.assertRefused(r, "not found at " + winpath(alone) + "\\pipewright.exe",
                           "name it with --bridge")


# --- What goes on the pipe ------------------------------------------------------------------


class Wire(Case):
    def check_audio(self, r, audio):
        self.assertEqual(r.rc, 0, r)
        w = self.wire()
        self.assertEqual(w["audio"], audio)
        self.assertTrue(all(0 < n <= 256000 for n in w["chunks"]), w["chunks"])
        self.assertTrue(all(n == 256000 for n in w["chunks"][:-1]), w["chunks"])
        self.assertEqual(w["commands"][-1], 1, "the last command is finish")
        self.assertEqual(w["commands"].count(1), 1)
        return w

    def test_wav_variants_send_exactly_their_audio(self):
        long, odd = pcm(nbytes=700001, seed=2), pcm(nbytes=1001, seed=3)
        ext = fmt_chunk(extensible=(16, subtype(1)))
        cases = [
            ("plain", plain_wav(long), long),
            ("extensible, odd chunks around, chunk after data",
             wav(chunk(b"JUNK", b"abc"), ext, chunk(b"LIST", b"INFOISFT\x03\0\0\0ab\0"),
                 chunk(b"data", odd), chunk(b"id3 ", b"tail bytes")), odd),
            ("fmt of 18 bytes", wav(fmt_chunk(size=18), chunk(b"data", odd)), odd),
            ("no audio", plain_wav(b""), b""),
        ]
        for name, data, audio in cases:
            with self.subTest(name):
                r = self.fake(winpath(self.write("in.wav", data)), winpath(self.path("o.m4a")))
                self.check_audio(r, audio)
        r = self.fake(winpath(self.write("in.wav", plain_wav(long))), winpath(self.path("o.m4a")))
        self.assertIn("sent 700,001 bytes (4.0 s) of 700,001 (4.0 s), 100%", r.err)
        self.assertIn("audio sent: 700,001 bytes (4.0 s) in 3 chunks", r.out)

    def test_truncated_wav_sends_what_is_there_and_warns(self):
        audio = pcm(nbytes=5000)
        data = wav(fmt_chunk(), chunk(b"data", audio, size=9000))
        r = self.fake(winpath(self.write("in.wav", data)), winpath(self.path("o.m4a")))
        self.check_audio(r, audio)
        self.assertIn("announces 9,000 bytes but the file holds 5,000", r.err)

    def test_standard_input_and_raw(self):
        audio = pcm(nbytes=300000, seed=4)
        # A WAV written to a pipe: the writer could not go back to fill in the sizes.
        streamed = wav(fmt_chunk(), chunk(b"data", audio, size=0xFFFFFFFF), riff_size=0xFFFFFFFF)
        raw = winpath(self.write("in.raw", audio))
        out = winpath(self.path("o.m4a"))
        for name, args, stdin, percent in [
            ("WAV on stdin", ["-", out], streamed, False),
            ("raw file", ["--raw", raw, out], None, True),
            ("raw on stdin", ["--raw", "-", out], audio, False),
        ]:
            with self.subTest(name):
                r = self.fake(*args, stdin=stdin)
                self.check_audio(r, audio)
                self.assertEqual("%" in r.err, percent, r)

    def test_raw_given_a_wav_file_warns_and_sends_it_whole(self):
        data = plain_wav(pcm(nbytes=3000, seed=7))
        path = self.write("in.wav", data)
        out = winpath(self.path("o.m4a"))
        for name, args, stdin in [("file", ["--raw", winpath(path), out], None),
                                  ("standard input", ["--raw", "-", out], data)]:
            with self.subTest(name):
                r = self.fake(*args, stdin=stdin)
                self.check_audio(r, data)
                self.assertIn("begins with a RIFF/WAVE header, which --raw sends to the bridge as "
                              "audio", r.err, r)
        r = self.fake("--raw", winpath(self.write("in.raw", data[12:])), out)
        self.check_audio(r, data[12:])
        self.assertNotIn("RIFF", r.err, r)

    def test_one_is_said_in_the_singular(self):
        r = self.fake("--tone", "1", winpath(self.path("o.m4a")))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("a tone of 440 Hz, 1 second (44,100 frames)", r.out, r)
        self.assertIn("audio sent: 176,400 bytes (1.0 s) in 1 chunk\n", r.out, r)

    def test_tags_reach_the_block_in_the_ansi_code_page(self):
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.2))))
        out = winpath(self.path("o.m4a"))
        options = [("--title", "Title", "Café"), ("--artist", "Artist", "Motörhead"),
                   ("--album", "Album", "Ça va"), ("--year", "Year", "1999"),
                   ("--genre", "Category", "Jazz"), ("--album-artist", "AlbumArtist", "Björk"),
                   ("--url", "URL", "http://x.example/ä"), ("--copyright", "Copyright", "© 2001"),
                   ("--encoded-by", "EncodedBy", "pwdrive"), ("--comment", "Comment", "")]
        args = [a for option, _, value in options for a in (option, value)]
        expected = {key: value.encode("cp1252") for _, key, value in options}
        expected["Number"] = 4294967295
        r = self.fake(*args, "--track", "4294967295", wavfile, out)
        self.assertEqual(r.rc, 0, r)
        w = self.wire()
        self.assertEqual((w["flag"], w["tags"]), (1, expected))
        # --no-tags: flag 0, the block still sent; a repeated option: the last one counts.
        r = self.fake("--no-tags", "--title", "a", "--title=b", "--track", "0", wavfile, out)
        self.assertEqual(r.rc, 0, r)
        w = self.wire()
        self.assertEqual((w["flag"], w["tags"]), (0, {"Title": b"b", "Number": 0}))
        # No tag option: an empty block, which a tag-set library of any format takes as no tags.
        r = self.fake(wavfile, out)
        self.assertEqual((self.wire()["flag"], self.wire()["block_length"]), (1, 0))

    def test_request_and_command_line(self):
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.2))))
        # A relative OUTPUT is sent as a full path: the bridge works in the plug-in's directory.
        r = self.fake(wavfile, "rel é.m4a", cwd=self.dir)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.wire()["record"], record_of(winpath(self.path("rel é.m4a"))))
        with open(self.log + ".cmdline", "rb") as f:
            self.assertRegex(f.read().decode(), r"^[0-9a-f]+ [0-9a-f]+$")
        r = self.fake("--config")
        self.assertEqual(r.rc, 0, r)
        self.assertIn("status byte: 0", r.out)
        self.assertEqual(self.wire(), {"record": b"Config" + bytes(255), "rest": b""})


# --- Bridges that misbehave -----------------------------------------------------------------


class BadBridges(Case):
    def test_every_failure_is_reported_within_the_timeout(self):
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(4))))  # 705,600 bytes
        out = winpath(self.path("o.m4a"))
        cases = [
            ("silent", ["no status byte from the bridge within 2 s"]),
            ("crash", ["ended without sending the status byte",
                       "bridge exit code: -1073741819 (0xC0000005): it crashed"]),
            ("stall", ["the bridge stopped reading after",
                       "the unfinished output file " + out + " was deleted"]),
            ("hangup", ["the bridge closed its end of the pipe after 512,000 bytes of audio",
                        "bridge exit code: -1 (0xFFFFFFFF)",
                        "the unfinished output file " + out + " was deleted"]),
            ("no-ack", ["ended without acknowledging the finish", "bridge exit code: 0 (0x00000000)"]),
            ("linger", ["acknowledgement byte: 1", "has not ended after its acknowledgement byte"]),
            ("wait-eof", ["status byte: 1", "bridge exit code: 7 (0x00000007)"]),
        ]
        for mode, phrases in cases:
            with self.subTest(mode):
                if os.path.exists(self.path("o.m4a")):
                    os.remove(self.path("o.m4a"))
                r = self.fake("--timeout", "2", wavfile, out, mode=mode)
                self.assertEqual(r.rc, 1, r)
                for phrase in phrases:
                    self.assertIn(phrase, r.text, r)
                self.assertLess(r.seconds, 15, r)
                self.assertNotIn("output file is final", r.out)
                # The fake makes the file with its status byte 0; what it did not finish stays
                # only where the finish was acknowledged or the bridge ended with 0 after it.
                kept = mode in ("no-ack", "linger")
                self.assertEqual(os.path.exists(self.path("o.m4a")), kept, r)

    def test_a_file_this_run_did_not_write_is_no_success(self):
        """The bridge's exit code is believed, and the file checked all the same: a plug-in that
        wrote nothing leaves what was there before, which a bridge that ends with 0 would have
        passed off as the result."""
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.5))))
        out = self.path("o.m4a")
        older = b"an older file"
        cases = [
            ("untouched", None, 1, ["the bridge ended with 0 but there is no file at " + winpath(out)]),
            ("untouched", older, 1, ["the bridge ended with 0 but %s is the file that was there "
                                     "before this run, unchanged" % winpath(out)]),
            ("fail-finish", None, 1, ["bridge exit code: -1 (0xFFFFFFFF)",
                                      "did not end with 0 after the finish"]),
            ("record", older, 0, ["output file is final: " + winpath(out) + " (0 bytes)"]),
        ]
        for mode, before, rc, phrases in cases:
            with self.subTest(mode=mode, before=before):
                if os.path.exists(out):
                    os.remove(out)
                if before is not None:
                    self.write("o.m4a", before)
                r = self.fake(wavfile, winpath(out), mode=mode)
                self.assertEqual(r.rc, rc, r)
                for phrase in phrases:
                    self.assertIn(phrase, r.text, r)
                self.assertEqual("output file is final" in r.out, rc == 0, r)
                if mode == "untouched" and before is not None:
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), before, "the older file stays as it was")

    def test_ctrl_c_before_the_status_byte_cancels_the_run(self):
        """The bridge takes its time to load the plug-in; the key comes while pwdrive waits for
        the status byte. The cancel waits in the pipe and is the first command the bridge reads."""
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(1))))
        out = self.path("o.m4a")
        env = {"PW_FAKE_BRIDGE": "slow", "PW_FAKE_BRIDGE_LOG": winpath(self.log)}
        bridge = winpath(os.path.join(ARGS.bin, "fake_bridge.exe"))
        r = self.pwdrive_ctrl_c(["--timeout", "20", "--bridge", bridge, wavfile, winpath(out)],
                                lambda out_, err: "request:" in out_, env=env)
        self.assertEqual(r.rc, 3, r)
        for phrase in ["Ctrl+C: cancelling before the bridge was ready", "status byte: 0",
                       "acknowledgement byte: 1", "bridge exit code: -1 (0xFFFFFFFF)"]:
            self.assertIn(phrase, r.text, r)
        w = self.wire()
        self.assertEqual((w["commands"], w["chunks"]), ([2], []))
        self.assertFalse(os.path.exists(out))

    def test_bridge_without_its_dll_is_reported(self):
        alone = self.path("alone")
        os.makedirs(alone)
        shutil.copy(os.path.join(ARGS.bin, "pipewright.exe"), alone)
        r = self.pwdrive("--timeout", "5", "--bridge", winpath(os.path.join(alone, "pipewright.exe")),
                         winpath(self.write("in.wav", plain_wav(pcm(0.1)))), winpath(self.path("o.m4a")))
        self.assertEqual(r.rc, 1, r)
        self.assertIn("-1073741515 (0xC0000135): the system did not start it", r.out, r)


# --- The real bridge with the stand-in plug-in ----------------------------------------------


def set_plugin_directory(path):
    subprocess.run(["wine", "reg", "add", r"HKLM\Software\ahead\shared", "/v", "AudioPlugIn",
                    "/t", "REG_SZ", "/d", winpath(path), "/f"], env=wine_env(),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60, check=True)


KEY = r"HKLM\Software\ahead\shared"


def registry(*args, check=True):
    return subprocess.run(["wine", "reg", *args], env=wine_env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                          check=check).returncode


def set_plugin_value(value, kind="REG_SZ"):
    """The key made anew: with the value AudioPlugIn of that kind (the text as it is), with no
    value (NO_VALUE), or no key at all (None)."""
    registry("delete", KEY, "/f", check=False)
    if value is None:
        return
    if value is NO_VALUE:
        registry("add", KEY, "/f")
        return
    registry("add", KEY, "/v", "AudioPlugIn", "/t", kind, "/d", value, "/f")


NO_VALUE = object()


def decode(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"],
                          capture_output=True, timeout=60, check=True).stdout


def top_level_boxes(path):
    from mutagen.mp4 import Atoms
    with open(path, "rb") as f:
        return [a.name for a in Atoms(f).atoms]


class RealBridge(Case):
    @classmethod
    def setUpClass(cls):
        set_plugin_directory(ARGS.bin)

    def test_encode_gives_the_audio_and_all_tags(self):
        audio = pcm(3, seed=5)
        out = self.path("song.m4a")
        r = self.pwdrive("--title", "Café", "--artist", "Ärzte", "--album", "A", "--year", "2001",
                         "--genre", "Rock", "--track", "7", "--album-artist", "AA", "--url", "http://u",
                         "--copyright", "© C", "--encoded-by", "E", "--comment", "Straße",
                         winpath(self.write("in.wav", plain_wav(audio))), winpath(out))
        self.assertEqual(r.rc, 0, r)
        for phrase in ["status byte: 0", "acknowledgement byte: 1", "bridge exit code: 0 (0x00000000)",
                       "output file is final: " + winpath(out)]:
            self.assertIn(phrase, r.out, r)
        self.assertLess(r.out.index("bridge exit code"), r.out.index("output file is final"))
        self.assertEqual(decode(out), audio)
        from mutagen.mp4 import MP4
        tags = MP4(out).tags
        expected = {"©nam": "Café", "©ART": "Ärzte", "©alb": "A", "©day": "2001", "©gen": "Rock",
                    "©grp": "AA", "©url": "http://u", "©cpy": "© C", "©enc": "E", "©cmt": "Straße"}
        self.assertEqual({k: tags.get(k) for k in expected}, {k: [v] for k, v in expected.items()})
        self.assertIn("trkn", tags)
        boxes = top_level_boxes(out)
        self.assertEqual(boxes[:2], [b"ftyp", b"moov"], boxes)
        self.assertIn(b"mdat", boxes)

    def test_no_plugin_gives_status_1(self):
        empty = self.path("noplugin")
        os.makedirs(empty)
        set_plugin_directory(empty)
        try:
            for args in [["--config"], [winpath(self.write("in.wav", plain_wav(pcm(0.1)))),
                                        winpath(self.path("o.m4a"))]]:
                with self.subTest(args=args):
                    r = self.pwdrive(*args)
                    self.assertEqual(r.rc, 1, r)
                    self.assertIn("status byte: 1 (the plug-in did not load", r.out, r)
                    self.assertIn("bridge exit code: -1 (0xFFFFFFFF)", r.out, r)
        finally:
            set_plugin_directory(ARGS.bin)

    def test_config_mode(self):
        r = self.pwdrive("--config")
        self.assertEqual(r.rc, 0, r)
        self.assertIn("status byte: 0", r.out, r)
        self.assertIn("bridge exit code: 0 (0x00000000)", r.out, r)

    def test_ctrl_c_cancels_and_the_bridge_deletes_the_file(self):
        """The audio comes from a pipe this test holds open, so the run is still streaming when
        the key arrives."""
        out = self.path("cancelled.m4a")
        streamed = wav(fmt_chunk(), chunk(b"data", b"", size=0xFFFFFFFF), riff_size=0xFFFFFFFF)
        # The header and two chunks and a part.
        r = self.pwdrive_ctrl_c(["--timeout", "10", "-", winpath(out)],
                                lambda out_, err: "sent 256,000 bytes" in err,
                                feed=streamed + pcm(nbytes=600000, seed=6),
                                before=lambda: self.assertTrue(os.path.exists(out),
                                                               "the plug-in has created the file"))
        self.assertEqual(r.rc, 3, r)
        for phrase in ["Ctrl+C: cancelling after", "acknowledgement byte: 1",
                       "bridge exit code: -1 (0xFFFFFFFF)", "was deleted by the bridge"]:
            self.assertIn(phrase, r.text, r)
        self.assertFalse(os.path.exists(out))


# --- pwdrive --check: what is wrong with an install --------------------------------------------

CHECKS = ["bridge", "quillcore.dll", "registry value", "plug-in folder", "aac.dll",
          "ANSI code page"]
CHECK_LINE = re.compile(r"(ok|FAILED|skipped) +(%s): (.*)" % "|".join(re.escape(c) for c in CHECKS))


def pefile_verdict(path, exports):
    """What pefile, which no one here wrote, reads in the file: a 32-bit x86 DLL that exports
    every one of `exports`."""
    import pefile
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    except pefile.PEFormatError:
        return False
    table = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    names = {e.name.decode() for e in table.symbols if e.name} if table else set()
    return (pe.FILE_HEADER.Machine == 0x14C and pe.OPTIONAL_HEADER.Magic == 0x10B and
            pe.FILE_HEADER.IMAGE_FILE_DLL and set(exports) <= names)


def patched(source, target, edits):
    """A copy of source with bytes replaced: {offset from the PE header: bytes}."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    for at, value in edits.items():
        data[pe + at:pe + at + len(value)] = value
    with open(target, "wb") as f:
        f.write(data)


class Check(Case):
    """pwdrive --check on installs that are each wrong in one way, and on one in order."""

    PLUGIN_EXPORTS = ["NERO_PLUGIN_GetPrimaryAudioObject", "NERO_PLUGIN_ReadyToFinish"]

    @classmethod
    def tearDownClass(cls):
        set_plugin_directory(ARGS.bin)

    def install(self, quillcore="quillcore.dll", aac="aac.dll"):
        """A host folder with the bridge (and a quillcore.dll) and a plug-in folder (with an
        aac.dll); the registry names the plug-in folder. Each DLL is the named one of the build,
        or bytes of the test's own."""
        host, plugins = self.path("host"), self.path("plugins")
        for folder in (host, plugins):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        shutil.copy(os.path.join(ARGS.bin, "pipewright.exe"), host)
        for name, folder, what in [("quillcore.dll", host, quillcore), ("aac.dll", plugins, aac)]:
            target = os.path.join(folder, name)
            if isinstance(what, bytes):
                with open(target, "wb") as f:
                    f.write(what)
            elif callable(what):
                what(target)
            elif what is not None:
                shutil.copy(os.path.join(ARGS.bin, what), target)
        set_plugin_value(winpath(plugins))
        return os.path.join(host, "pipewright.exe"), plugins

    def verdicts(self, r):
        lines = [line for line in r.out.splitlines() if CHECK_LINE.fullmatch(line)]
        self.assertEqual([CHECK_LINE.fullmatch(l).group(2) for l in lines], CHECKS, r)
        return {m.group(2): (m.group(1), m.group(3)) for m in map(CHECK_LINE.fullmatch, lines)}

    def test_each_fault_of_an_install_is_named_with_what_to_do(self):
        plugins = winpath(self.path("plugins"))
        sixty_four = lambda target: patched(os.path.join(ARGS.bin, "aac.dll"), target,
                                            {4: b"\x64\x86", 24: b"\x0b\x02"})
        broken_exports = lambda target: patched(os.path.join(ARGS.bin, "aac.dll"), target,
                                                {24 + 96: b"\x00\x00\xff\x7f"})
        set_key = lambda value, kind="REG_SZ": lambda: set_plugin_value(value, kind)

        def foreign_name():
            folder = self.path("plugins \u6771\u4eac")  # not in the ANSI code page 1252
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            shutil.copy(os.path.join(ARGS.bin, "aac.dll"), folder)
            set_plugin_value(winpath(folder))
        mend_value = "To mend: as an administrator, reg add HKLM\\Software\\ahead\\shared /v AudioPlugIn"
        # (case, install, registry afterwards, bridge, {check: (verdict, phrase)})
        cases = [
            ("everything in order", {}, None, None, {c: ("ok", "") for c in CHECKS}),
            ("no key", {}, set_key(None), None,
             {"registry value": ("FAILED", "the key HKLM\\Software\\ahead\\shared does not "
                                           "exist (32-bit view). " + mend_value),
              "plug-in folder": ("skipped", "the registry names none"),
              "aac.dll": ("skipped", "")}),
            ("no value", {}, set_key(NO_VALUE), None,
             {"registry value": ("FAILED", "has no value AudioPlugIn (32-bit view). " + mend_value)}),
            ("an empty value", {}, set_key(""), None,
             {"registry value": ("FAILED", "AudioPlugIn (32-bit view): it is empty. " + mend_value),
              "plug-in folder": ("skipped", "")}),
            ("a relative path", {}, set_key("plugins"), None,
             {"registry value": ("FAILED", '"plugins" is not a full path')}),
            ("not text", {}, set_key("5", "REG_DWORD"), None,
             {"registry value": ("FAILED", "it is a REG_DWORD, not text (REG_SZ). To mend: as an "
                                           "administrator, delete it and add it as text")}),
            ("a missing folder", {}, set_key(plugins + "\\nowhere"), None,
             {"plug-in folder": ("FAILED", plugins + "\\nowhere\\ does not exist. To mend: "
                                           "correct the registry value"),
              "aac.dll": ("skipped", "")}),
            ("a missing aac.dll", {"aac": None}, None, None,
             {"plug-in folder": ("FAILED", plugins + "\\ holds no aac.dll"),
              "aac.dll": ("skipped", "not there")}),
            ("an export missing", {"aac": "aac_noready.dll"}, None, None,
             {"plug-in folder": ("ok", ""),
              "aac.dll": ("FAILED", "lacks NERO_PLUGIN_ReadyToFinish: it is not the encoder "
                                    "plug-in the bridge loads, or a damaged copy. To mend: "
                                    "reinstall the host's 32-bit encoder plug-in")}),
            ("the other export missing", {"aac": "aac_noprimary.dll"}, None, None,
             {"aac.dll": ("FAILED", "lacks NERO_PLUGIN_GetPrimaryAudioObject:")}),
            ("a 64-bit aac.dll", {"aac": sixty_four}, None, None,
             {"aac.dll": ("FAILED", "it is a 64-bit x64 file, and the bridge is a 32-bit program")}),
            ("a program as aac.dll", {"aac": "pwdrive.exe"}, None, None,
             {"aac.dll": ("FAILED", "it is a program, not a DLL")}),
            ("no DLL at all", {"aac": b"MZ" + bytes(100)}, None, None,
             {"aac.dll": ("FAILED", "not a Windows program or DLL")}),
            ("an export table outside the file", {"aac": broken_exports}, None, None,
             {"aac.dll": ("FAILED", "a damaged Windows file (its export table lies outside")}),
            ("a folder name the ANSI code page cannot hold", {}, foreign_name, None,
             {"registry value": ("ok", ""), "plug-in folder": ("ok", ""), "aac.dll": ("ok", ""),
              "ANSI code page": ("FAILED", "cannot hold every character of "
                                           "the plug-in folder's name, and the bridge reads the "
                                           "registry value in it. To mend: install the plug-in "
                                           "in a folder whose name it can hold")}),
            ("no quillcore.dll", {"quillcore": None}, None, None,
             {"quillcore.dll": ("FAILED", "none beside the bridge (%s\\quillcore.dll): Windows "
                                          "does not start the bridge without it (exit code "
                                          "0xC0000135). To mend: copy the host's quillcore.dll "
                                          "beside pipewright.exe" % winpath(self.path("host")))}),
            ("a quillcore.dll without its functions", {"quillcore": "aac.dll"}, None, None,
             {"quillcore.dll": ("FAILED", "lacks ID3Helper_Alloc, ID3Helper_PutData, "
                                          "ID3Helper_GetStr, ID3Helper_GetDword, UNC_AnsiToUtf8, "
                                          "UNC_freeStr")}),
            ("no bridge", {}, None, self.path("host/nothing.exe"),
             {"bridge": ("FAILED", "there is no file at %s. To mend: name pipewright.exe "
                                   "itself with --bridge PATH" % winpath(self.path("host/nothing.exe")))}),
        ]
        for name, install, registry_change, bridge, expected in cases:
            with self.subTest(name):
                exe, folder = self.install(**install)
                if registry_change:
                    registry_change()
                r = self.pwdrive("--check", "--bridge", winpath(bridge or exe))
                verdicts = self.verdicts(r)
                for check, (verdict, phrase) in expected.items():
                    self.assertEqual(verdicts[check][0], verdict, (check, r))
                    self.assertIn(phrase, verdicts[check][1], (check, r))
                failed = [c for c, (v, _) in verdicts.items() if v != "ok"]
                self.assertEqual(r.rc, 1 if failed else 0, r)
                self.assertIn("all 6 checks hold" if not failed else
                              "%d of 6 checks %s" % (len(failed), "does not hold" if len(failed) == 1
                                                     else "do not hold"), r.out, r)
                # Whether aac.dll passes is what pefile reads in it, where it was read at all.
                library = os.path.join(folder, "aac.dll")
                if verdicts["aac.dll"][0] != "skipped":
                    self.assertEqual(verdicts["aac.dll"][0] == "ok",
                                     pefile_verdict(library, self.PLUGIN_EXPORTS), r)

    def test_the_kit_bridge_lent_quillcore_passes(self):
        """The release's layout: pwdrive.exe and the stand-ins in kit\\, the bridge above it
        without a quillcore.dll; pwdrive lends it its own, and says so."""
        kit = self.path("kit")
        os.makedirs(kit)
        shutil.copy(ARGS.pwdrive, kit)
        for name in ("quillcore.dll", "aac.dll"):
            shutil.copy(os.path.join(ARGS.bin, name), kit)
        shutil.copy(os.path.join(ARGS.bin, "pipewright.exe"), self.dir)
        set_plugin_value(winpath(kit))
        r = self.pwdrive("--check", exe=os.path.join(kit, "pwdrive.exe"))
        self.assertEqual(r.rc, 0, r)
        verdicts = self.verdicts(r)
        self.assertIn("%s\\quillcore.dll, a 32-bit DLL with its six functions, which pwdrive "
                      "lends the bridge: there is none beside it" % winpath(kit),
                      verdicts["quillcore.dll"][1])
        self.assertIn(winpath(self.path("pipewright.exe")), verdicts["bridge"][1])


# --- What pwdrive says ----------------------------------------------------------------------


class Messages(Case):
    @classmethod
    def tearDownClass(cls):
        set_plugin_directory(ARGS.bin)

    def test_status_1_says_what_the_registry_holds(self):
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.1))))
        empty, full = self.path("empty"), self.path("full")
        os.makedirs(empty)
        os.makedirs(full)
        shutil.copy(os.path.join(ARGS.bin, "aac.dll"), full)
        where = "the registry value HKLM\\Software\\ahead\\shared, AudioPlugIn (32-bit view)"
        cases = [
            (None, "the key HKLM\\Software\\ahead\\shared does not exist"),
            (NO_VALUE, "the key HKLM\\Software\\ahead\\shared has no value AudioPlugIn"),
            ("", where + ": it is empty"),
            (winpath(self.path("missing")), '%s is "%s", a folder that does not exist'
             % (where, winpath(self.path("missing")))),
            (winpath(empty), '%s is "%s", a folder with no aac.dll in it' % (where, winpath(empty))),
            (winpath(full), '%s is "%s", which holds aac.dll' % (where, winpath(full))),
        ]
        for value, phrase in cases:
            with self.subTest(value=value):
                set_plugin_value(value)
                # The fake answers status 1 whatever the registry holds: what is said of it is
                # pwdrive's own reading.
                r = self.fake(wavfile, winpath(self.path("o.m4a")), mode="wait-eof")
                self.assertEqual(r.rc, 1, r)
                for said in ["status byte: 1 (the plug-in did not load", "  " + phrase,
                             "pwdrive.exe --check looks at the whole install; --log FILE has the "
                             "bridge write why"]:
                    self.assertIn(said, r.out, r)

    def test_help_names_only_sections_that_readme_txt_has(self):
        with open(os.path.join(ARGS.source, "release", "README.txt"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        headings = {line for line, under in zip(lines, lines[1:])
                    if line and re.fullmatch(r"-+|=+", under) and len(under) == len(line)}
        r = self.pwdrive("--help")
        self.assertEqual(r.rc, 0, r)
        for line in r.out.splitlines():  # a console of 80 columns shows each line whole
            self.assertLessEqual(len(line), 79, line)
        words = " ".join(r.out.split())
        named = re.findall(r'README\.txt, "([^"]+)"', words)
        self.assertTrue(named, "--help names no section of README.txt")
        for section in named:
            self.assertIn(section, headings)
        self.assertNotRegex(words, r"README's|README\.md", "README.txt is the one users have")

    def test_non_ascii_paths_show_on_a_console(self):
        """Standard output and error on a terminal, which Wine makes the program's console: what
        it prints reaches the terminal in the terminal's UTF-8, every character of the path."""
        self.write("東京é.wav", b"hello, world")
        status, text = self.pwdrive_on_terminal("東京é.wav", "o.m4a")
        self.assertEqual(status, 2, text)
        self.assertIn("pwdrive: 東京é.wav is not a WAV file", text.replace("\n", ""))
        self.write("in.wav", plain_wav(pcm(0.1)))
        bridge = winpath(os.path.join(ARGS.bin, "fake_bridge.exe"))
        status, text = self.pwdrive_on_terminal("--bridge", bridge, "in.wav", "Café.m4a",
                                                env={"PW_FAKE_BRIDGE": "record"})
        self.assertEqual(status, 0, text)
        self.assertIn("output file is final: %s (0 bytes)" % winpath(self.path("Café.m4a")),
                      text.replace("\n", ""))


# --- --log FILE: pwdrive's lines and the bridge's in one run log -----------------------------


def log_lines(path):
    """(program, process id, text) of each line of a run log, every line checked whole."""
    lines = []
    for line in read_text(path).splitlines():
        m = re.fullmatch(r"(pwdrive|pipewright)\[(\d+)\] \+\d+\.\d{3}s (.*)", line)
        assert m, "not a whole line of the log: %r" % line
        lines.append((m.group(1), int(m.group(2)), m.group(3)))
    return lines


class Log(Case):
    @classmethod
    def setUpClass(cls):
        set_plugin_directory(ARGS.bin)

    def texts(self, lines, program):
        return [text for who, _, text in lines if who == program]

    def test_one_file_holds_both_programs_lines_and_no_tag_text(self):
        log, out = self.path("run.log"), self.path("song.m4a")
        r = self.pwdrive("--log", winpath(log), "--title", "Secret title", "--album-artist",
                         "Secret artist", winpath(self.write("in.wav", plain_wav(pcm(1)))),
                         winpath(out))
        self.assertEqual(r.rc, 0, r)
        lines = log_lines(log)
        mine = self.texts(lines, "pwdrive")
        self.assertTrue(mine[0].startswith("start: pwdrive "), mine)
        started = next(t for t in mine if t.startswith("bridge started: "))
        bridge_pid = int(re.search(r"\(process (\d+)\)", started).group(1))
        self.assertEqual({pid for who, pid, _ in lines if who == "pipewright"}, {bridge_pid})
        for phrase in ["request sent: output \"%s\", tags flag 1, tag block " % winpath(out),
                       "status byte 0 received", "audio sent: 176400 bytes in 1 chunk",
                       "finish sent", "acknowledgement byte 1 received",
                       "bridge exit code: 0 (0x00000000)", "output file is final: "]:
            self.assertTrue(any(t.startswith(phrase) for t in mine), (phrase, mine))
        self.assertEqual(mine[-1], "end: exit code 0")
        bridge = self.texts(lines, "pipewright")
        self.assertTrue(bridge[0].startswith("start: pipewright "), bridge)
        self.assertEqual(bridge[-1], "end: exit code 0: finished")
        self.assertTrue(any(t.startswith("tag step: AlbumArtist set (13 bytes)") for t in bridge))
        self.assertNotIn("Secret", read_text(log))

    def test_a_failed_load_is_named_by_both(self):
        empty = self.path("noplugin")
        os.makedirs(empty)
        set_plugin_directory(empty)
        try:
            log = self.path("run.log")
            wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.1))))
            r = self.pwdrive("--log", winpath(log), wavfile, winpath(self.path("o.m4a")))
        finally:
            set_plugin_directory(ARGS.bin)
        self.assertEqual(r.rc, 1, r)
        lines = log_lines(log)
        self.assertIn("status byte 1 received", self.texts(lines, "pwdrive"))
        self.assertIn('plug-in: "%s\\aac.dll" did not load: LoadLibraryA failed with error 126 '
                      "(the module was not found, or a DLL it needs)" % winpath(empty),
                      self.texts(lines, "pipewright"))
        self.assertEqual(self.texts(lines, "pwdrive")[-1], "end: exit code 1")

    def test_a_log_that_cannot_be_opened_is_only_warned_about(self):
        out = self.path("song.m4a")
        os.makedirs(self.path("a folder"))
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.2))))
        for log in [self.path("no such folder") + "/run.log", self.path("a folder")]:
            with self.subTest(log=log):
                r = self.pwdrive("--log", winpath(log), wavfile, winpath(out))
                self.assertEqual(r.rc, 0, r)
                self.assertIn("warning: the log file %s cannot be opened" % winpath(log), r.err, r)
                self.assertIn("going on without a run log", r.err, r)
                self.assertTrue(os.path.exists(out))
        self.assertFalse(os.path.exists(self.path("no such folder")))
        self.assertEqual(os.listdir(self.path("a folder")), [])

    def test_log_mistakes_are_refused(self):
        wavfile = winpath(self.write("in.wav", plain_wav(pcm(0.1))))
        out = winpath(self.path("o.m4a"))
        for args, phrase in [([wavfile, out, "--log"], "--log needs a value"),
                             (["--log=", wavfile, out], "--log needs a file"),
                             (["--log", "Z:\\tmp\\\u0416.log", wavfile, out], "cannot hold")]:
            with self.subTest(args=args):
                self.assertRefused(self.fake(*args), phrase)


# --- The README's main job ------------------------------------------------------------------


class DemoScript(Case):
    def test_encode_step_makes_the_tagged_file(self):
        out = self.path("demo.m4a")
        start = time.monotonic()
        with open(self.path("demo.txt"), "wb") as log:
            proc = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", "demo.sh"),
                                   "--encode-only", "--build-dir", os.path.dirname(ARGS.bin),
                                   "--output", out], stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT, env=wine_env(), timeout=300)
        text = read_text(self.path("demo.txt")).replace("\r", "")
        self.assertEqual(proc.returncode, 0, text)
        for phrase in ["status byte: 0", "acknowledgement byte: 1", "bridge exit code: 0 (0x00000000)",
                       "©nam   ['Demo Tone']", "codec_name=pcm_s16le", "Atom moov @"]:
            self.assertIn(phrase, text)
        self.assertLess(text.index("Atom ftyp"), text.index("Atom moov"))
        self.assertLess(text.index("Atom moov"), text.index("Atom mdat"))
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,sample_rate,channels:format=duration",
                                "-of", "default=noprint_wrappers=1", out],
                               capture_output=True, text=True, timeout=60, check=True).stdout
        self.assertIn("codec_name=pcm_s16le\nsample_rate=44100\nchannels=2", probe)
        self.assertAlmostEqual(float(re.search(r"duration=([\d.]+)", probe).group(1)), 5.0, places=2)
        from mutagen.mp4 import MP4
        tags = MP4(out).tags
        self.assertEqual((tags["©nam"], tags["©ART"], tags["©grp"], tags["©cmt"]),
                         (["Demo Tone"], ["pipewright"], ["The Stand-ins"],
                          ["Encoded through pipewright.exe"]))
        self.assertEqual(top_level_boxes(out)[:3], [b"ftyp", b"moov", b"mdat"])
        self.assertLess(time.monotonic() - start, 300)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--work", required=True, help="a folder for the tests' files")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--pwdrive", help="the pwdrive.exe to test (default: the one in --bin)")
    ARGS, rest = parser.parse_known_args()
    ARGS.bin, ARGS.work = os.path.abspath(ARGS.bin), os.path.abspath(ARGS.work)
    ARGS.pwdrive = os.path.abspath(ARGS.pwdrive or os.path.join(ARGS.bin, "pwdrive.exe"))
    ARGS.source = os.path.abspath(ARGS.source)
    os.makedirs(ARGS.work, exist_ok=True)
    # A warm server, with its helper processes started by a run whose output goes nowhere.
    subprocess.run(["wine", "cmd", "/c", "exit", "0"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=wine_env(), timeout=120)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
