#!/usr/bin/env python3
"""The DLL's export table is a reviewed contract: compares it with the committed list.

    exports.py DLL LIST            fails naming every export removed, renamed or added
    exports.py DLL LIST --update   writes the DLL's export table into LIST
"""
import re
import subprocess
import sys

import reviewed_list

OBJDUMP = "x86_64-w64-mingw32-objdump"
CXXFILT = "x86_64-w64-mingw32-c++filt"
# Families a host or a redirect module finds by plain name (GetProcAddress, .def files): they
# must stay extern "C".
UNDECORATED = re.compile(r"^(mxReg|mxHeap|mxut|PerfLog_|PerfLogHelper_)|^AppendEnvironmentPath$")


def exported_names(dll):
    listing = subprocess.run([OBJDUMP, "-p", dll], capture_output=True, text=True, check=True).stdout
    _, found, table = listing.partition("[Ordinal/Name Pointer] Table")
    if not found:
        sys.exit(f"{dll}: no export name table")
    names = []
    for row in table.splitlines()[1:]:
        m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", row)
        if not m:
            break
        names.append(m.group(1))
    return names


def unqualified(demangled):
    """The function's own name: "ns::Class::f(int) const" gives "f"."""
    depth, cut = 0, len(demangled)
    for i, c in enumerate(demangled):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            cut = i
            break
    head = demangled[:cut]
    return head.rsplit("::", 1)[-1].split()[-1] if head.strip() else head


def decorated_family_members(names):
    mangled = [n for n in names if n.startswith("_Z")]
    if not mangled:
        return []
    out = subprocess.run([CXXFILT], input="\n".join(mangled) + "\n", capture_output=True, text=True,
                         check=True).stdout.splitlines()
    return [(m, d) for m, d in zip(mangled, out) if UNDECORATED.search(unqualified(d))]


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--update"):
        sys.exit(__doc__)
    dll, listfile = argv[1], argv[2]
    names = sorted(exported_names(dll))
    if len(argv) == 4:
        reviewed_list.write(listfile, names)
        print(f"{listfile}: {len(names)} exports")
        return 0
    listed = reviewed_list.read(listfile)
    failures = []
    if listed != sorted(set(listed)):
        failures.append(f"{listfile} is not sorted (byte order) or names an export twice")
    removed = sorted(set(listed) - set(names))
    added = sorted(set(names) - set(listed))
    failures += [f"removed or renamed export: {n}" for n in removed]
    failures += [f"export not in the list: {n}" for n in added]
    failures += [f"exported with a C++ name, must stay extern \"C\": {d} ({m})"
                 for m, d in decorated_family_members(names)]
    listed_plain = [n for n in listed if UNDECORATED.search(n)]
    for family in ("mxReg", "mxHeap", "mxut", "PerfLog_", "AppendEnvironmentPath"):
        if not any(n.startswith(family) for n in listed_plain):
            failures.append(f"the list names no undecorated {family} export")
    if failures:
        print("\n".join(failures))
        print(f"\nThe export table is the library's binary interface. When the change is intended,"
              f" update the list in the same commit and review its diff:\n"
              f"  python3 tests/release/exports.py build/bin/MxPal.dll src/exports.txt --update")
        return 1
    print(f"{len(names)} exports match {listfile}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
