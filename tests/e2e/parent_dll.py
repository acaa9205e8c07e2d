#!/usr/bin/python3
"""Checks pwparent.dll, the C interface of the parent side, as a parent built with another
compiler finds it (objdump, which no one here wrote):

    parent_dll.py OBJDUMP DLL DEF

A PE32 DLL for i386 that exports exactly the functions of the .def file, under their own
undecorated names (the C calling convention: no @N, no leading underscore), and imports only
system DLLs: the C++ runtime is linked in, so no libstdc++, libgcc or winpthread DLL is needed
beside it.
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def main():
    objdump, dll, definition = sys.argv[1:4]
    with open(definition) as f:
        lines = [line.split(";")[0].strip() for line in f]
    wanted = sorted(l for l in lines[lines.index("EXPORTS") + 1:] if l)
    dump = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
    head = subprocess.run([objdump, "-f", dll], capture_output=True, text=True, check=True).stdout
    problems = []
    if "file format pei-i386" not in head or "\n\tDLL" not in dump:
        problems.append("not a PE32 DLL for i386")
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    exported = sorted(re.findall(r"^\s+\[\s*\d+\]\s+(\S+)$", table[1].split("\n\n")[0], re.M)
                      if len(table) == 2 else [])
    if exported != wanted:
        problems.append("exports %s, wanted %s" % (exported, wanted))
    imports = sorted({name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)})
    foreign = [name for name in imports if name not in SYSTEM_DLLS]
    if foreign:
        problems.append("imports %s, which are not system DLLs" % foreign)
    for problem in problems:
        print("FAILED " + problem)
    if not problems:
        print("%s: PE32 DLL, exports %d functions undecorated, imports %s"
              % (dll, len(exported), ", ".join(imports)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
