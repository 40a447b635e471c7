#!/usr/bin/env python3
"""Packs the skin sources into the skin package (a ZIP archive) with stable entry order and times."""
import os
import sys
import zipfile


def main(source_dir: str, package: str) -> int:
    entries = []
    for root, _dirs, files in os.walk(source_dir):
        for name in files:
            full = os.path.join(root, name)
            entries.append((os.path.relpath(full, source_dir).replace(os.sep, "/"), full))
    entries.sort()
    tmp = package + ".part"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for arcname, full in entries:
            info = zipfile.ZipInfo(arcname, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(full, "rb") as f:
                archive.writestr(info, f.read())
    os.replace(tmp, package)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
