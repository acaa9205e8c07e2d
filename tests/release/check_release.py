#!/usr/bin/python3
"""Checks the release archives that scripts/release.sh made from a clone of the sources.

    check_release.py --source CLONE [--same-as OTHER_DIST] DIST

DIST holds pipewright-<version>-win32.zip, pipewright-<version>-win32-debug.zip and
pipewright-<version>-SHA256SUMS.txt, made in CLONE (whose last commit dates the entries, and whose build/release
holds the link maps). With --same-as, the archives of another build must be the same bytes.
The facts are read with tools no one here wrote: zipinfo, unzip, sha256sum, objdump, gdb,
pefile, and for the kit as unpacked Wine (a fresh prefix of its own), ffprobe and mutagen.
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

from win32_floors import FLOORS, NOT_SYSTEM, WIN7

ARGS = None
OBJDUMP = "i686-w64-mingw32-objdump"
GDB = "i686-w64-mingw32-gdb"

# What the archive holds, in its order: (name, mode).
ENTRIES = [
    ("pipewright.exe", "-rwxr-xr-x"),
    ("README.txt", "-rw-r--r--"),
    ("LICENSE.txt", "-rw-r--r--"),
    ("CHANGELOG.txt", "-rw-r--r--"),
    ("THIRD-PARTY-NOTICES.txt", "-rw-r--r--"),
    ("BUILDINFO.txt", "-rw-r--r--"),
    ("SHA256SUMS.txt", "-rw-r--r--"),
    ("kit/FOR-INTEGRATORS.txt", "-rw-r--r--"),
    ("kit/pwdrive.exe", "-rwxr-xr-x"),
    ("kit/aac.dll", "-rwxr-xr-x"),
    ("kit/quillcore.dll", "-rwxr-xr-x"),
    ("kit/parent/README.txt", "-rw-r--r--"),
] + [("kit/parent/" + name, "-rwxr-xr-x" if name.endswith(".dll") else "-rw-r--r--") for name in [
    # The parent side's package (parent/CMakeLists.txt), in the order of its paths.
    "bin/pwparent.dll",
    "include/pipewright/link/wire.h",  # release 1.1's path, forwarding to wire/ (parent/compat/)
    "include/pipewright/parent/bridge_process.h",
    "include/pipewright/parent/owned_handle.h",
    "include/pipewright/parent/protocol.h",
    "include/pipewright/parent/pwparent.h",
    "include/pipewright/parent/pwparent_version.h",
    "include/pipewright/parent/records.h",  # release 1.1's path
    "include/pipewright/parent/system_message.h",
    "include/pipewright/parent/tag_block.h",
    "include/pipewright/parent/text_conversion.h",
    "include/pipewright/tags/item_codes.h",  # release 1.1's path
    "include/pipewright/tags/tag_keys.h",  # release 1.1's path
    "include/pipewright/wire/item_codes.h",
    "include/pipewright/wire/records.h",
    "include/pipewright/wire/tag_keys.h",
    "include/pipewright/wire/wire.h",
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
# Said of the stand-ins in both texts; a sentence may wrap over lines.
KIT_SENTENCE = re.compile(r"stand-ins.*store PCM.*trying a parent out.*never for end users")
TEXT_COLUMNS = 80
SUMS = "SHA256SUMS.txt"
PUBLISHED_SUMS = "pipewright-{version}-SHA256SUMS.txt"

# The runtime code that the link maps show in the programs, and the section of
# THIRD-PARTY-NOTICES.txt that covers it. The project's own libraries cover themselves.
GCC = "1. The GCC runtime libraries"
MINGW = "2. The mingw-w64 runtime"
GDTOA = "3. gdtoa"
WINPTHREADS = "4. winpthreads"
RUNTIME_ARCHIVES = {
    "libgcc.a": GCC, "libgcc_eh.a": GCC, "libstdc++.a": GCC, "libsupc++.a": GCC,
    "crtbegin.o": GCC, "crtend.o": GCC,
    "crt2.o": MINGW, "dllcrt2.o": MINGW, "libmingw32.a": MINGW, "libmoldname.a": MINGW,
    "libmsvcrt.a": MINGW,
    "libpthread.a": WINPTHREADS, "libwinpthread.a": WINPTHREADS,
}
# libmingwex holds code under several licences (/usr/share/doc/mingw-w64-common/copyright):
# each member that the programs take is named here with the section that covers it. A member
# not named fails the check: look its source file up in that copyright file first.
MINGWEX_MEMBERS = {
    **{m: GDTOA for m in """dmisc dtoa g__fmt g_dfmt g_ffmt g_xfmt gdtoa gethex gmisc hd_init
                          hexnan misc qnan smisc strtodg strtodnrp strtof strtopx sum ulp
                          mingw_pformat""".split()},
    **{m: MINGW for m in """dllentry dllmain llround lround sin sinl_internal mingw_matherr mingw_vfscanf mingw_vsnprintf mingw_vsprintf
                          mingw_vfprintf mingw_vprintf mingw_snprintf mingw_sprintf mingw_printf
                          mingw_fprintf mingw_pformatw mingw_vsnprintfw mingw_wcstod
                          mingw_wcstold strnlen wcsnlen strtoimax strtoumax wassert
                          mingw_wvfscanf""".split()},
}
# The Windows system DLLs' import libraries are mingw-w64's too.
IMPORT_LIBRARY = re.compile(r"lib(kernel32|user32|advapi32|shell32|gdi32|ole32|oleaut32|uuid|"
                            r"comdlg32|winspool|ntdll|version|shlwapi)\.a")
OWN_LIBRARY = re.compile(r"libpw_[a-z0-9_]+\.a|libquillcore\.a|.*\.(obj|res)")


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


def copyright_line():
    return next(line for line in source_text("LICENSE").splitlines()
                if line.startswith("Copyright "))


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
        listed = [line.split("  ", 1)[1] for line in self.read(SUMS).decode().splitlines()]
        self.assertEqual(sorted(listed), sorted(n for n, _ in ENTRIES if n != SUMS))
        run("sha256sum", "--check", "--strict", "--quiet", SUMS, cwd=self.files)

    def test_the_sums_published_beside_the_archives_match_them(self):
        published = PUBLISHED_SUMS.format(version=self.version)
        # The archive unpacks without a folder of its own: beside the published file, no entry
        # may take its name.
        self.assertNotIn(published, [name for name, _ in ENTRIES])
        with open(os.path.join(ARGS.dist, published), "rb") as f:
            data = f.read()
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "Windows line ends")
        listed = [line.split("  ", 1)[1] for line in data.decode().splitlines()]
        self.assertEqual(listed, [os.path.basename(self.archive),
                                  os.path.basename(self.debug_archive)])
        run("sha256sum", "--check", "--strict", "--quiet", published, cwd=ARGS.dist)
        # The lines a user types to check the download, with this version's names.
        readme = self.read("README.txt").decode("utf-8")
        for line in (f"certutil -hashfile {os.path.basename(self.archive)} SHA256",
                     f"Get-FileHash .\\{os.path.basename(self.archive)} -Algorithm SHA256",
                     f"sha256sum -c {published}"):
            self.assertIn("    " + line + "\r\n", readme)

    def texts(self):
        return [name for name, _ in ENTRIES if name.endswith(".txt")]

    def test_every_text_is_named_for_windows_with_crlf_within_80_columns(self):
        # The documents; the parent side's package (kit/parent/) keeps its sources as in the
        # tree, headers and CMake files for compilers and build tools.
        self.assertEqual([n for n, _ in ENTRIES if not n.endswith((".txt", ".exe", ".dll"))
                          and not n.startswith("kit/parent/")], [],
                         "a document Windows would not know how to open")
        for name in self.texts():
            data = self.read(name)
            self.assertTrue(data.endswith(b"\r\n"), name)
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), f"{name}: a bare LF")
            self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), f"{name}: a bare CR")
            if name == SUMS:
                continue  # sha256sum's format: the hash and the name, however wide
            for number, line in enumerate(data.decode("utf-8").split("\r\n"), 1):
                self.assertLessEqual(len(line), TEXT_COLUMNS, f"{name}:{number}: {line}")
        license_text = source_text("LICENSE").replace("\n", "\r\n").encode()
        self.assertEqual(self.read("LICENSE.txt"), license_text)
        self.assertTrue(license_text.startswith(b"MIT License"))
        self.assertIn(f"## {self.version}", self.read("CHANGELOG.txt").decode("utf-8"),
                      "the changelog has no entry for this version")

    def test_readme_tells_what_the_bridge_does(self):
        readme = self.read("README.txt").decode("utf-8")
        self.assertIn(f"Version {self.version}.", readme)
        # The messages, their caption and the setting, as the bridge's sources spell them.
        wire = source_text("wire/wire.h")
        messages = [re.search(r'constexpr char %s\[\] = "([^"]+)";' % name, wire).group(1)
                    for name in ("kFatalErrorCaption", "kConnectionFailed", "kReceiveFailed",
                                 "kSendFailed")]
        locator = source_text("plugin/plugin_locator.h")
        key = re.search(r'kRegistryKey\[\] = "([^"]+)"', locator).group(1).replace("\\\\", "\\")
        value = re.search(r'kRegistryValue\[\] = "([^"]+)"', locator).group(1)
        for fact in messages + ["HKEY_LOCAL_MACHINE\\" + key, value, "quillcore.dll",
                                "0xFFFFFFFF", "0xC0000135", "pwdrive.exe --config",
                                "--version", "256,000", "Windows 7 and later", "/reg:32"]:
            self.assertIn(fact, readme)
        for name in ("README.txt", "kit/FOR-INTEGRATORS.txt"):
            words = " ".join(self.read(name).decode("utf-8").split())
            self.assertRegex(words, KIT_SENTENCE, name)
        # The kit tells of the stand-in plug-in's switches.
        kit = self.read("kit/FOR-INTEGRATORS.txt").decode("utf-8")
        for switch in ("PWAAC_LOG", "PWAAC_OPTIONS"):
            self.assertIn(switch, kit)

    def test_the_kit_headers_refer_to_its_readme(self):
        # What a header of kit/parent cites is in the archive: README.txt beside its include
        # folder, with the sections named.
        readme = self.read("kit/parent/README.txt").decode("utf-8").replace("\r\n", "\n")
        titles = set(re.findall(r"\n\n([^\n]+)\n-+\n", readme))
        headers = [n for n, _ in ENTRIES
                   if n.startswith("kit/parent/include/") and n.endswith(".h")]
        cited = 0
        for name in headers:
            lines = self.read(name).decode("utf-8").splitlines()
            text = " ".join(re.sub(r"^\s*(//|/\*|\*/|\*)", "", line) for line in lines)
            words = " ".join(text.split())
            self.assertNotIn("the README's", words, f"{name} cites a text not in the kit")
            for title in re.findall(r'"([^"]+)" in README\.txt', words):
                self.assertIn(title, titles, f"{name} cites a section README.txt does not have")
                cited += 1
            cited += "README.txt" in words
        self.assertGreater(cited, 0, "no header refers to README.txt")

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

    def imports(self, pe):
        """{dll: [function, ...]} of a program's import table, as pefile reads it."""
        return {entry.dll.decode().lower(): [i.name.decode() for i in entry.imports if i.name]
                for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}

    def test_every_program_declares_windows_7_and_imports_nothing_newer(self):
        for name, _, _ in PROGRAMS:
            with self.subTest(program=name):
                pe = pefile.PE(os.path.join(self.files, name))
                header = pe.OPTIONAL_HEADER
                self.assertEqual((header.MajorOperatingSystemVersion,
                                  header.MinorOperatingSystemVersion), WIN7, "OS version")
                self.assertEqual((header.MajorSubsystemVersion, header.MinorSubsystemVersion),
                                 WIN7, "subsystem version")
                tables = self.imports(pe)
                self.assertTrue(tables, "no import table found")
                unknown, newer = [], []
                for dll, functions in tables.items():
                    if dll in NOT_SYSTEM:
                        continue
                    for function in functions:
                        floor = FLOORS.get(dll, {}).get(function)
                        if floor is None:
                            unknown.append(f"{dll}!{function}")
                        elif floor > WIN7:
                            newer.append(f"{dll}!{function} ({floor[0]}.{floor[1]})")
                self.assertEqual(unknown, [], "imports whose floor tests/release/"
                                 "win32_floors.py does not know: look each up and add it")
                self.assertEqual(newer, [], "imports newer than Windows 7")

    def linked_runtime(self, program):
        """The archive members and objects of outside code that the link map shows."""
        base = os.path.splitext(os.path.basename(program))[0]
        path = os.path.join(ARGS.source, "build", "release", "maps", base + ".map")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        parts = set()
        members = text.split("Archive member included", 1)[1].split("\n\n", 2)[1]
        for line in members.splitlines():
            found = re.match(r"(\S+\.a)\((\S+)\)", line)
            if found:
                parts.add((os.path.basename(found.group(1)), found.group(2)))
        for found in re.finditer(r"^LOAD (\S+\.o)$", text, re.MULTILINE):
            parts.add((os.path.basename(found.group(1)), ""))
        return parts

    def test_notices_cover_every_runtime_library_in_the_link_maps(self):
        notices = self.read("THIRD-PARTY-NOTICES.txt").decode("utf-8")
        for name, _, _ in PROGRAMS:
            with self.subTest(program=name):
                sections, unknown = set(), []
                for archive, member in sorted(self.linked_runtime(name)):
                    if OWN_LIBRARY.fullmatch(archive):
                        continue
                    if archive == "libmingwex.a":
                        stem = re.sub(r"^lib32_libmingwex_a-", "", member).rsplit(".", 1)[0]
                        section = MINGWEX_MEMBERS.get(stem)
                    elif IMPORT_LIBRARY.fullmatch(archive):
                        section = MINGW
                    else:
                        section = RUNTIME_ARCHIVES.get(archive)
                    if section is None:
                        unknown.append(f"{archive}({member})")
                    else:
                        sections.add(section)
                self.assertEqual(unknown, [], "runtime code whose licence is not placed")
                self.assertIn(GCC, sections)  # the map was read at all
                for section in sections:
                    self.assertIn(section, notices)

    def test_build_record_names_the_commit_the_toolchain_and_the_command(self):
        record = self.read("BUILDINFO.txt").decode("utf-8").replace("\r\n", "\n")
        commit = run("git", "-C", ARGS.source, "rev-parse", "HEAD").strip()
        self.assertIn(f"pipewright {self.version}\n", record)
        self.assertIn(f"commit:   {commit}\n", record)
        self.assertNotIn("not committed", record)
        versions = run("dpkg-query", "-W", "-f=${Package} ${Version}\\n",
                       "g++-mingw-w64-i686-posix", "binutils-mingw-w64-i686",
                       "mingw-w64-i686-dev").splitlines()
        for package in versions:
            self.assertIn(package, record)
        with open("/etc/debian_version") as f:
            self.assertIn(f"Debian {f.read().strip()}", record)
        self.assertIn(f"SOURCE_DATE_EPOCH={self.stamp} bash scripts/release.sh", record)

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
                self.assertEqual(strings.get("LegalCopyright"), copyright_line())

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


class KitAsUnpacked(unittest.TestCase):
    """README.txt's steps for trying the kit, run as written, in a fresh Wine prefix, with
    nothing but the unpacked archive."""

    KEY = "HKLM\\Software\\ahead\\shared"
    HOST_VALUE = "C:\\Host\\Plugins"

    @classmethod
    def setUpClass(cls):
        cls.version = project_version()
        cls.temp = tempfile.TemporaryDirectory(prefix="pw-kit-")
        base = f"pipewright-{cls.version}-win32"
        cls.folder = os.path.join(cls.temp.name, base)
        run("unzip", "-q", os.path.join(ARGS.dist, base + ".zip"), "-d", cls.folder)
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.temp.name, "prefix"),
                       WINEARCH="win32", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            cls.env.pop(name, None)
        # A new prefix, its server kept running, and a first run whose helper processes keep
        # no pipe of ours open.
        for command in (["wineboot", "-i"], ["wineserver", "-p"], ["wine", "cmd", "/c", "exit"]):
            # wineserver -p answers 2 when wineboot's server still runs: it is kept then.
            subprocess.run(command, env=cls.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=command[0] != "wineserver", timeout=180)
        with open(os.path.join(cls.folder, "README.txt"), encoding="utf-8") as f:
            readme = f.read().replace("\r\n", "\n")
        section = readme.split("Trying the kit as unpacked\n", 1)[1].split("\n\n\n", 1)[0]
        cls.steps = [line.strip() for line in section.splitlines()
                     if re.match(r"    (reg |kit\\)", line)]

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, check=False)
        subprocess.run(["wineserver", "-w"], env=cls.env, check=False)
        cls.temp.cleanup()

    def step(self, start, whole=False):
        """The README's command line that starts so (or, whole, is exactly that)."""
        found = [line for line in self.steps
                 if line == start or not whole and line.startswith(start)]
        self.assertEqual(len(found), 1, f"README.txt's kit steps: one line '{start}...': "
                         f"{self.steps}")
        return found[0]

    def cmd(self, line):
        """Runs one command line as a command prompt does, in the unpacked folder."""
        batch = os.path.join(self.folder, "step.bat")
        with open(batch, "w", newline="\r\n") as f:
            f.write(f"@echo off\n{line}\nexit /b %errorlevel%\n")
        done = subprocess.run(["wine", "cmd", "/c", "step.bat"], cwd=self.folder, env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        os.remove(batch)
        return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")

    def value(self):
        """The AudioPlugIn value as the 32-bit view holds it, or None."""
        rc, out = self.cmd(f"reg query {self.KEY} /v AudioPlugIn /reg:32")
        found = re.search(r"AudioPlugIn\s+REG_SZ\s+(.*?)\s*$", out, re.MULTILINE)
        return found.group(1) if rc == 0 and found else None

    def test_1_encode_the_tone_and_give_the_host_its_value_back(self):
        self.assertEqual(self.cmd(f"reg add {self.KEY} /v AudioPlugIn /d {self.HOST_VALUE} /f")[0],
                         0)
        for start in ("reg export", "reg add"):
            rc, out = self.cmd(self.step(start))
            self.assertEqual(rc, 0, f"{start}: {out}")
        unpacked = "Z:" + self.folder.replace("/", "\\")
        self.assertEqual(self.value(), unpacked + "\\kit")
        rc, out = self.cmd(self.step("kit\\pwdrive.exe --check", whole=True))
        self.assertEqual(rc, 0, out)
        self.assertIn("all 6 checks hold", out)

        rc, out = self.cmd(self.step("kit\\pwdrive.exe --tone"))
        self.assertEqual(rc, 0, out)
        for said in ("status byte: 0", "acknowledgement byte: 1", "bridge exit code: 0"):
            self.assertIn(said, out)
        self.check_tone(os.path.join(self.folder, "tone.m4a"))

        for start in ("reg delete " + self.KEY + " /v", "reg import"):
            rc, out = self.cmd(self.step(start))
            self.assertEqual(rc, 0, f"{start}: {out}")
        self.assertEqual(self.value(), self.HOST_VALUE)

        rc, out = self.cmd("kit\\pwdrive.exe --version")
        self.assertEqual(rc, 0, out)
        with open(os.path.join(self.folder, "BUILDINFO.txt"), encoding="utf-8") as f:
            record = f.read().replace("\r\n", "\n")
        self.assertIn(record, out.replace("\r\n", "\n"), "--version prints the build record")

    def test_2_without_a_host_value_the_keys_are_removed_again(self):
        parent = self.KEY.rsplit("\\", 1)[0]
        self.cmd(f"reg delete {parent} /f /reg:32")  # not even HKLM\Software\ahead
        rc, _ = self.cmd(self.step("reg export"))
        self.assertNotEqual(rc, 0, "export of a key that does not exist")
        self.assertEqual(self.cmd(self.step("reg add"))[0], 0)
        self.assertIsNotNone(self.value())
        self.assertEqual(self.cmd(self.step(f"reg delete {self.KEY} /f"))[0], 0)
        rc, _ = self.cmd(f"reg query {self.KEY} /reg:32")
        self.assertNotEqual(rc, 0, "the key is still there")
        # What README.txt says is left, and the line that removes it.
        rc, out = self.cmd(f"reg query {parent} /s /reg:32")
        self.assertEqual(rc, 0, f"{parent} is gone already: {out}")
        self.assertNotIn("\\shared", out)
        self.assertEqual(self.cmd(self.step(f"reg delete {parent} /f"))[0], 0)
        rc, _ = self.cmd(f"reg query {parent} /reg:32")
        self.assertNotEqual(rc, 0, f"{parent} is still there")

    def check_tone(self, path):
        self.assertTrue(os.path.isfile(path), "no tone.m4a beside README.txt")
        probe = run("ffprobe", "-v", "error", "-show_entries",
                    "stream=codec_name,sample_rate,channels:format=duration", "-of",
                    "default=noprint_wrappers=1", path)
        facts = dict(line.split("=", 1) for line in probe.split())
        self.assertEqual((facts["codec_name"], facts["sample_rate"], facts["channels"]),
                         ("pcm_s16le", "44100", "2"))
        self.assertAlmostEqual(float(facts["duration"]), 5.0, delta=0.05)
        pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1",
                              "-"], capture_output=True, check=True).stdout
        samples = [int.from_bytes(pcm[i:i + 2], "little", signed=True)
                   for i in range(0, len(pcm) - 1, 2)]
        rises = sum(1 for a, b in zip(samples, samples[1:]) if a < 0 <= b)
        self.assertAlmostEqual(rises / 5.0, 440, delta=2, msg="a 440 Hz tone")
        import mutagen.mp4  # Debian's python3-mutagen
        tags = mutagen.mp4.MP4(path).tags
        self.assertEqual(tags.get("\u00a9nam"), ["Kit check"])
        self.assertEqual(tags.get("\u00a9grp"), ["Kit"])  # the album artist
        with open(path, "rb") as f:
            data = f.read()
        order, at = [], 0
        while at + 8 <= len(data):
            size = int.from_bytes(data[at:at + 4], "big")
            order.append(data[at + 4:at + 8].decode("latin-1"))
            if size < 8:
                break
            at += size
        self.assertLess(order.index("moov"), order.index("mdat"), f"top-level boxes: {order}")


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
