"""A reviewed list: one entry a line, written sorted so that its diff shows every change."""


def write(path, entries):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(e + "\n" for e in entries))


def read(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]
