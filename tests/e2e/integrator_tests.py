#!/usr/bin/python3
"""Parents built as integrators build them, outside pipewright, and run under Wine.

    integrator_tests.py --source SRC --build BUILD --work DIR --version V [--kit DIR]
                        [unittest args]

OutsideProject: the README's example parent, taken from the README itself (the first C++ block
of its section for integrators) into the outside project tests/e2e/integrator, which knows
nothing of pipewright's build but its parent side's targets, beside a source that includes the
wire room's headers by the paths of release 1.1. It is configured and built with
the mingw-w64 toolchain twice: once taking SRC/parent with add_subdirectory, once finding the
package that `cmake --install BUILD --component pipewright_parent` puts into a fresh prefix
(and, with --kit, a third time with the kit/parent folder of a release archive).

CParent: the C parent tests/e2e/c_parent.c, which calls every function of the C interface,
built twice from the installed package (and from the kit): in a project of C alone
(tests/e2e/integrator_c) on pipewright::parent_c_static, configured with a toolchain file that
searches packages in the target's root only and found by -Dpipewright_DIR, as the kit's
README.txt tells; and with the MSVC ABI, as a program built by Microsoft's tools sees the DLL:
clang-cl for i686-pc-windows-msvc with Wine's C runtime and Windows headers (libwine-dev), an
import library made from pwparent.def by llvm-dlltool (what `lib /def` makes), linked by
lld-link with no mingw-w64 runtime at all.

Each program must import nothing but system DLLs (and pwparent.dll where it links the DLL),
and its runs through the real bridge and the stand-in plug-in of BUILD/bin (and fake_bridge.exe)
must pass, and give a file that ffmpeg decodes to the audio sent and in which mutagen reads the
tags sent. Runs under the Wine environment of the caller (scripts/wine-env.sh).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import c_parent_files  # noqa: E402
import filecheck  # noqa: E402

ARGS = None
OBJDUMP = "i686-w64-mingw32-objdump"
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}
# As the README's example sends them.
ITEMS = {"\xa9nam": "Dawn", "trkn": "3"}
# The MSVC ABI build: LLVM 14's tools for Microsoft's formats, and Wine's headers and import
# libraries (libwine-dev:i386), since Microsoft's own are not installed here.
CLANG_CL, LLD_LINK, DLLTOOL = "clang-cl-14", "lld-link-14", "llvm-dlltool-14"
WINE_INCLUDE = "/usr/include/wine/wine"  # msvcrt/ (the C runtime's), windows/
WINE_LIBRARIES = "/usr/lib/i386-linux-gnu/wine/i386-windows"


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env():
    env = dict(os.environ, WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    return env


def run(args, log, **kw):
    with open(log, "wb") as out:
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                              timeout=kw.pop("timeout", 300), **kw)
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return done.returncode, text


def readme_example():
    """The first C++ block of the README's section for integrators."""
    with open(os.path.join(ARGS.source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme.split("\n## Writing a parent of your own", 1)[1].split("\n## ", 1)[0]
    match = re.search(r"\n```cpp\n(.*?)\n```\n", section, re.S)
    assert match, "no C++ block in the README's section for integrators"
    return match.group(1) + "\n"


def set_plugin_directory():
    subprocess.run(["wine", "reg", "add", r"HKLM\Software\ahead\shared", "/v", "AudioPlugIn",
                    "/t", "REG_SZ", "/d", winpath(os.path.join(ARGS.build, "bin")), "/f"],
                   env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60, check=True)


def imported_dlls(exe):
    dump = subprocess.run([OBJDUMP, "-p", exe], capture_output=True, text=True, check=True).stdout
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}


def install_package(prefix, log):
    """The parent side's package, as `cmake --install` puts it into a prefix."""
    shutil.rmtree(prefix, ignore_errors=True)
    return run(["cmake", "--install", ARGS.build, "--prefix", prefix, "--component",
                "pipewright_parent"], log)


PACKAGE_FILES = [
    "include/pipewright/parent/protocol.h", "include/pipewright/parent/pwparent.h",
    "include/pipewright/parent/pwparent_version.h", "include/pipewright/parent/tag_block.h",
    "include/pipewright/wire/wire.h", "include/pipewright/wire/records.h",
    "include/pipewright/wire/tag_keys.h", "include/pipewright/wire/item_codes.h",
    "include/pipewright/link/wire.h", "include/pipewright/tags/tag_keys.h", "lib/libpw_parent.a",
    "lib/libpw_parent_c.a", "lib/libpwparent.dll.a", "lib/pwparent.def", "bin/pwparent.dll",
    "lib/cmake/pipewright/pipewright-config.cmake",
    "lib/cmake/pipewright/pipewright-config-version.cmake"]


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(ARGS.work, self.id().rsplit(".", 1)[1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def check_package(self, prefix):
        for name in PACKAGE_FILES:
            self.assertTrue(os.path.isfile(os.path.join(prefix, name)), name)

    def package(self):
        prefix = os.path.join(self.dir, "prefix")
        rc, text = install_package(prefix, os.path.join(self.dir, "install.txt"))
        self.assertEqual(rc, 0, text)
        self.check_package(prefix)
        return prefix

    def kit(self):
        if not ARGS.kit:
            self.skipTest("no --kit")
        self.check_package(ARGS.kit)
        return ARGS.kit


class OutsideProject(Folder):
    def setUp(self):
        super().setUp()
        set_plugin_directory()
        self.example = os.path.join(self.dir, "encode_example.cpp")
        with open(self.example, "w", encoding="utf-8") as f:
            f.write(readme_example())

    def build_and_run(self, *configure):
        build = os.path.join(self.dir, "build")
        rc, text = run(["cmake", "-S", os.path.join(ARGS.source, "tests", "e2e", "integrator"),
                        "-B", build, "-G", "Ninja",
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ARGS.source, "cmake",
                                                                 "mingw-i686.cmake"),
                        "-DEXAMPLE=" + self.example, *configure],
                       os.path.join(self.dir, "configure.txt"))
        self.assertEqual(rc, 0, text)
        rc, text = run(["cmake", "--build", build], os.path.join(self.dir, "build.txt"))
        self.assertEqual(rc, 0, text)
        exe = os.path.join(build, "encode.exe")
        self.assertLessEqual(imported_dlls(exe), SYSTEM_DLLS, "the runtime must be linked in")

        out, pcm = os.path.join(self.dir, "dawn.m4a"), os.path.join(self.dir, "dawn.pcm")
        bridge = winpath(os.path.join(ARGS.build, "bin", "pipewright.exe"))
        rc, text = run(["wine", exe, bridge, winpath(out), winpath(pcm)],
                       os.path.join(self.dir, "run.txt"), env=wine_env(), cwd=self.dir,
                       timeout=120)
        self.assertEqual((rc, text.strip().replace("\r", "")), (0, "made"), text)
        self.assertEqual(filecheck.tagged_file_problems(out, pcm, ITEMS, 60), [])

    def test_through_add_subdirectory(self):
        self.build_and_run("-DPIPEWRIGHT_SOURCE=" + ARGS.source)

    def test_through_the_installed_package(self):
        self.build_and_run("-DCMAKE_PREFIX_PATH=" + self.package())

    def test_through_the_release_kit(self):
        self.build_and_run("-DCMAKE_PREFIX_PATH=" + self.kit())


class LinkLines(Folder):
    """The link lines of the kit's README.txt for the three forms, as written there."""

    def test_link_lines(self):
        self.link_lines(self.package())

    def test_link_lines_from_the_release_kit(self):
        self.link_lines(self.kit())

    def link_lines(self, prefix):
        with open(os.path.join(ARGS.source, "release", "PARENT-README.txt"),
                  encoding="utf-8") as f:
            section = f.read().split("\nThe three forms and their link lines\n", 1)[1]
        section = section.split("\n\n\n", 1)[0]
        commands = re.findall(r"\n    (i686-w64-mingw32-\S+ .*(?:\n        .*)*)", section)
        self.assertEqual(len(commands), 3, "a line for the C++ library, the static C interface "
                         "and the DLL")
        example = os.path.join(self.dir, "encode_example.cpp")
        with open(example, "w", encoding="utf-8") as f:
            f.write(readme_example())
        e2e = os.path.join(ARGS.source, "tests", "e2e")
        sources = {"my.c": [os.path.join(e2e, "c_parent.c")],
                   "my.cpp": [os.path.join(e2e, "integrator", "main.cpp"), example]}
        for number, command in enumerate(commands):
            args = []
            for word in command.split():
                word = word.replace("KIT", prefix)
                args += sources.get(word, [word])
            exe = os.path.join(self.dir, "form%d.exe" % number)
            rc, text = run(args + ["-o", exe], os.path.join(self.dir, "link%d.txt" % number))
            self.assertEqual(rc, 0, "%s\n%s" % (" ".join(args), text))
            wanted = SYSTEM_DLLS | ({"pwparent.dll"} if "libpwparent.dll.a" in command else set())
            self.assertLessEqual(imported_dlls(exe), wanted, command)


class CParent(Folder):
    def setUp(self):
        super().setUp()
        set_plugin_directory()

    def test_c_only_project(self):
        self.c_only_project(self.package())

    def test_c_only_project_from_the_release_kit(self):
        self.c_only_project(self.kit())

    def test_msvc_abi(self):
        self.msvc_abi(self.package())

    def test_msvc_abi_from_the_release_kit(self):
        self.msvc_abi(self.kit())

    def c_only_project(self, prefix):
        """project(x C), pipewright::parent_c_static and nothing else, found by pipewright_DIR
        through a toolchain file that searches packages in the target's root only."""
        project = os.path.join(ARGS.source, "tests", "e2e", "integrator_c")
        build = os.path.join(self.dir, "build")
        rc, text = run(["cmake", "-S", project, "-B", build, "-G", "Ninja",
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(project, "mingw-toolchain.cmake"),
                        "-Dpipewright_DIR=" + os.path.join(prefix, "lib", "cmake", "pipewright"),
                        "-DC_PARENT=" + os.path.join(ARGS.source, "tests", "e2e", "c_parent.c")],
                       os.path.join(self.dir, "configure.txt"))
        self.assertEqual(rc, 0, text)
        rc, text = run(["cmake", "--build", build], os.path.join(self.dir, "build.txt"))
        self.assertEqual(rc, 0, text)
        exe = os.path.join(build, "c_parent.exe")
        self.assertLessEqual(imported_dlls(exe), SYSTEM_DLLS,
                             "the C and C++ runtimes must be linked in")
        self.run_c_parent(exe)

    def msvc_abi(self, prefix):
        """The C parent as Microsoft's compiler and linker make it, against pwparent.dll."""
        build = os.path.join(self.dir, "build")
        os.makedirs(build)
        log = os.path.join(self.dir, "build.txt")
        rc, text = run([DLLTOOL, "-m", "i386", "-d", os.path.join(prefix, "lib", "pwparent.def"),
                        "-l", os.path.join(build, "pwparent.lib"), "-D", "pwparent.dll"], log)
        self.assertEqual(rc, 0, text)
        # clang-cl takes an argument that begins with / as an option: the sources go by their
        # path relative to the source folder, the folders glued to their options.
        for source in ("c_parent.c", "msvc_start.c"):
            rc, text = run([CLANG_CL, "--target=i686-pc-windows-msvc", "/nologo", "/c", "/W4",
                            "/WX", "/GS-", "/Gs1000000",
                            "-imsvc", WINE_INCLUDE + "/msvcrt", "-imsvc", WINE_INCLUDE + "/windows",
                            "/I" + os.path.join(prefix, "include", "pipewright"),
                            "/Fo" + os.path.join(build, source[:-2] + ".obj"),
                            os.path.join("tests", "e2e", source)], log, cwd=ARGS.source)
            self.assertEqual(rc, 0, text)
        exe = os.path.join(build, "c_parent.exe")
        rc, text = run([LLD_LINK, "/nologo", "/machine:x86", "/subsystem:console",
                        "/entry:mainCRTStartup", "/nodefaultlib",
                        # Wine's import libraries are GNU's, without SafeSEH tables.
                        "/safeseh:no", "/out:" + exe,
                        os.path.join(build, "c_parent.obj"), os.path.join(build, "msvc_start.obj"),
                        os.path.join(build, "pwparent.lib")]
                       + [os.path.join(WINE_LIBRARIES, "lib%s.a" % name)
                          for name in ("ucrtbase", "kernel32", "advapi32")], log)
        self.assertEqual(rc, 0, text)
        self.assertEqual(imported_dlls(exe), {"ucrtbase.dll", "kernel32.dll", "advapi32.dll",
                                              "pwparent.dll"}, "no mingw-w64 runtime")
        shutil.copy(os.path.join(prefix, "bin", "pwparent.dll"), build)
        self.run_c_parent(exe)

    def run_c_parent(self, exe):
        artifacts = os.path.join(self.dir, "artifacts")
        env = dict(wine_env(), PW_C_PARENT_BIN=winpath(os.path.join(ARGS.build, "bin")),
                   PW_C_PARENT_ARTIFACTS=winpath(artifacts), PW_C_PARENT_VERSION=ARGS.version)
        rc, text = run(["wine", exe], os.path.join(self.dir, "run.txt"), env=env, cwd=self.dir,
                       timeout=300)
        self.assertEqual(rc, 0, text)
        self.assertIn("\n0 failed", text.replace("\r", ""), text)
        self.assertEqual(filecheck.tagged_file_problems(
            os.path.join(artifacts, "finish.m4a"), os.path.join(artifacts, "finish.pcm"),
            c_parent_files.ITEMS, 60), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="pipewright's source folder")
    parser.add_argument("--build", required=True, help="its win32 build folder")
    parser.add_argument("--work", required=True, help="a folder for the outside builds")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--kit", help="the kit/parent folder of an unpacked release archive")
    ARGS, rest = parser.parse_known_args()
    ARGS.source, ARGS.build = os.path.abspath(ARGS.source), os.path.abspath(ARGS.build)
    ARGS.work = os.path.abspath(ARGS.work)
    ARGS.kit = ARGS.kit and os.path.abspath(ARGS.kit)
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
