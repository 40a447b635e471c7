#!/usr/bin/env python3
"""Reads an installed game as the game does and compares it with a release, independently of the
launcher's and the publisher's code: every file of the release has the same bytes in the game,
except the index pairs, whose records are read through their index (the launcher's merge keeps
unchanged bytes where they were and appends moved ones, so the data file's layout may differ);
version.ini holds the release's Version and LVersion; no other file lies in the game, beside the
files the launcher and the player keep there. Prints each difference and exits 1 on any.

    read_game.py RELEASE GAME
"""
import os
import struct
import sys

HEADER_SIZE = 136
RECORD = struct.Struct("<IIHHII")
# What the launcher, the game and the player write beside the release.
OWN = {"qd.ini", "do.ini", "web.ini", "version.ini", "run.log", "serverlist.xml",
       "resolution.ini", "launcherupdate.log", "qd_start.log", "vuruze_start.log",
       "vuruze.log"}


def files_of(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root).replace(os.sep, "/").lower()] = path
    return found


def records(index_path, data_path):
    """The header and, for each record, its fields and its bytes in the data file."""
    with open(index_path, "rb") as f:
        index = f.read()
    data = b""
    if data_path is not None:
        with open(data_path, "rb") as f:
            data = f.read()
    if len(index) < HEADER_SIZE or (len(index) - HEADER_SIZE) % RECORD.size:
        raise ValueError(f"{index_path}: not a whole index")
    result = []
    for at in range(HEADER_SIZE, len(index), RECORD.size):
        offset, length, *fields = RECORD.unpack_from(index, at)
        if data_path is not None and offset + length > len(data):
            raise ValueError(f"{index_path}: a record reaches past the end of its data file")
        result.append((tuple(fields), data[offset:offset + length] if data_path else None))
    return index[:HEADER_SIZE], result


def version_ini(path):
    values = {}
    with open(path, "rb") as f:
        for line in f.read().decode("utf-8", "replace").splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                values[key.strip().lower()] = value.strip()
    return values.get("version"), values.get("lversion")


def main():
    release, game = sys.argv[1], sys.argv[2]
    want, have = files_of(release), files_of(game)
    problems = []
    for key, path in sorted(want.items()):
        if key in OWN:
            continue
        if key not in have:
            problems.append(f"{key}: missing")
            continue
        if key.endswith(".i"):
            data_key = key[:-2]
            paired = data_key in want
            try:
                expected = records(path, want[data_key] if paired else None)
                installed = records(have[key], have.get(data_key) if paired else None)
            except (OSError, ValueError) as error:
                problems.append(f"{key}: {error}")
                continue
            if expected[0] != installed[0]:
                problems.append(f"{key}: another header")
            if len(expected[1]) != len(installed[1]):
                problems.append(f"{key}: {len(installed[1])} records, not {len(expected[1])}")
            for n, (a, b) in enumerate(zip(expected[1], installed[1])):
                if a != b:
                    problems.append(f"{key}: record {n} differs "
                                    f"({'fields' if a[0] != b[0] else 'bytes'})")
                    break
            if not paired:
                with open(path, "rb") as f, open(have[key], "rb") as g:
                    if f.read() != g.read():
                        problems.append(f"{key}: other bytes")
            continue
        if key + ".i" in want:
            continue  # a data file: read through its index above
        with open(path, "rb") as f, open(have[key], "rb") as g:
            if f.read() != g.read():
                problems.append(f"{key}: other bytes")
    for key in sorted(have):
        # The download folder: the launcher empties it at its next start.
        if key not in want and key not in OWN and not key.startswith("temp/"):
            problems.append(f"{key}: not in the release")
    if version_ini(os.path.join(game, "version.ini")) != version_ini(
            os.path.join(release, "version.ini")):
        problems.append("version.ini: Version or LVersion differs: "
                        f"{version_ini(os.path.join(game, 'version.ini'))}")
    for problem in problems:
        print(f"read_game: {problem}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
