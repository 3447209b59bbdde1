#!/usr/bin/env python3
"""Doxygen input filter: the headers' comments are written for readers of the header, where a
backslash is a Windows path separator (HKCU\\Software, C:\\drw) and <folder> a placeholder, not
doxygen commands or HTML. Escapes every backslash, angle bracket and "@name" in a "///" comment
except the "\\file" that opens a header's overview, and
keeps every line where it was so that doxygen's line numbers stay right."""
import re
import sys

# Doxygen shows `code` and "quoted" text as written: only the rest needs escapes.
VERBATIM = re.compile(r"(`[^`]*`|\"[^\"]*\")")


def escape(text):
    parts = VERBATIM.split(text)
    for i in range(0, len(parts), 2):
        parts[i] = re.sub(r"([\\<>]|@(?=\w))", r"\\\1", parts[i])
    return "".join(parts)


DOC = re.compile(r"^(\s*///<?\s?)(.*)$|^(.*?\s///<\s?)(.*)$")

with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        body = line.rstrip("\n")
        m = DOC.match(body)
        if m:
            lead, text = (m.group(1), m.group(2)) if m.group(1) is not None else (m.group(3), m.group(4))
            if not (text.startswith("\\file") and lead.strip() == "///"):
                text = escape(text)
            line = lead + text + line[len(body):]
        sys.stdout.write(line)
