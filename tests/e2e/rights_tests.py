#!/usr/bin/python3
"""Runs rights_tests.exe under Wine as a user without rights (nobody), in a Wine prefix of that
user's own: Wine run as root writes read-only files and folders it does not own, as Windows would
not let a normal user. As root, this prepares the files the cases need (rights_tests.cpp names
them), each with its owner and mode, then runs the program as that user.

  rights_tests.py --bin <build>/bin --work <folder>

Exit 77 (skipped) when not run as root, or when the machine has no such user.
"""
import argparse
import os
import pwd
import shutil
import subprocess
import sys

USER = "nobody"
SKIPPED = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: runs as root, to run the bridge as %s" % USER)
        return SKIPPED
    try:
        user = pwd.getpwnam(USER)
    except KeyError:
        print("skipped: no user %s" % USER)
        return SKIPPED

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    home = os.path.join(work, "home")
    layout = os.path.join(work, "layout")
    for folder in (work, home, layout):
        os.makedirs(folder, exist_ok=True)
        os.chown(folder, user.pw_uid, user.pw_gid)

    def make(path, mode, owner, text=None):
        if text is None:
            os.makedirs(path)
        else:
            with open(path, "w") as f:
                f.write(text)
        os.chown(path, owner.pw_uid, owner.pw_gid)
        os.chmod(path, mode)

    root = pwd.getpwuid(0)
    make(os.path.join(layout, "open"), 0o755, user)
    make(os.path.join(layout, "open", "ro.m4a"), 0o444, user, "the user's read-only song")
    make(os.path.join(layout, "open", "theirs.m4a"), 0o644, root, "another user's song")
    make(os.path.join(layout, "open", "ro.log"), 0o444, user, "")
    make(os.path.join(layout, "locked"), 0o755, root)
    make(os.path.join(layout, "lockedplugin"), 0o755, root)
    shutil.copyfile(os.path.join(args.bin, "aac.dll"), os.path.join(layout, "lockedplugin",
                                                                      "aac.dll"))
    os.chmod(os.path.join(layout, "lockedplugin", "aac.dll"), 0o644)

    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "USER": USER,
        "WINEPREFIX": os.path.join(work, "prefix"),
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        "PW_RIGHTS": "Z:" + layout.replace("/", "\\"),
    }
    as_user = ["runuser", "-u", USER, "--", "env", "-i"] + ["%s=%s" % kv for kv in env.items()]

    def wine(*command, **kwargs):
        return subprocess.run(as_user + list(command), stdin=subprocess.DEVNULL, **kwargs)

    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if wine("wineboot", "-i", **quiet).returncode != 0:
        print("wineboot -i failed as %s" % USER)
        return 1
    wine("wineserver", "-k", **quiet)
    wine("wineserver", "-w", **quiet)
    wine("wineserver", "-p", **quiet)
    wine("wine", "cmd", "/c", "exit", "0", **quiet)
    try:
        result = wine("wine", os.path.join(args.bin, "rights_tests.exe"), "--gtest_color=no",
                      stderr=subprocess.DEVNULL)
    finally:
        wine("wineserver", "-k", **quiet)
        wine("wineserver", "-w", **quiet)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
