#!/usr/bin/env python3
"""Writes the notices of Qt for Windows as vexlo ships it (called by
scripts/qt-windows.sh): Qt's own licence, where its source comes from, and
the third-party code compiled into the libraries that go beside vexlo.exe,
each with its copyright lines and licence text, read from Qt's source tree.

    qt-notices.py QT-SOURCE VERSION OUTPUT
"""

import json
import pathlib
import sys

# The third-party code in Qt6Core, Qt6Gui, Qt6Widgets and the platform and
# style plugins as scripts/qt-windows.sh configures them (no network, no
# OpenGL, no JPEG or GIF, no Markdown, bundled zlib, PCRE2, libpng,
# FreeType, HarfBuzz).
COMPILED_IN = [
    "src/3rdparty/blake2",
    "src/3rdparty/double-conversion",
    "src/3rdparty/easing",
    "src/3rdparty/freetype",
    "src/3rdparty/harfbuzz-ng",
    "src/3rdparty/icc",
    "src/3rdparty/libpng",
    "src/3rdparty/md5",
    "src/3rdparty/pcre2",
    "src/3rdparty/rfc6234",
    "src/3rdparty/sha1",
    "src/3rdparty/sha3",
    "src/3rdparty/tinycbor",
    "src/3rdparty/zlib",
    "src/corelib/kernel",
    "src/corelib/text",
    "src/corelib/tools",
    "src/gui/painting",
    "src/gui/text",
]

HEAD = """Qt {upstream}

vexlo.exe uses Qt {upstream}, whose libraries (Qt6Core.dll, Qt6Gui.dll,
Qt6Widgets.dll, platforms\\*.dll and styles\\*.dll) lie beside it and are
linked dynamically. Qt is Copyright (C) The Qt Company Ltd. and other
contributors, and is used here under the GNU Lesser General Public License
version 3 (LGPL-3.0), whose text follows, with the GNU General Public
License version 3 that it supplements. You may replace these libraries
with your own build of Qt {series} made from the same or a modified source.

Source: Debian's source package qt6-base {version}, from
https://deb.debian.org/debian/pool/main/q/qt6-base/ (also kept at
https://snapshot.debian.org/package/qt6-base/{version}/), with Debian's
patches, built for Windows with mingw-w64 by vexlo's scripts/qt-windows.sh,
which holds the whole configuration. Qt's own source is at
https://download.qt.io/archive/qt/.

Third-party code compiled into these libraries, as Qt's source lists it:
"""


def attributions(source):
    for folder in COMPILED_IN:
        path = source / folder / "qt_attribution.json"
        entries = json.loads(path.read_text(encoding="utf-8"), strict=False)
        if isinstance(entries, dict):
            entries = [entries]
        for entry in entries:
            yield source / folder, entry


def main():
    source, version, output = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
    upstream = version.split("+")[0].split("-")[0]
    series = ".".join(upstream.split(".")[:2])
    parts = [HEAD.format(upstream=upstream, series=series, version=version)]
    licences = {}
    for folder, entry in attributions(source):
        name = entry.get("Name", entry.get("Id", folder.name))
        if entry.get("Version"):
            name += " " + entry["Version"]
        files = entry.get("LicenseFile", "")
        files = files if isinstance(files, list) else [files] if files else []
        names = []
        for file in files:
            text = (folder / file).read_text(encoding="utf-8", errors="replace").strip()
            key = text
            if key not in licences:
                licences[key] = f"[{len(licences) + 1}]"
            names.append(licences[key])
        parts.append(
            f"\n- {name}: {entry.get('License', '')}"
            + (f" (text {', '.join(names)} below)" if names else "")
            + "\n  "
            + entry.get("Copyright", "").strip().replace("\n", "\n  ")
            + "\n"
        )
    parts.append("\nThe licence texts of the third-party code:\n")
    for text, mark in licences.items():
        parts.append(f"\n{mark}\n\n{text}\n")
    for title, file in (("GNU Lesser General Public License version 3", "LGPL-3.0-only.txt"),
                        ("GNU General Public License version 3", "GPL-3.0-only.txt")):
        text = (source / "LICENSES" / file).read_text(encoding="utf-8").strip()
        parts.append(f"\n{title}\n\n{text}\n")
    output.write_text("".join(parts), encoding="utf-8")


if __name__ == "__main__":
    main()
