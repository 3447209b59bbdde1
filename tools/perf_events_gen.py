#!/usr/bin/env python3
"""Generates the performance event provider's build files from resources/perf_events.txt.

perf_events_gen.py TABLE OUTDIR writes into OUTDIR:
  perf_events.h        event descriptors, provider GUID, field lists, message ids (C++)
  MxPalEvents.man      the instrumentation manifest
  perf_messages.mc     message table source for windmc (display texts of names and maps)
  wevt_template.bin    the binary form of the manifest for the WEVT_TEMPLATE resource
  perf_events.rc       the resource script that embeds the last two
"""
import os
import shlex
import struct
import sys
import uuid
from xml.sax.saxutils import quoteattr

FIELD_TYPES = {
    # type: (C++ enumerator, manifest inType, manifest outType or None, payload size or None)
    "string": ("String", "win:UnicodeString", None),
    "pointer": ("Pointer", "win:Pointer", None),
    "int32": ("Int32", "win:Int32", None),
    "uint32": ("UInt32", "win:UInt32", None),
    "hexuint32": ("UInt32", "win:UInt32", "win:HexInt32"),
    "uint8": ("UInt8", "win:UInt8", None),
}

class Table:
    def __init__(self):
        self.provider = None
        self.channel = None
        self.levels, self.keywords, self.opcodes, self.tasks = [], [], [], []
        self.maps, self.events = [], []


def parse(path):
    t = Table()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            words = shlex.split(line)
            kind, args = words[0], words[1:]
            try:
                if kind == "provider":
                    t.provider = (args[0], uuid.UUID(args[1]), args[2])
                elif kind == "channel":
                    t.channel = (args[0], int(args[1]), int(args[2]))
                elif kind == "level":
                    t.levels.append((int(args[0]), args[1]))
                elif kind == "keyword":
                    t.keywords.append((int(args[0], 0), args[1]))
                elif kind == "opcode":
                    t.opcodes.append((int(args[0]), args[1]))
                elif kind == "task":
                    t.tasks.append((int(args[0]), args[1], uuid.UUID(args[2])))
                elif kind == "map":
                    entries = [(int(args[i]), args[i + 1]) for i in range(1, len(args), 2)]
                    t.maps.append((args[0], entries))
                elif kind == "event":
                    eid, task, opcode, level = (int(x) for x in args[:4])
                    channel = args[4]
                    keywords = [] if args[5] == "-" else args[5].split("+")
                    fields = []
                    if args[6] != "-":
                        for field_text in args[6].split(","):
                            parts = field_text.split(":")
                            fields.append((parts[0], parts[1], parts[2] if len(parts) > 2 else None))
                    t.events.append((eid, task, opcode, level, channel, keywords, fields))
                else:
                    raise ValueError("unknown line kind " + kind)
            except (IndexError, ValueError) as e:
                sys.exit("%s:%d: %s" % (path, number, e))
    check(t)
    return t


def check(t):
    names = {n for _, n in t.keywords}
    tasks = {v for v, _, _ in t.tasks}
    opcodes = {v for v, _ in t.opcodes}
    levels = {v for v, _ in t.levels}
    maps = {n for n, _ in t.maps}
    seen = set()
    for eid, task, opcode, level, channel, keywords, fields in t.events:
        where = "event %d: " % eid
        if eid in seen:
            sys.exit(where + "defined twice")
        seen.add(eid)
        if task not in tasks or opcode not in opcodes or level not in levels:
            sys.exit(where + "unknown task, opcode or level")
        if channel not in ("none", t.channel[0]):
            sys.exit(where + "unknown channel")
        for k in keywords:
            if k not in names:
                sys.exit(where + "unknown keyword " + k)
        if len(fields) > 4:
            sys.exit(where + "more than four fields")
        for name, ftype, fmap in fields:
            if ftype not in FIELD_TYPES or (fmap and fmap not in maps):
                sys.exit(where + "bad field " + name)


# Message ids: fixed ranges by kind, so that an id never moves when another kind grows.
def msg_provider(): return 0x00000100
def msg_channel(): return 0x00000101
def msg_level(v): return 0x00000200 + v
def msg_task(v): return 0x00000300 + v
def msg_opcode(v): return 0x00000400 + v
def msg_keyword(mask): return 0x00000500 + mask.bit_length() - 1
def msg_map(mi, ei): return 0x00001000 + mi * 0x100 + ei


def keyword_mask(t, event):
    mask = 0
    lookup = dict((n, m) for m, n in t.keywords)
    for k in event[5]:
        mask |= lookup[k]
    if event[4] != "none":
        mask |= 1 << t.channel[2]
    return mask


def guid_c(g):
    f = g.fields
    d = g.bytes[8:]
    return "{0x%08x, 0x%04x, 0x%04x, {%s}}" % (f[0], f[1], f[2], ", ".join("0x%02x" % b for b in d))


def write_header(t, out):
    name, guid, _ = t.provider
    lines = [
        "// Generated from resources/perf_events.txt by tools/perf_events_gen.py: do not edit.",
        "#pragma once",
        "",
        "#include <windows.h>",
        "#include <evntprov.h>",
        "",
        "namespace Tessmark::Meridox::PAL::PerfLog::Events {",
        "",
        "inline constexpr GUID kProviderGuid = %s;" % guid_c(guid),
        "inline constexpr wchar_t kProviderName[] = L\"%s\";" % name,
        "inline constexpr ULONGLONG kChannelKeyword = 0x%xULL;" % (1 << t.channel[2]),
        "",
        "enum class FieldType : unsigned char { String, Pointer, Int32, UInt32, UInt8 };",
        "struct EventInfo {",
        "  EVENT_DESCRIPTOR descriptor;",
        "  unsigned char fieldCount;",
        "  FieldType fields[4];",
        "};",
        "",
    ]
    for e in t.events:
        eid, task, opcode, level, channel = e[:5]
        chan = 0 if channel == "none" else t.channel[1]
        lines.append("inline constexpr EVENT_DESCRIPTOR kEvent%d = {%d, 0, %d, %d, %d, %d, 0x%xULL};"
                     % (eid, eid, chan, level, opcode, task, keyword_mask(t, e)))
    lines += ["", "inline constexpr EventInfo kEvents[] = {"]
    for e in t.events:
        fields = ", ".join("FieldType::" + FIELD_TYPES[f[1]][0] for f in e[6]) or ""
        lines.append("    {kEvent%d, %d, {%s}}," % (e[0], len(e[6]), fields))
    lines += ["};", ""]
    lines.append("// Message-table ids of the display texts.")
    lines.append("inline constexpr DWORD kMessageProviderName = 0x%x;" % msg_provider())
    lines.append("inline constexpr DWORD kMessageChannelName = 0x%x;" % msg_channel())
    lines.append("constexpr DWORD levelMessage(unsigned level) { return 0x200 + level; }")
    lines.append("constexpr DWORD taskMessage(unsigned task) { return 0x300 + task; }")
    lines.append("constexpr DWORD opcodeMessage(unsigned opcode) { return 0x400 + opcode; }")
    for mi, (mname, entries) in enumerate(t.maps):
        for ei, (value, _) in enumerate(entries):
            lines.append("inline constexpr DWORD kMessage%s_%d = 0x%x;" % (mname, value, msg_map(mi, ei)))
    lines += ["", "}  // namespace Tessmark::Meridox::PAL::PerfLog::Events", ""]
    with open(os.path.join(out, "perf_events.h"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))


def message_texts(t):
    texts = [(msg_provider(), t.provider[0]), (msg_channel(), t.channel[0])]
    texts += [(msg_level(v), n) for v, n in t.levels]
    texts += [(msg_task(v), n) for v, n, _ in t.tasks]
    texts += [(msg_opcode(v), n) for v, n in t.opcodes]
    texts += [(msg_keyword(m), n) for m, n in t.keywords]
    for mi, (_, entries) in enumerate(t.maps):
        texts += [(msg_map(mi, ei), text) for ei, (_, text) in enumerate(entries)]
    return texts


def write_mc(t, out):
    lines = ["; Generated from resources/perf_events.txt: do not edit.",
             "MessageIdTypedef=DWORD", "LanguageNames=(English=0x409:MSG00409)", ""]
    for mid, text in message_texts(t):
        if "%" in text or "\n" in text:
            sys.exit("message text needs escaping: " + text)
        lines += ["MessageId=0x%x" % mid, "Language=English", text, ".", ""]
    with open(os.path.join(out, "perf_messages.mc"), "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines))


def write_manifest(t, out, dll):
    name, guid, symbol = t.provider
    q = quoteattr
    x = ['<?xml version="1.0" encoding="UTF-8"?>',
         '<!-- Generated from resources/perf_events.txt: do not edit. -->',
         '<instrumentationManifest xmlns="http://schemas.microsoft.com/win/2004/08/events"'
         ' xmlns:win="http://manifests.microsoft.com/win/2004/08/windows/events"'
         ' xmlns:xs="http://www.w3.org/2001/XMLSchema">',
         ' <instrumentation>', '  <events>',
         '   <provider name=%s guid="{%s}" symbol=%s resourceFileName=%s messageFileName=%s'
         ' message="$(string.provider)">' % (q(name), str(guid).upper(), q(symbol), q(dll), q(dll)),
         '    <channels>',
         '     <channel name=%s chid=%s value="%d" type="Analytic" enabled="false"'
         ' message="$(string.channel)"/>' % (q(t.channel[0]), q(t.channel[0]), t.channel[1]),
         '    </channels>', '    <levels>']
    for v, n in t.levels:
        if not n.startswith("win:"):
            x.append('     <level name=%s value="%d" message="$(string.level.%d)"/>' % (q(n), v, v))
    x += ['    </levels>', '    <tasks>']
    for v, n, g in t.tasks:
        x.append('     <task name=%s value="%d" eventGUID="{%s}" message="$(string.task.%d)"/>'
                 % (q(n), v, str(g).upper(), v))
    x += ['    </tasks>', '    <opcodes>']
    for v, n in t.opcodes:
        x.append('     <opcode name=%s value="%d" message="$(string.opcode.%d)"/>' % (q(n), v, v))
    x += ['    </opcodes>', '    <keywords>']
    for m, n in t.keywords:
        x.append('     <keyword name=%s mask="0x%x" message="$(string.keyword.%s)"/>' % (q(n), m, n))
    x += ['    </keywords>', '    <maps>']
    for mi, (mname, entries) in enumerate(t.maps):
        x.append('     <valueMap name=%s>' % q(mname))
        for ei, (value, _) in enumerate(entries):
            x.append('      <map value="%d" message="$(string.map.%s.%d)"/>' % (value, mname, value))
        x.append('     </valueMap>')
    x += ['    </maps>', '    <templates>']
    templates = template_names(t)
    for key, tid in templates.items():
        x.append('     <template tid=%s>' % q(tid))
        for fname, ftype, fmap in key:
            _, in_type, out_type = FIELD_TYPES[ftype]
            attrs = 'name=%s inType="%s"' % (q(fname), in_type)
            if out_type:
                attrs += ' outType="%s"' % out_type
            if fmap:
                attrs += ' map=%s' % q(fmap)
            x.append('      <data %s/>' % attrs)
        x.append('     </template>')
    x += ['    </templates>', '    <events>']
    lnames = dict(t.levels)
    tnames = dict((v, n) for v, n, _ in t.tasks)
    onames = dict(t.opcodes)
    for e in t.events:
        eid, task, opcode, level, channel, keywords, fields = e
        attrs = 'value="%d" version="0" level=%s task=%s opcode=%s symbol="Event%d"' % (
            eid, q(lnames[level]), q(tnames[task]), q(onames[opcode]), eid)
        if channel != "none":
            attrs += ' channel=%s' % q(channel)
        if keywords:
            attrs += ' keywords=%s' % q(" ".join(keywords))
        if fields:
            attrs += ' template=%s' % q(templates[tuple(fields)])
        x.append('     <event %s/>' % attrs)
    x += ['    </events>', '   </provider>', '  </events>', ' </instrumentation>',
          ' <localization>', '  <resources culture="en-US">', '   <stringTable>']
    strings = [("provider", name), ("channel", t.channel[0])]
    strings += [("level.%d" % v, n) for v, n in t.levels if not n.startswith("win:")]
    strings += [("task.%d" % v, n) for v, n, _ in t.tasks]
    strings += [("opcode.%d" % v, n) for v, n in t.opcodes]
    strings += [("keyword.%s" % n, n) for _, n in t.keywords]
    for mname, entries in t.maps:
        strings += [("map.%s.%d" % (mname, v), text) for v, text in entries]
    for sid, value in strings:
        x.append('    <string id=%s value=%s/>' % (q(sid), q(value)))
    x += ['   </stringTable>', '  </resources>', ' </localization>', '</instrumentationManifest>', '']
    with open(os.path.join(out, "MxPalEvents.man"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(x))


def template_names(t):
    names = {}
    for e in t.events:
        key = tuple(e[6])
        if key and key not in names:
            names[key] = "T%d" % (len(names) + 1)
    return names


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


class Blob:
    """Little-endian bytes with offsets relative to the start of the whole resource."""

    def __init__(self):
        self.data = bytearray()

    def here(self):
        return len(self.data)

    def put(self, fmt, *values):
        self.data += struct.pack("<" + fmt, *values)

    def patch(self, at, fmt, *values):
        struct.pack_into("<" + fmt, self.data, at, *values)

    def name(self, text):
        """A counted name: its size (including the count) then UTF-16 with a terminator."""
        at = self.here()
        raw = utf16z(text)
        self.put("I", 4 + len(raw))
        self.data += raw
        while len(self.data) % 4:
            self.data += b"\0"
        return at


def write_wevt(t, out):
    """The binary manifest: a CRIM header, one WEVT provider with its element lists."""
    b = Blob()
    name, guid, _ = t.provider
    b.data += b"CRIM"
    b.put("I", 0)          # total size, patched
    b.put("HH", 5, 1)      # version: templates with names inline
    b.put("I", 1)          # providers
    b.data += guid.bytes_le
    provider_offset_at = b.here()
    b.put("I", 0)
    provider = b.here()
    b.patch(provider_offset_at, "I", provider)
    elements = ["CHAN", "LEVL", "OPCO", "TASK", "KEYW", "MAPS", "TTBL", "EVNT"]
    b.data += b"WEVT"
    b.put("I", 0)                     # provider size, patched
    b.put("I", msg_provider())
    b.put("I", len(elements))
    b.put("I", 0)                     # no extra ids
    slots = b.here()
    for _ in elements:
        b.put("II", 0, 0)
    starts = {}

    def begin(tag, count):
        starts[tag] = b.here()
        b.data += tag.encode("ascii")
        b.put("I", 0)
        b.put("I", count)

    def finish(tag):
        b.patch(starts[tag] + 4, "I", b.here() - starts[tag])

    def simple(tag, items):
        # items: (identifier, message id, name)
        begin(tag, len(items))
        table = b.here()
        for _ in items:
            b.put("III", 0, 0, 0)
        for i, (ident, mid, text) in enumerate(items):
            b.patch(table + 12 * i, "III", ident, mid, b.name(text))
        finish(tag)

    begin("CHAN", 1)
    chan = b.here()
    b.put("IIII", t.channel[1], 0, 0, msg_channel())
    b.patch(chan + 4, "I", b.name(t.channel[0]))
    finish("CHAN")
    simple("LEVL", [(v, msg_level(v), n) for v, n in t.levels])
    simple("OPCO", [(v, msg_opcode(v), n) for v, n in t.opcodes])

    begin("TASK", len(t.tasks))
    table = b.here()
    for _ in t.tasks:
        b.put("II16sI", 0, 0, b"\0" * 16, 0)
    for i, (v, n, g) in enumerate(t.tasks):
        b.patch(table + 28 * i, "II16sI", v, msg_task(v), g.bytes_le, b.name(n))
    finish("TASK")

    begin("KEYW", len(t.keywords))
    table = b.here()
    for _ in t.keywords:
        b.put("QII", 0, 0, 0)
    for i, (m, n) in enumerate(t.keywords):
        b.patch(table + 16 * i, "QII", m, msg_keyword(m), b.name(n))
    finish("KEYW")

    # MAPS: the header, a data offset, the offsets of maps 1 and on (map 0 follows directly).
    begin("MAPS", len(t.maps))
    b.put("I", 0)
    table = b.here()
    for _ in t.maps[1:]:
        b.put("I", 0)
    for mi, (mname, entries) in enumerate(t.maps):
        at = b.here()
        if mi:
            b.patch(table + 4 * (mi - 1), "I", at)
        b.data += b"VMAP"
        b.put("III", 0, 0, len(entries))  # size, name offset, entries
        for ei, (value, _) in enumerate(entries):
            b.put("II", value, msg_map(mi, ei))
        b.patch(at + 4, "I", b.here() - at)
        b.patch(at + 8, "I", b.name(mname))
    finish("MAPS")

    # TTBL: one TEMP per distinct field list, each a BinXML fragment of
    # <EventData><Data Name="...">%n</Data>...</EventData> and its item descriptors.
    templates = template_names(t)
    template_offsets = {}
    begin("TTBL", len(templates))
    for key, tid in templates.items():
        template_offsets[key] = write_temp(b, guid, tid, key)
    finish("TTBL")

    begin("EVNT", len(t.events))
    b.put("I", 0)
    levels = dict((v, i) for i, (v, _) in enumerate(t.levels))
    for e in t.events:
        eid, task, opcode, level, channel = e[:5]
        chan = 0 if channel == "none" else t.channel[1]
        b.put("HBBBBHQIIIIIIII", eid, 0, chan, level, opcode, task, keyword_mask(t, e),
              0xFFFFFFFF, template_offsets.get(tuple(e[6]), 0), 0, 0, 0, 0, 0, 0)
    finish("EVNT")

    for i, tag in enumerate(elements):
        b.patch(slots + 8 * i, "II", starts[tag], 0)
    b.patch(provider + 4, "I", b.here() - provider)
    b.patch(4, "I", b.here())
    with open(os.path.join(out, "wevt_template.bin"), "wb") as f:
        f.write(b.data)


# Types of a field: (manifest input type, output type, BinXML substitution value type).
BINARY_TYPES = {
    "string": (1, 1, 0x01),     # UnicodeString, xs:string
    "pointer": (16, 19, 0x15),  # Pointer, shown as HexInt64
    "int32": (7, 7, 0x07),
    "uint32": (8, 8, 0x08),
    "hexuint32": (8, 18, 0x14),  # shown as HexInt32
    "uint8": (4, 4, 0x04),
}


def name_hash(text):
    h = 0
    for unit in struct.unpack("<%dH" % len(text), text.encode("utf-16-le")):
        h = (h * 65599 + unit) & 0xFFFFFFFF
    return h & 0xFFFF


def inline_name(text):
    """A BinXML name as templates carry it: hash, length, UTF-16 and a terminator."""
    return struct.pack("<HH", name_hash(text), len(text)) + utf16z(text)


def element(name, dependency, attributes, content):
    """OpenStartElement (with its attribute list when given), content, EndElement."""
    token = 0x41 if attributes else 0x01
    body = inline_name(name)
    if attributes:
        body += struct.pack("<I", len(attributes)) + attributes
    body += b"\x02" + content + b"\x04"
    return struct.pack("<BHI", token, dependency, len(body)) + body


def data_element(index, name, value_type):
    text = name.encode("utf-16-le")
    # Name="<field name>": the attribute's value as a counted string.
    attribute = b"\x06" + inline_name("Name") + b"\x05\x01" + struct.pack("<H", len(name)) + text
    substitution = struct.pack("<BHB", 0x0E, index, value_type)  # optional substitution
    return element("Data", index, attribute, substitution)


def write_temp(b, provider_guid, tid, fields):
    at = b.here()
    b.data += b"TEMP"
    b.put("IIIII", 0, len(fields), len(fields), 0, 1)  # size, items, names, items offset, kind
    b.data += uuid.uuid5(provider_guid, "template " + tid).bytes_le
    content = b"".join(data_element(i, f[0], BINARY_TYPES[f[1]][2]) for i, f in enumerate(fields))
    b.data += b"\x0f\x01\x01\x00" + element("EventData", 0xFFFF, b"", content) + b"\x00"
    while len(b.data) % 4:
        b.data += b"\0"
    items = b.here()
    b.patch(at + 16, "I", items)
    for _ in fields:
        b.put("IBBHIHHI", 0, 0, 0, 0, 0, 0, 0, 0)
    for i, (fname, ftype, _) in enumerate(fields):
        in_type, out_type, _ = BINARY_TYPES[ftype]
        b.patch(items + 20 * i, "IBBHIHHI", 0, in_type, out_type, 0, 0, 1, 0, b.name(fname))
    b.patch(at + 4, "I", b.here() - at)
    return at


def write_rc(out):
    rc = ["// Generated: the event provider's binary manifest and message table.",
          "LANGUAGE 0x9, 0x1",
          '1 WEVT_TEMPLATE "wevt_template.bin"',
          '#include "perf_messages.rc"', ""]
    with open(os.path.join(out, "perf_events.rc"), "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(rc))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: perf_events_gen.py TABLE OUTDIR")
    table, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    t = parse(table)
    write_header(t, out)
    write_mc(t, out)
    write_manifest(t, out, "MxPal.dll")
    write_wevt(t, out)
    write_rc(out)


if __name__ == "__main__":
    main()
