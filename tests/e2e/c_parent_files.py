#!/usr/bin/python3
"""Checks the file that c_parent.exe, the parent written in C on pwparent.dll, had the bridge
make, with tools no one here wrote.

manifest.txt in the artifacts folder: "finish.m4a finish.pcm". mutagen finds the top-level boxes
ftyp, moov, mdat and the tags the C parent sent, ffmpeg decodes the file to exactly the bytes
of finish.pcm.
"""
import sys

import filecheck

TIMEOUT = 60
# As c_parent.c sends them.
ITEMS = {"\xa9nam": "From C", "\xa9grp": "The C Parents", "trkn": "5"}


def main():
    return filecheck.check_tagged_files(sys.argv[1], "c_parent.exe", ITEMS, {"finish.m4a"},
                                        TIMEOUT)


if __name__ == "__main__":
    sys.exit(main())
