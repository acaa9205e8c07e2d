#!/usr/bin/python3
"""Checks the files that paths_tests.exe made at the end of long paths, with tools no one here
wrote.

manifest.txt in the artifacts folder has one line per file:
  <x.m4a> <x.pcm>    mutagen finds the top-level boxes ftyp, moov, mdat and no other (the file
                     was rewritten with the movie box first, its free space dropped) and reads
                     the five extra items; ffmpeg decodes it to exactly the bytes of x.pcm
Every file of a full run must be there.
"""
import sys

import filecheck

TIMEOUT = 60
EXPECTED = {"len240.m4a", "len252.m4a", "len255.m4a", "len259.m4a", "len259-one-byte-name.m4a"}
# As paths_tests.cpp sends them.
ITEMS = {"\xa9grp": "Album artist", "\xa9url": "http://example.invalid/long",
         "\xa9cpy": "(c) 2001", "\xa9enc": "pipewright", "\xa9cmt": "a comment"}


def main():
    return filecheck.check_tagged_files(sys.argv[1], "paths_tests.exe", ITEMS, EXPECTED, TIMEOUT)


if __name__ == "__main__":
    sys.exit(main())
