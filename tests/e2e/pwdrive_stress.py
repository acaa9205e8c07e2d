#!/usr/bin/python3
"""pwdrive.exe's ends under stress: many runs whose bridge ends early while pwdrive's reader
thread is inside a read of its input, and many runs that get Ctrl+C typed on their terminal at a
random moment, several runs at once.

    /usr/bin/python3 tests/e2e/pwdrive_stress.py --bin BUILD/bin --work DIR
        [--pwdrive EXE] [--runs N] [--jobs K] [--seed S] [--bound SECONDS]

Passes when no run crashed, every run ended the way its kind of run may end, and every run ended
within its bound. It prints the counts either way, so that --pwdrive, naming the pwdrive.exe of
another build, measures that one with the same runs (the same seed gives the same moments).

Each run has a terminal of its own (a pty): Wine gives a console program a console on its
controlling terminal, and a 0x03 written to that terminal reaches the program as CTRL_C_EVENT, as
a key press does on Windows. Standard input is a pipe this script feeds; standard output and
error go to files. fake_bridge.exe (tests/fakes) plays the bridge: `hangup` takes two chunks and
ends, `stall` stops reading, `crash` ends before its status byte, `record` and `slow` are correct
bridges that run until they are cancelled. A last kind gets Ctrl+C while pwdrive still waits for
the WAV header on a pipe that stays silent: nothing has been started, and it must end all the
same.
"""
import argparse
import os
import random
import select
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pwdrive_tests import (chunk, fmt_chunk, on_terminal, pcm, plain_wav, read_text, wav,  # noqa: E402
                           wine_env, winpath)

# A run that has not ended by then hangs (--bound): pwdrive bounds each of its waits by
# --timeout, and the longest way out chains a few of them. The timeout is long, so that a machine
# under load makes no run time out; only the run whose bridge stops reading waits for it.
BOUND_SECONDS = 240
TIMEOUT = "60"
STALL_TIMEOUT = "5"
# Wine's words when an exception reaches no handler of the program's own.
UNHANDLED = "Unhandled"
# The exit status of a crash that ended quietly: 0xC0000005, whose low 8 bits reach Linux.
ACCESS_VIOLATION_STATUS = 5
# Ctrl+C before pwdrive's own handler is in place: the system's default handler ends it with
# STATUS_CONTROL_C_EXIT (0xC000013A); before Wine has set up the console the tty's SIGINT ends it.
CTRL_C_BEFORE_HANDLER = {0x3A, -2}
# Ctrl+C while Wine is still starting: its launcher ends with 0 before pwdrive has run at all (it
# has printed nothing).
NOT_STARTED = "not started"

STREAMED_HEADER = wav(fmt_chunk(), chunk(b"data", b"", size=0xFFFFFFFF), riff_size=0xFFFFFFFF)


class Feeder(threading.Thread):
    """Writes `burst` to the pipe, then `trickle` bytes every few milliseconds until stopped;
    never blocks on a full pipe."""

    def __init__(self, fd, burst, trickle):
        super().__init__(daemon=True)
        self.fd, self.burst, self.trickle = fd, burst, trickle
        self.stopped = threading.Event()
        os.set_blocking(fd, False)

    def run(self):
        pending = self.burst
        piece = pcm(nbytes=self.trickle, seed=9) if self.trickle else b""
        while not self.stopped.is_set():
            if not pending:
                if not piece:
                    return
                self.stopped.wait(0.003)
                pending = piece
            if not select.select([], [self.fd], [], 0.05)[1]:
                continue
            try:
                pending = pending[os.write(self.fd, pending[:65536]):]
            except BlockingIOError:
                continue
            except OSError:
                return  # the reader has gone


class Kind:
    """One kind of run: what the fake bridge does, what pwdrive reads, when Ctrl+C comes and
    which exit statuses it may end with."""

    def __init__(self, name, mode, stdin, allowed, ctrl_c=None, trickle=4096, timeout=TIMEOUT):
        self.name, self.mode, self.stdin, self.allowed = name, mode, stdin, allowed
        self.ctrl_c, self.trickle, self.timeout = ctrl_c, trickle, timeout


KINDS = [
    # The bridge ends early while the reader waits inside a read of a pipe that still trickles.
    Kind("early end, pipe", "hangup", "trickle", {1}),
    # The same reader thread, reading a file that is far from its end, when the bridge stops.
    Kind("early end, file", "stall", "file", {1}, timeout=STALL_TIMEOUT),
    Kind("early end before the status byte", "crash", "trickle", {1}),
    # Ctrl+C at a random moment: while Wine starts pwdrive, while it waits for the status byte,
    # while the audio trickles in.
    Kind("Ctrl+C, streaming", "record", "trickle", {3, NOT_STARTED} | CTRL_C_BEFORE_HANDLER,
         ctrl_c=(0.0, 2.5)),
    Kind("Ctrl+C, slow set-up", "slow", "trickle", {3, NOT_STARTED} | CTRL_C_BEFORE_HANDLER,
         ctrl_c=(0.3, 3.0)),
    Kind("Ctrl+C, idle pipe", "record", "burst", {3, NOT_STARTED} | CTRL_C_BEFORE_HANDLER,
         ctrl_c=(0.5, 2.0)),
    # Before the WAV header has come, while pwdrive reads it: nothing has been started yet.
    Kind("Ctrl+C, no header yet", "record", "silent", {NOT_STARTED} | CTRL_C_BEFORE_HANDLER,
         ctrl_c=(0.3, 2.0)),
]


class Outcome:
    def __init__(self, kind, number, status, seconds, text, bound):
        self.kind, self.number, self.status, self.seconds, self.text = (kind, number, status,
                                                                        seconds, text)
        self.bound = bound
        # A crash behind Wine's debugger also hangs: it counts as both.
        self.hung = status is None
        self.crashed = UNHANDLED in text or status == ACCESS_VIOLATION_STATUS
        how = NOT_STARTED if status == 0 and not text.strip() else status
        self.unexpected = not self.hung and not self.crashed and how not in kind.allowed

    def line(self):
        what = ", ".join(w for w, on in [("crashed", self.crashed),
                                         ("hung (killed after %d s)" % self.bound, self.hung),
                                         ("ended with %s" % self.status, not self.hung)] if on)
        return "run %d (%s): %s after %.1f s" % (self.number, self.kind.name, what, self.seconds)


def started_wine(pid):
    """Whether the child has become the Wine program (or ended)."""
    try:
        return os.readlink("/proc/%d/exe" % pid) != os.path.realpath(sys.executable)
    except OSError:
        return True


def one_run(args, number, kind, rng, wavfile):
    folder = os.path.join(args.work, "run%03d" % number)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    stdout, stderr = os.path.join(folder, "stdout.txt"), os.path.join(folder, "stderr.txt")
    out = winpath(os.path.join(folder, "o.m4a"))
    source = winpath(wavfile) if kind.stdin == "file" else "-"
    command = ["wine", args.pwdrive, "--timeout", kind.timeout, "--bridge",
               winpath(os.path.join(args.bin, "fake_bridge.exe")), source, out]
    env = wine_env({"PW_FAKE_BRIDGE": kind.mode})
    ctrl_c_at = rng.uniform(*kind.ctrl_c) if kind.ctrl_c else None
    # The header and more than two chunks at once; then a trickle that keeps the reader inside
    # its reads.
    burst = STREAMED_HEADER + pcm(nbytes=rng.randrange(530000, 800000), seed=number)
    pid, terminal, audio_write = on_terminal(command, env, stdout, stderr)
    if kind.stdin == "silent":
        burst = b""
    feeder = Feeder(audio_write, burst, kind.trickle if kind.stdin == "trickle" else 0)
    feeder.start()
    start = time.monotonic()
    status = None
    # The key's moment counts from Wine's start: before the exec it would reach this script's
    # own child.
    launched = None
    try:
        while time.monotonic() - start < args.bound:
            if launched is None and started_wine(pid):
                launched = time.monotonic()
            if (ctrl_c_at is not None and launched is not None and
                    time.monotonic() - launched >= ctrl_c_at):
                os.write(terminal, b"\x03")
                ctrl_c_at = None
            if select.select([terminal], [], [], 0.02)[0]:
                try:
                    os.read(terminal, 65536)
                except OSError:
                    pass
            done, raw = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(raw)
                break
    finally:
        seconds = time.monotonic() - start
        feeder.stopped.set()
        feeder.join()
        os.close(audio_write)
        if status is None:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        os.close(terminal)
    return Outcome(kind, number, status, seconds, read_text(stdout) + read_text(stderr), args.bound)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder (fake_bridge.exe)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--pwdrive", help="the pwdrive.exe to run (default: the one in --bin)")
    parser.add_argument("--runs", type=int, default=112)
    parser.add_argument("--jobs", type=int, default=8, help="runs at once")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--bound", type=float, default=BOUND_SECONDS,
                        help="seconds after which a run that has not ended counts as hung")
    args = parser.parse_args()
    args.bin, args.work = os.path.abspath(args.bin), os.path.abspath(args.work)
    args.pwdrive = os.path.abspath(args.pwdrive or os.path.join(args.bin, "pwdrive.exe"))
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    os.makedirs(args.work, exist_ok=True)
    wavfile = os.path.join(args.work, "in.wav")
    with open(wavfile, "wb") as f:
        f.write(plain_wav(pcm(30)))
    print("pwdrive stress: %s, %d runs, %d at once, seed %d" % (args.pwdrive, args.runs,
                                                                args.jobs, seed), flush=True)
    # Each run's kind and moments come from its own generator, so a seed gives the same runs
    # whatever order the workers take them in.
    plan = [(n, KINDS[n % len(KINDS)], random.Random(seed * 1000003 + n)) for n in range(args.runs)]
    outcomes, lock = [], threading.Lock()

    def worker():
        while True:
            with lock:
                if not plan:
                    return
                number, kind, rng = plan.pop(0)
            outcome = one_run(args, number, kind, rng, wavfile)
            with lock:
                outcomes.append(outcome)
                if outcome.hung or outcome.crashed or outcome.unexpected:
                    print(outcome.line(), flush=True)

    workers = [threading.Thread(target=worker) for _ in range(args.jobs)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    outcomes.sort(key=lambda o: o.number)
    for kind in KINDS:
        mine = [o for o in outcomes if o.kind is kind]
        print("  %-34s %3d runs: %d crashed, %d hung, %d ended otherwise; slowest %.1f s" % (
            kind.name, len(mine), sum(o.crashed for o in mine), sum(o.hung for o in mine),
            sum(o.unexpected for o in mine), max((o.seconds for o in mine), default=0)))
    crashed = sum(o.crashed for o in outcomes)
    hung = sum(o.hung for o in outcomes)
    other = sum(o.unexpected for o in outcomes)
    print("pwdrive stress: %d runs, %d crashed, %d hung, %d ended otherwise (seed %d)" % (
        len(outcomes), crashed, hung, other, seed), flush=True)
    for o in outcomes:
        if o.hung or o.crashed or o.unexpected:
            print("--- %s\n%s" % (o.line(), o.text[-1500:]))
    return 1 if crashed or hung or other else 0


if __name__ == "__main__":
    sys.exit(main())
