#!/usr/bin/env python3
"""Packs the skin package (a ZIP archive) with stable entry order and times.

    pack_skin.py PACKAGE SOURCE_DIR [FILE...]

Every file under SOURCE_DIR keeps its relative path; each further FILE (the rendered artwork) is
stored under its own name at the top. Skin documents must be well-formed XML, and every image a
document names must be in the package, otherwise nothing is written.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

IMAGE_ATTRIBUTES = re.compile(r"image$")


def referenced_images(document: bytes, name: str):
    """The image files named by a skin document's *image attributes."""
    try:
        root = ET.fromstring(document)
    except ET.ParseError as error:
        raise SystemExit(f"pack_skin: {name} is not well-formed XML: {error}")
    for element in root.iter():
        for attribute, value in element.attrib.items():
            if IMAGE_ATTRIBUTES.search(attribute) and value:
                match = re.search(r"file='([^']*)'", value)
                yield match.group(1) if match else value


def main(argv) -> int:
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    package, source_dir, extra = argv[1], argv[2], argv[3:]
    entries = {}
    for root, _dirs, files in os.walk(source_dir):
        for name in files:
            full = os.path.join(root, name)
            entries[os.path.relpath(full, source_dir).replace(os.sep, "/")] = full
    for full in extra:
        arcname = os.path.basename(full)
        if arcname in entries:
            raise SystemExit(f"pack_skin: two files would be stored as {arcname}")
        entries[arcname] = full

    contents = {}
    for arcname, full in entries.items():
        with open(full, "rb") as f:
            contents[arcname] = f.read()
    for arcname, data in contents.items():
        if arcname.endswith(".xml"):
            for image in referenced_images(data, arcname):
                if image not in contents:
                    raise SystemExit(f"pack_skin: {arcname} names {image}, which is not packed")

    tmp = package + ".part"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for arcname in sorted(contents):
            info = zipfile.ZipInfo(arcname, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, contents[arcname])
    os.replace(tmp, package)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
