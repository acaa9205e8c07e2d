#!/usr/bin/python3
"""The README's example parent, built as an integrator builds it and run under Wine.

    integrator_tests.py --source SRC --build BUILD --work DIR [--kit DIR] [unittest args]

The example is taken from the README itself (the first C++ block of its section for
integrators) into the outside project tests/e2e/integrator, which knows nothing of pipewright's
build but its parent side's targets. It is configured and built with the mingw-w64 toolchain
twice: once taking SRC/parent with add_subdirectory, once finding the package that
`cmake --install BUILD --component pipewright_parent` puts into a fresh prefix (and, with --kit,
a third time with the kit/parent folder of a release archive). Each program must
import nothing but system DLLs (the static runtime came with the target), and its run through
the real bridge and the stand-in plug-in of BUILD/bin must give a file that ffmpeg decodes to the
audio sent and in which mutagen reads the example's tags. Runs under the Wine environment of the
caller (scripts/wine-env.sh).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import filecheck  # noqa: E402

ARGS = None
OBJDUMP = "i686-w64-mingw32-objdump"
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}
# As the README's example sends them.
ITEMS = {"\xa9nam": "Dawn", "trkn": "3"}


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


class OutsideProject(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["wine", "reg", "add", r"HKLM\Software\ahead\shared", "/v", "AudioPlugIn",
                        "/t", "REG_SZ", "/d", winpath(os.path.join(ARGS.build, "bin")), "/f"],
                       env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=True)

    def setUp(self):
        self.dir = os.path.join(ARGS.work, self.id().rsplit(".", 1)[1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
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
        dump = subprocess.run([OBJDUMP, "-p", exe], capture_output=True, text=True,
                              check=True).stdout
        imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertLessEqual(imports, SYSTEM_DLLS, "the runtime must be linked in")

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
        prefix = os.path.join(self.dir, "prefix")
        rc, text = run(["cmake", "--install", ARGS.build, "--prefix", prefix, "--component",
                        "pipewright_parent"], os.path.join(self.dir, "install.txt"))
        self.assertEqual(rc, 0, text)
        self.check_package(prefix)
        self.build_and_run("-DCMAKE_PREFIX_PATH=" + prefix)

    def test_through_the_release_kit(self):
        if not ARGS.kit:
            self.skipTest("no --kit")
        self.check_package(ARGS.kit)
        self.build_and_run("-DCMAKE_PREFIX_PATH=" + ARGS.kit)

    def check_package(self, prefix):
        for name in ["include/pipewright/parent/protocol.h", "include/pipewright/parent/pwparent.h",
                     "include/pipewright/parent/tag_block.h", "include/pipewright/link/wire.h",
                     "include/pipewright/tags/tag_keys.h", "lib/libpw_parent.a",
                     "lib/libpw_parent_c.a", "lib/libpwparent.dll.a", "lib/pwparent.def",
                     "bin/pwparent.dll", "lib/cmake/pipewright/pipewright-config.cmake",
                     "lib/cmake/pipewright/pipewright-config-version.cmake"]:
            self.assertTrue(os.path.isfile(os.path.join(prefix, name)), name)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="pipewright's source folder")
    parser.add_argument("--build", required=True, help="its win32 build folder")
    parser.add_argument("--work", required=True, help="a folder for the outside builds")
    parser.add_argument("--kit", help="the kit/parent folder of an unpacked release archive")
    ARGS, rest = parser.parse_known_args()
    ARGS.source, ARGS.build = os.path.abspath(ARGS.source), os.path.abspath(ARGS.build)
    ARGS.work = os.path.abspath(ARGS.work)
    ARGS.kit = ARGS.kit and os.path.abspath(ARGS.kit)
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
