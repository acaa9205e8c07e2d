#!/usr/bin/python3
"""Checks the release archives that scripts/release.sh made from a clone of the sources.

    check_release.py --source CLONE [--same-as OTHER_DIST] DIST

DIST holds pipewright-<version>-win32.zip and pipewright-<version>-win32-debug.zip, made in
CLONE (whose last commit dates the entries). With --same-as, the archives of another build
must be the same bytes. The facts are read with tools no one here wrote: zipinfo, unzip,
sha256sum, objdump, gdb, pefile.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile

import pefile

ARGS = None
OBJDUMP = "i686-w64-mingw32-objdump"
GDB = "i686-w64-mingw32-gdb"

# What the archive holds, in its order: (name, mode).
ENTRIES = [
    ("pipewright.exe", "-rwxr-xr-x"),
    ("README.txt", "-rw-r--r--"),
    ("LICENSE", "-rw-r--r--"),
    ("SHA256SUMS", "-rw-r--r--"),
    ("kit/FOR-INTEGRATORS.txt", "-rw-r--r--"),
    ("kit/pwdrive.exe", "-rwxr-xr-x"),
    ("kit/aac.dll", "-rwxr-xr-x"),
    ("kit/quillcore.dll", "-rwxr-xr-x"),
] + [("kit/parent/" + name, "-rwxr-xr-x" if name.endswith(".dll") else "-rw-r--r--") for name in [
    # The parent side's package (parent/CMakeLists.txt), in the order of its paths.
    "bin/pwparent.dll",
    "include/pipewright/link/wire.h",
    "include/pipewright/parent/bridge_process.h",
    "include/pipewright/parent/protocol.h",
    "include/pipewright/parent/pwparent.h",
    "include/pipewright/parent/records.h",
    "include/pipewright/parent/system_message.h",
    "include/pipewright/parent/tag_block.h",
    "include/pipewright/tags/item_codes.h",
    "include/pipewright/tags/tag_keys.h",
    "lib/cmake/pipewright/pipewright-config-version.cmake",
    "lib/cmake/pipewright/pipewright-config.cmake",
    "lib/cmake/pipewright/pipewright-targets-relwithdebinfo.cmake",
    "lib/cmake/pipewright/pipewright-targets.cmake",
    "lib/libpw_parent.a",
    "lib/libpw_parent_c.a",
    "lib/libpwparent.dll.a",
    "lib/pwparent.def",
]]
# The programs: a function of each, and the source file a debugger must place it in.
PROGRAMS = [
    ("pipewright.exe", "pw::RunBridge", "./app/run_bridge.cpp"),
    ("kit/pwdrive.exe", "main", "./tools/pwdrive.cpp"),
    ("kit/aac.dll", "NERO_PLUGIN_GetPrimaryAudioObject", "./standins/aac/aac_plugin.c"),
    ("kit/quillcore.dll", "ID3Helper_Alloc", "./standins/quillcore/quillcore.c"),
    ("kit/parent/bin/pwparent.dll", "pwp_start", "./parent/pwparent.cpp"),
]
# supportedOS identifiers: with all of them Windows applies no compatibility layer.
SUPPORTED_OS = {
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
KIT_LINE = re.compile(r"^.*stand-ins.*store PCM.*trying a parent out.*never for end users.*$",
                      re.MULTILINE)


def run(*args, cwd=None):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True,
                          env=dict(os.environ, TZ="UTC"))
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}):\n"
                             f"{done.stdout}{done.stderr}")
    return done.stdout


def source_text(path):
    with open(os.path.join(ARGS.source, path), encoding="utf-8") as f:
        return f.read()


def project_version():
    match = re.search(r"^project\(pipewright VERSION ([0-9.]+)", source_text("CMakeLists.txt"),
                      re.MULTILINE)
    assert match, "no project(pipewright VERSION ...) in CMakeLists.txt"
    return match.group(1)


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.version = project_version()
        base = f"pipewright-{cls.version}-win32"
        cls.archive = os.path.join(ARGS.dist, base + ".zip")
        cls.debug_archive = os.path.join(ARGS.dist, base + "-debug.zip")
        cls.stamp = int(run("git", "-C", ARGS.source, "log", "-1", "--format=%ct"))
        cls.temp = tempfile.TemporaryDirectory(prefix="pw-release-")
        cls.files = cls.temp.name
        # Both archives into one folder, as a user unpacks the debug files beside the programs.
        run("unzip", "-q", cls.archive, "-d", cls.files)
        run("unzip", "-q", cls.debug_archive, "-d", cls.files)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def read(self, name):
        with open(os.path.join(self.files, name), "rb") as f:
            return f.read()

    # ---- the archives -----------------------------------------------------------------------

    def test_same_bytes_as_the_other_build(self):
        if not ARGS.same_as:
            self.skipTest("no --same-as")
        for mine in (self.archive, self.debug_archive):
            other = os.path.join(ARGS.same_as, os.path.basename(mine))
            with open(mine, "rb") as a, open(other, "rb") as b:
                if a.read() == b.read():
                    continue
            with zipfile.ZipFile(mine) as a, zipfile.ZipFile(other) as b:
                differ = [n for n in a.namelist()
                          if n not in b.namelist() or a.read(n) != b.read(n)]
            self.fail(f"{mine} and {other} differ; entries: {differ or 'the same bytes'}")

    def zip_entries(self, archive):
        """(mode, method, yyyymmdd.hhmmss, name) of each entry, from zipinfo."""
        lines = run("zipinfo", "-T", archive).splitlines()
        return [(f[0], f[5], f[6], f[7]) for f in (line.split(None, 7) for line in lines)
                if len(f) == 8 and re.fullmatch(r"[-d][-rwx]{9}", f[0])]

    def test_entries_in_order_with_fixed_modes_and_the_commit_time(self):
        # ZIP times carry no zone and count in steps of two seconds.
        t = time.gmtime(self.stamp - self.stamp % 2)
        when = time.strftime("%Y%m%d.%H%M%S", t)
        debug = [(name + ".debug", "-rw-r--r--") for name, _, _ in PROGRAMS]
        for archive, expected in ((self.archive, ENTRIES), (self.debug_archive, debug)):
            entries = self.zip_entries(archive)
            self.assertEqual([(name, mode) for mode, _, _, name in entries], expected, archive)
            self.assertEqual({(method, stamp) for _, method, stamp, _ in entries},
                             {("defN", when)}, archive)
            verbose = run("zipinfo", "-v", archive)
            self.assertEqual(verbose.count("length of extra field:                          0"),
                             len(expected), f"{archive}: entries with extra fields")
            run("unzip", "-tq", archive)

    def test_checksums_cover_every_other_file(self):
        listed = [line.split("  ", 1)[1] for line in self.read("SHA256SUMS").decode().splitlines()]
        self.assertEqual(sorted(listed), sorted(n for n, _ in ENTRIES if n != "SHA256SUMS"))
        run("sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS", cwd=self.files)

    def test_texts_have_windows_line_ends(self):
        for name in ("README.txt", "LICENSE", "kit/FOR-INTEGRATORS.txt"):
            data = self.read(name)
            self.assertTrue(data.endswith(b"\r\n"), name)
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), f"{name}: a bare LF")
            self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), f"{name}: a bare CR")
        license_text = source_text("LICENSE").replace("\n", "\r\n").encode()
        self.assertEqual(self.read("LICENSE"), license_text)
        self.assertTrue(license_text.startswith(b"MIT License"))

    def test_readme_tells_what_the_bridge_does(self):
        readme = self.read("README.txt").decode("utf-8")
        self.assertIn(f"Version {self.version}.", readme)
        # The messages, their caption and the setting, as the bridge's sources spell them.
        wire = source_text("link/wire.h")
        messages = [re.search(r'constexpr char %s\[\] = "([^"]+)";' % name, wire).group(1)
                    for name in ("kFatalErrorCaption", "kConnectionFailed", "kReceiveFailed",
                                 "kSendFailed")]
        locator = source_text("plugin/plugin_locator.h")
        key = re.search(r'kRegistryKey\[\] = "([^"]+)"', locator).group(1).replace("\\\\", "\\")
        value = re.search(r'kRegistryValue\[\] = "([^"]+)"', locator).group(1)
        for fact in messages + ["HKEY_LOCAL_MACHINE\\" + key, value, "quillcore.dll",
                                "0xFFFFFFFF", "0xC0000135", "pwdrive.exe --config",
                                "--version", "256,000"]:
            self.assertIn(fact, readme)
        for name in ("README.txt", "kit/FOR-INTEGRATORS.txt"):
            self.assertRegex(self.read(name).decode("utf-8"), KIT_LINE, name)

    # ---- the programs -----------------------------------------------------------------------

    def test_bridge_is_a_32_bit_gui_program_importing_as_before(self):
        # tests/e2e/e2e.cmake: PE32 i386, GUI, no time stamp, DYNAMIC_BASE and NX_COMPAT, and
        # the import table: system DLLs and quillcore.dll's six functions by name.
        run("cmake", "-DEXE=" + os.path.join(self.files, "pipewright.exe"), "-DOBJDUMP=" + OBJDUMP,
            "-P", os.path.join(ARGS.source, "tests", "e2e", "e2e.cmake"))

    def test_programs_are_stripped_and_a_debugger_finds_their_debug_files(self):
        for name, function, source in PROGRAMS:
            with self.subTest(program=name):
                path = os.path.join(self.files, name)
                stamp = re.search(r"^Time/Date\s+(.*)$", run(OBJDUMP, "-p", path), re.MULTILINE)
                self.assertEqual(stamp.group(1), "Thu Jan  1 00:00:00 1970", "a PE time stamp")
                sections = re.findall(r"^\s*\d+ (\S+)", run(OBJDUMP, "-h", path), re.MULTILINE)
                self.assertEqual([s for s in sections if s.startswith(".debug")], [])
                self.assertIn(".gnu_debuglink", sections)
                self.assertIn("no symbols", run(OBJDUMP, "-t", path))
                dump = run(OBJDUMP, "-s", "-j", ".gnu_debuglink", path)
                # " <address> <four groups of hex digits>  <text>" a line
                link = bytes.fromhex("".join(line.split(None, 1)[1][:35]
                                             for line in dump.splitlines()
                                             if re.match(r" [0-9a-f]+ ", line)))
                self.assertEqual(link.split(b"\0")[0].decode(), os.path.basename(name) + ".debug")
                # gdb checks the link's CRC before it reads the file beside the program.
                answer = run(GDB, "-nx", "-batch", "-ex", f"info line {function}", path)
                self.assertRegex(answer, rf'Line \d+ of "{re.escape(source)}"')

    def test_no_build_folder_in_any_file(self):
        folder = os.path.abspath(ARGS.source).encode()
        for top, _, names in os.walk(self.files):
            for name in names:
                with open(os.path.join(top, name), "rb") as f:
                    self.assertNotIn(folder, f.read(), name)

    def test_every_program_carries_the_project_version(self):
        numbers = [int(n) for n in (self.version.split(".") + ["0"] * 4)[:4]]
        ms, ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
        for name, _, _ in PROGRAMS:
            with self.subTest(program=name):
                pe = pefile.PE(os.path.join(self.files, name))
                fixed = pe.VS_FIXEDFILEINFO[0]
                self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (ms, ls))
                self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (ms, ls))
                self.assertEqual(fixed.FileType, 2 if name.endswith(".dll") else 1)
                strings = {}
                for info in pe.FileInfo[0]:
                    for table in getattr(info, "StringTable", []):
                        strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
                self.assertEqual(strings.get("FileVersion"), self.version)
                self.assertEqual(strings.get("ProductVersion"), self.version)
                self.assertEqual(strings.get("OriginalFilename"), os.path.basename(name))

    def test_bridge_manifest_runs_as_invoker_on_windows_7_to_11(self):
        pe = pefile.PE(os.path.join(self.files, "pipewright.exe"))
        manifests = [(entry.id, resource.data.struct)
                     for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries
                     if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]
                     for entry in kind.directory.entries
                     for resource in entry.directory.entries]
        self.assertEqual([i for i, _ in manifests], [1], "one manifest, CREATEPROCESS_MANIFEST")
        data = pe.get_data(manifests[0][1].OffsetToData, manifests[0][1].Size)
        root = ET.fromstring(data)
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "c": "urn:schemas-microsoft-com:compatibility.v1"}
        level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                          "v3:requestedExecutionLevel", ns)
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        ids = {e.get("Id") for e in root.findall("c:compatibility/c:application/c:supportedOS", ns)}
        self.assertEqual(ids, set(SUPPORTED_OS.values()))
        identity = root.find("v1:assemblyIdentity", ns)
        self.assertEqual(identity.get("version"), ".".join((self.version.split(".") + ["0"] * 4)[:4]))
        self.assertEqual(identity.get("processorArchitecture"), "x86")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--same-as")
    parser.add_argument("dist")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
