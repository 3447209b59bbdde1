#!/usr/bin/env python3
"""release_zip.py ARCHIVE EPOCH FOLDER: zips FOLDER (under its own name) reproducibly.

Entries in byte order of their names, every timestamp the given epoch, permissions 0644 (0755
for files the stage marks executable), no extra fields: the same folder gives the same bytes."""
import os
import stat
import sys
import time
import zipfile


def main(archive, epoch, folder):
    folder = os.path.abspath(folder)
    base = os.path.dirname(folder)
    # ZIP stores local DOS time from 1980 on, at two-second steps.
    stamp = time.gmtime(max(int(epoch), 315532800))[:6]
    files = []
    for root, dirs, names in os.walk(folder):
        for n in names:
            path = os.path.join(root, n)
            if os.path.islink(path):
                sys.exit(f"{path}: links have no place in a release")
            files.append((os.path.relpath(path, base).replace(os.sep, "/"), path))
    files.sort(key=lambda f: f[0].encode())
    tmp = archive + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name, path in files:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3
            mode = 0o755 if os.stat(path).st_mode & stat.S_IXUSR else 0o644
            info.external_attr = (stat.S_IFREG | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, archive)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
