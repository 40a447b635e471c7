#!/usr/bin/env python3
"""Writes the game content of two releases for the whole road of an update: OLD, the game the
players have, and NEW, the next release. Both get the same launcher files from the caller; this
script writes what a game release brings beside them:

  version.ini              [Version] Version and LVersion (the launcher's own step stays)
  login.dat, login.dat.i   a data file with its index (136-byte header, 20-byte records)
  data/map/*.bin           large files, some changed, some new in NEW
  data/sound/*.ogg         files that stay
  data/old/legacy.bin      removed by NEW
  readme.txt               changed by NEW

The bytes come from a seeded generator, so two runs write the same releases.

    make_releases.py OLD NEW [--scale MB]
"""
import argparse
import os
import random
import struct

HEADER_SIZE = 136
RECORD = struct.Struct("<IIHHII")  # offset, length, four fields the game reads as they are


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def login_pair(entries, header=b"QIDX" + bytes(HEADER_SIZE - 4)):
    """The data file and its index for a list of (bytes, fields) entries, laid end to end."""
    data = bytearray()
    index = bytearray(header)
    for body, fields in entries:
        index += RECORD.pack(len(data), len(body), *fields)
        data += body
    return bytes(data), bytes(index)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--scale", type=int, default=24,
                        help="megabytes of the new files a player downloads, roughly")
    args = parser.parse_args()
    rng = random.Random(20261216)
    mb = 1 << 20

    def blob(size):
        return rng.randbytes(size)

    # The files both releases share.
    maps = {f"data/map/m{n:03}.bin": blob(mb // 2) for n in range(8)}
    sounds = {f"data/sound/s{n}.ogg": blob(mb // 4) for n in range(3)}
    entries = [(blob(rng.randrange(64, 2048)), (n % 7, n % 3, n, 0)) for n in range(3000)]

    def common(root):
        for name, data in {**maps, **sounds}.items():
            write(os.path.join(root, name), data)

    common(args.old)
    write(os.path.join(args.old, "version.ini"), b"[Version]\r\nVersion=1.0.1\r\nLVersion=1\r\n")
    write(os.path.join(args.old, "readme.txt"), "Quenda 1.0.1\r\n".encode())
    write(os.path.join(args.old, "data/old/legacy.bin"), blob(mb // 8))
    data, index = login_pair(entries)
    write(os.path.join(args.old, "login.dat"), data)
    write(os.path.join(args.old, "login.dat.i"), index)

    common(args.new)
    write(os.path.join(args.new, "version.ini"), b"[Version]\r\nVersion=1.0.2\r\nLVersion=1\r\n")
    write(os.path.join(args.new, "readme.txt"), "Quenda 1.0.2: the eastern maps\r\n".encode())
    for n in (1, 4):  # changed maps
        write(os.path.join(args.new, f"data/map/m{n:03}.bin"), blob(mb // 2))
    big = max(args.scale - 2, 1) * mb // 2
    for n in (8, 9):  # new maps: most of the download
        write(os.path.join(args.new, f"data/map/m{n:03}.bin"), blob(big))
    # Every tenth record changes and 200 are added: the package carries only those.
    changed = [(blob(rng.randrange(64, 2048)), fields) if n % 10 == 0 else (body, fields)
               for n, (body, fields) in enumerate(entries)]
    changed += [(blob(rng.randrange(64, 2048)), (1, 1, 3000 + n, 1)) for n in range(200)]
    data, index = login_pair(changed)
    write(os.path.join(args.new, "login.dat"), data)
    write(os.path.join(args.new, "login.dat.i"), index)


if __name__ == "__main__":
    main()
