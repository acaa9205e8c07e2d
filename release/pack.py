#!/usr/bin/python3
"""Packs the release archives from the programs of a release build (scripts/release.sh).

    pack.py --bin BUILD/bin --record BUILD/build-record.txt --source SOURCE --version V
            --epoch SECONDS --work DIR --out DIST --parent PREFIX

Makes DIST/pipewright-V-win32.zip (the stripped programs, the texts README.txt, LICENSE.txt,
CHANGELOG.txt, THIRD-PARTY-NOTICES.txt, BUILDINFO.txt and SHA256SUMS.txt, and under
kit/parent/ README.txt, the integrators' text, and the parent side's package as
`cmake --install --component pipewright_parent` put it into PREFIX: headers, libraries without
debug information, pwparent.dll stripped like the programs, pwparent.def, the CMake package
files), DIST/pipewright-V-win32-debug.zip (one .debug
file per program and DLL, in the same layout; each names its own in a .gnu_debuglink section)
and DIST/pipewright-V-SHA256SUMS.txt, the SHA-256 of both archives (named apart from the
archive's own SHA256SUMS.txt: the archive has no top-level folder, and the two must not clash
when it is unpacked beside them). The same inputs give the same bytes: the
PE time stamps stay 0, the entries come in the order of the lists below, all with the time
EPOCH (UTC) and fixed modes, no extra fields. Every text gets Windows line ends and is checked to
keep within 80 columns; the package's sources (headers, CMake files) stay as in the tree.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

# (file in the build's bin folder, path in the archive)
PROGRAMS = [
    ("pipewright.exe", "pipewright.exe"),
    ("pwdrive.exe", "kit/pwdrive.exe"),
    ("aac.dll", "kit/aac.dll"),
    ("quillcore.dll", "kit/quillcore.dll"),
]
# (file in the source tree, path in the archive); Windows line ends, @VERSION@ filled in.
# BUILDINFO.txt is the build's own record (--record).
TEXTS = [
    ("release/README.txt", "README.txt"),
    ("LICENSE", "LICENSE.txt"),
    ("CHANGELOG.md", "CHANGELOG.txt"),
    ("release/THIRD-PARTY-NOTICES.txt", "THIRD-PARTY-NOTICES.txt"),
    ("release/FOR-INTEGRATORS.txt", "kit/FOR-INTEGRATORS.txt"),
    ("release/PARENT-README.txt", "kit/parent/README.txt"),
]
SUMS = "SHA256SUMS.txt"
# The sums of the archives, published beside them.
PUBLISHED_SUMS = "pipewright-{version}-SHA256SUMS.txt"
# Every entry of the archive, in this order; SHA256SUMS.txt covers all the others.
ORDER = [
    "pipewright.exe",
    "README.txt",
    "LICENSE.txt",
    "CHANGELOG.txt",
    "THIRD-PARTY-NOTICES.txt",
    "BUILDINFO.txt",
    SUMS,
    "kit/FOR-INTEGRATORS.txt",
    "kit/pwdrive.exe",
    "kit/aac.dll",
    "kit/quillcore.dll",
    "kit/parent/README.txt",
]
# The parent side's package, after ORDER in the order of its sorted paths.
PARENT_KIT = "kit/parent/"
TOOL_PREFIX = "i686-w64-mingw32-"
# The widest line of a text in the archive, as a console window of Windows shows it.
MAX_COLUMNS = 80


def binutils(*args):
    # objcopy and strip rewrite the PE header and put the time into its time stamp unless
    # SOURCE_DATE_EPOCH says otherwise: 0, like the linker's --no-insert-timestamp.
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    subprocess.run(args, check=True, env=env)


def windows_text(name, text, width=MAX_COLUMNS):
    """The text with Windows line ends, as bytes; exits when a line is wider than width."""
    lines = text.replace("\r\n", "\n").split("\n")
    for number, line in enumerate(lines, 1):
        if width is not None and len(line) > width:
            sys.exit(f"pack.py: {name}:{number} has {len(line)} columns, more than {width}")
    return "\r\n".join(lines).encode("utf-8")


def sums(content, names):
    # sha256sum's own format, which tools read: 64 digits, two blanks and the name, however
    # wide that makes the line.
    return windows_text(SUMS, width=None, text="".join(
        f"{hashlib.sha256(content[name]).hexdigest()}  {name}\n" for name in names))


def write_zip(path, entries, date_time):
    """entries: (name, bytes, executable) in archive order."""
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data, executable in entries:
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the modes below are read
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            archive.writestr(info, data, compresslevel=9)
    os.replace(partial, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--parent", required=True)
    o = parser.parse_args()

    shutil.rmtree(o.work, ignore_errors=True)
    files_dir = os.path.join(o.work, "files")
    debug_dir = os.path.join(o.work, "debug")
    content = {}
    debug_entries = []

    parent = []
    for top, _, names in os.walk(o.parent):
        for file in names:
            path = os.path.join(top, file)
            parent.append((path, PARENT_KIT + os.path.relpath(path, o.parent).replace(os.sep, "/")))
    parent.sort(key=lambda entry: entry[1])
    programs = PROGRAMS + [entry for entry in parent if entry[1].endswith(".dll")]
    order = ORDER + [name for _, name in parent]

    for path, name in parent:
        if name.endswith(".a"):
            # Static libraries keep their symbols; their debug information, which names the
            # build's files, stays out of the kit.
            packed = os.path.join(files_dir, name)
            os.makedirs(os.path.dirname(packed), exist_ok=True)
            binutils(TOOL_PREFIX + "strip", "--strip-debug", "-D", "-o", packed, path)
            with open(packed, "rb") as f:
                content[name] = f.read()
        elif not name.endswith(".dll"):
            with open(path, "rb") as f:
                content[name] = f.read()

    for built, name in programs:
        source = built if os.path.isabs(built) else os.path.join(o.bin, built)
        stripped = os.path.join(files_dir, name)
        debug = os.path.join(debug_dir, name + ".debug")
        os.makedirs(os.path.dirname(stripped), exist_ok=True)
        os.makedirs(os.path.dirname(debug), exist_ok=True)
        binutils(TOOL_PREFIX + "objcopy", "--only-keep-debug", source, debug)
        binutils(TOOL_PREFIX + "strip", "--strip-all", "-o", stripped, source)
        # The link holds the debug file's name (no folder) and its CRC-32.
        binutils(TOOL_PREFIX + "objcopy", "--add-gnu-debuglink=" + debug, stripped)
        with open(stripped, "rb") as f:
            content[name] = f.read()
        with open(debug, "rb") as f:
            debug_entries.append((name + ".debug", f.read(), False))

    for source, name in TEXTS:
        with open(os.path.join(o.source, source), "rb") as f:
            text = f.read().decode("utf-8")
        if "@" in text.replace("@VERSION@", ""):
            sys.exit(f"pack.py: {source} holds an '@' other than @VERSION@")
        content[name] = windows_text(source, text.replace("@VERSION@", o.version))
    with open(o.record, encoding="utf-8") as f:
        content["BUILDINFO.txt"] = windows_text("BUILDINFO.txt", f.read())

    content[SUMS] = sums(content, [name for name in order if name != SUMS])
    if sorted(content) != sorted(order):
        sys.exit(f"pack.py: the archive would hold {sorted(content)}, the order lists {order}")

    # ZIP times have no zone and start in 1980; two-second steps.
    date_time = max(time.gmtime(o.epoch)[:6], (1980, 1, 1, 0, 0, 0))
    executables = {name for _, name in programs}
    base = f"pipewright-{o.version}-win32"
    os.makedirs(o.out, exist_ok=True)
    archives = [os.path.join(o.out, base + ".zip"), os.path.join(o.out, base + "-debug.zip")]
    write_zip(archives[0], [(n, content[n], n in executables) for n in order], date_time)
    write_zip(archives[1], debug_entries, date_time)
    # The archives' own sums, to publish beside them.
    published = {}
    for path in archives:
        with open(path, "rb") as f:
            published[os.path.basename(path)] = f.read()
    listing = os.path.join(o.out, PUBLISHED_SUMS.format(version=o.version))
    with open(listing + ".partial", "wb") as f:
        f.write(sums(published, [os.path.basename(path) for path in archives]))
    os.replace(listing + ".partial", listing)
    for path in archives + [listing]:
        print(path)


if __name__ == "__main__":
    main()
