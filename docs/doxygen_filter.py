#!/usr/bin/env python3
"""Doxygen input filter: the headers' comments are written for readers of the header, where a
backslash is a Windows path separator (HKCU\\Software, C:\\drw), not a doxygen command. Escapes
every backslash in a "///" comment except the "\\file" that opens a header's overview, and
keeps every line where it was so that doxygen's line numbers stay right."""
import re
import sys

DOC = re.compile(r"^(\s*///<?\s?)(.*)$|^(.*?\s///<\s?)(.*)$")

with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        m = DOC.match(line)
        if m:
            lead, text = (m.group(1), m.group(2)) if m.group(1) is not None else (m.group(3), m.group(4))
            if not (text.startswith("\\file") and lead.strip() == "///"):
                text = text.replace("\\", "\\\\")
            line = lead + text
        sys.stdout.write(line)
