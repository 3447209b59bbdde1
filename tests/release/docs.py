#!/usr/bin/env python3
"""The API reference: generates it from the headers and fails on any doxygen warning other than
the undocumented names already listed, and on a header without its page and overview.

    docs.py DOXYFILE HEADERS LIST WORK            check
    docs.py DOXYFILE HEADERS LIST WORK --update   write the undocumented names into LIST
"""
import glob
import html
import os
import re
import shutil
import subprocess
import sys

import reviewed_list

UNDOCUMENTED = re.compile(r"^(?P<file>[^:]+):\d+: warning: (?P<what>.* is not documented\.)$")


def run_doxygen(doxyfile, headers, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    log = os.path.join(work, "warnings.log")
    with open(doxyfile, encoding="utf-8") as f:
        config = f.read()
    config += f'\nINPUT = "{headers}"\nOUTPUT_DIRECTORY = "{work}"\nWARN_LOGFILE = "{log}"\n'
    subprocess.run(["doxygen", "-"], input=config, text=True, check=True,
                   stdout=subprocess.DEVNULL)
    with open(log, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def overview(header):
    """The first line of the header's overview comment, as doxygen shows it."""
    with open(header, encoding="utf-8") as f:
        lines = [l.strip() for l in f]
    if lines and lines[0].startswith("/**"):
        # A C header's overview: a /** \file ... */ block.
        block = []
        for l in lines:
            block.append(l.removeprefix("/**").removesuffix("*/").lstrip("*").strip())
            if l.endswith("*/"):
                break
        text = [t for t in block if t and t != "\\file"]
        return text[0] if text else ""
    text = [l.lstrip("/").strip() for l in lines if l.startswith("//")]
    text = [t for t in text if t and t != "\\file"]
    return text[0] if text else ""


def main(argv):
    if len(argv) not in (5, 6):
        sys.exit(__doc__)
    doxyfile, headers, listfile, work = argv[1:5]
    warnings = run_doxygen(doxyfile, headers, work)
    undocumented, others = [], []
    for w in warnings:
        m = UNDOCUMENTED.match(w)
        if m:
            undocumented.append(f"{os.path.basename(m.group('file'))}: {m.group('what')}")
        else:
            others.append(w)
    undocumented = sorted(set(undocumented))
    if len(argv) == 6:
        reviewed_list.write(listfile, undocumented)
        print(f"{listfile}: {len(undocumented)} undocumented names")
        return 0
    listed = reviewed_list.read(listfile)
    failures = [f"doxygen: {w}" for w in others]
    failures += [f"undocumented public name: {u}" for u in sorted(set(undocumented) - set(listed))]
    failures += [f"documented now, or gone: {u}" for u in sorted(set(listed) - set(undocumented))]
    # One page per header, with the header's overview at its top.
    for header in sorted(glob.glob(os.path.join(headers, "*.h"))):
        name = os.path.basename(header)
        page = os.path.join(work, "html", name.replace("_", "__").replace(".", "_8") + ".html")
        if not os.path.exists(page):
            failures.append(f"no page for {name}")
            continue
        with open(page, encoding="utf-8") as f:
            body = html.unescape(re.sub(r"<[^>]+>", "", f.read()))
        first = overview(header)
        words = " ".join(first.split()[:6])
        if not words or " ".join(body.split()).find(words) < 0:
            failures.append(f"{name}: its page lacks the overview ({words!r})")
    if failures:
        print("\n".join(failures))
        print("\nEvery public name gets a one-line contract comment (///) in its header. A list "
              "entry that is documented now goes away with:\n"
              f"  python3 tests/release/docs.py build/docs/Doxyfile include/pal {listfile} "
              "build/docs-check --update")
        return 1
    print(f"reference of {len(glob.glob(os.path.join(headers, '*.h')))} headers, "
          f"{len(undocumented)} listed undocumented names")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
