#!/usr/bin/env python3
"""Writes the game content of four releases, OUT/1.0 to OUT/1.3, each a step that needs another
kind of package from the publisher's tool:

  1.0  the first release: login.dat with login.dat.i, the item index data/item.i (an index
       without a data file of its own), maps, sounds, a readme and files that later go
  1.1  login.dat: every eighth record changes and 100 are added (merged by the launcher);
       data/item.i: a record changes (the whole index, in the tree package); the readme changes
  1.2  login.dat.i gets a new header (login.dat is deleted, then copied in whole); a new map
  1.3  data/old/ is emptied and notes.txt goes (the delete list); a map changes; LVersion 2

Every release has version.ini; the caller adds the launcher's files (1.3 brings a new
launcher.exe). The bytes come from a seeded generator, so two runs write the same releases.

    make_chain.py OUT
"""
import os
import random
import sys

from make_releases import HEADER_SIZE, login_pair, write


def main():
    out = sys.argv[1]
    rng = random.Random(20261217)
    kb = 1 << 10

    def blob(size):
        return rng.randbytes(size)

    def body():
        return blob(rng.randrange(64, 1024))

    header = b"QIDX" + bytes(HEADER_SIZE - 4)
    login = [(body(), (n % 7, n % 3, n, 0)) for n in range(1500)]
    items = [(b"", (n % 5, n % 2, n, 0)) for n in range(200)]
    files = {
        "data/map/m0.bin": blob(256 * kb),
        "data/map/m1.bin": blob(256 * kb),
        "data/sound/s0.ogg": blob(128 * kb),
        "data/old/legacy.bin": blob(64 * kb),
        "data/old/legacy.txt": b"kept until 1.3\r\n",
        "notes.txt": b"notes of 1.0\r\n",
        "readme.txt": b"Quenda 1.0\r\n",
    }

    def release(version, lversion):
        root = os.path.join(out, version)
        for name, data in files.items():
            write(os.path.join(root, name), data)
        write(os.path.join(root, "version.ini"),
              f"[Version]\r\nVersion={version}\r\nLVersion={lversion}\r\n".encode())
        data, index = login_pair(login, header)
        write(os.path.join(root, "login.dat"), data)
        write(os.path.join(root, "login.dat.i"), index)
        _, item_index = login_pair(items, header)
        write(os.path.join(root, "data/item.i"), item_index)

    release("1.0", 1)

    login = [(body(), fields) if n % 8 == 0 else (data, fields)
             for n, (data, fields) in enumerate(login)]
    login += [(body(), (1, 1, 1500 + n, 1)) for n in range(100)]
    items[17] = (b"", (4, 1, 17, 9))
    files["readme.txt"] = b"Quenda 1.1: the merged records\r\n"
    release("1.1", 1)

    header = b"QIDX" + b"\x02" + bytes(HEADER_SIZE - 5)
    files["data/map/m2.bin"] = blob(192 * kb)
    release("1.2", 1)

    for name in ("data/old/legacy.bin", "data/old/legacy.txt", "notes.txt"):
        del files[name]
    files["data/map/m1.bin"] = blob(256 * kb)
    release("1.3", 2)


if __name__ == "__main__":
    main()
