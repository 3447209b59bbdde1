#!/usr/bin/env python3
"""Writes the module_image seeds whose tables point at far more than their size: 1,024 import
descriptors naming one table of 65,536 entries, and 65,536 exports all named by one 8 KiB name.
Run from anywhere: python3 tests/fuzz/module_image_seeds.py <corpus folder>"""
import struct
import sys
from pathlib import Path

SECTION_RVA, SECTION_OFFSET = 0x1000, 0x400


def image(section: bytearray, export_dir=(0, 0), import_dir=(0, 0)) -> bytes:
    section += bytes(-len(section) % 0x200)
    headers = bytearray(SECTION_OFFSET)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x8664, 1, 0, 0, 0, 240, 0x2022)
    oh = 0x58
    struct.pack_into("<HBB", headers, oh, 0x20B, 14, 0)
    struct.pack_into("<Q", headers, oh + 24, 0x180000000)
    struct.pack_into("<II", headers, oh + 32, 0x1000, 0x200)
    struct.pack_into("<II", headers, oh + 56, SECTION_RVA + (len(section) + 0xFFF) // 0x1000 * 0x1000, SECTION_OFFSET)
    struct.pack_into("<I", headers, oh + 108, 16)
    struct.pack_into("<II", headers, oh + 112, *export_dir)
    struct.pack_into("<II", headers, oh + 120, *import_dir)
    st = oh + 240
    headers[st:st + 8] = b".data\0\0\0"
    struct.pack_into("<IIII", headers, st + 8, len(section), SECTION_RVA, len(section), SECTION_OFFSET)
    struct.pack_into("<I", headers, st + 36, 0xC0000040)
    return bytes(headers + section)


def shared_name_table(descriptors=1024, names=65536) -> bytes:
    s = bytearray(b"\0\0function\0shared.dll\0")
    hint_name, dll = SECTION_RVA, SECTION_RVA + 11
    s += bytes(-len(s) % 8)
    table = SECTION_RVA + len(s)
    s += struct.pack("<Q", hint_name) * names + bytes(8)
    first = SECTION_RVA + len(s)
    s += struct.pack("<IIIII", table, 0, 0, dll, table) * descriptors + bytes(20)
    return image(s, import_dir=(first, 20 * (descriptors + 1)))


def repeated_long_name(exports=65536, name_bytes=8192) -> bytes:
    s = bytearray(b"\xC3" + bytes(7))
    code = SECTION_RVA
    directory = SECTION_RVA + len(s)
    functions = directory + 40
    names = functions + 4 * exports
    ordinals = names + 4 * exports
    name = ordinals + 2 * exports
    s += struct.pack("<IIHHIIIIII", 0, 0, 0, 0, 0, 1, exports, exports, functions, names) + struct.pack("<I", ordinals)
    s += struct.pack("<I", code) * exports + struct.pack("<I", name) * exports
    s += b"".join(struct.pack("<H", i) for i in range(exports))
    s += b"n" * name_bytes + b"\0"
    return image(s, export_dir=(directory, len(s) - (directory - SECTION_RVA)))


if __name__ == "__main__":
    folder = Path(sys.argv[1])
    (folder / "shared_name_table.dll").write_bytes(shared_name_table())
    (folder / "repeated_long_name.dll").write_bytes(repeated_long_name())
