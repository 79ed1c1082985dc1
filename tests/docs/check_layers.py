#!/usr/bin/env python3
"""check_layers.py ROOT: docs/architecture.md describes the tree as it is.

- its table of layers holds exactly the layers src/core/CMakeLists.txt
  declares with vexlo_layer(), each with its folder and the layers it names
  below it;
- the layer picture names every folder of src/core that holds sources, and
  no folder that does not exist;
- the table of what lies outside the core names every folder of src/ outside
  src/core that holds sources, and none that is gone;
- the table of scripts names every script of scripts/, and none that is gone.

Prints each difference and exits 1 if there is one.
"""

import pathlib
import re
import sys

# What makes a folder outside the core one the page must name: a file of
# these (a build file alone does not).
SOURCE_SUFFIXES = {".h", ".cpp", ".ui", ".qrc", ".rc", ".in", ".png", ".svg", ".ico"}


def declared_layers(cmake_text):
    """{name: (folder, set of layers below)} from the vexlo_layer() calls."""
    layers = {}
    for call in re.finditer(r"^vexlo_layer\((.*?)\)", cmake_text, re.M | re.S):
        words = call.group(1).split()
        name, folder, below, key = words[0], words[0], set(), None
        for word in words[1:]:
            if word in ("FOLDER", "BELOW", "SOURCES"):
                key = word
            elif key == "FOLDER":
                folder = word
            elif key == "BELOW":
                below.add(word)
        layers[name] = (folder.rstrip("/"), below)
    return layers


def section(text, heading):
    """The text under the '## heading' up to the next '## '."""
    match = re.search(r"^## " + re.escape(heading) + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def table_rows(text):
    """Cells of each row of the markdown tables in text, header and rule left out."""
    is_rule = lambda line: line.startswith("|") and set(line.strip()) <= set("|-: ")
    lines = text.splitlines()
    rows = []
    for i, line in enumerate(lines):
        # A table's header is the row just above its rule.
        if not line.startswith("|") or is_rule(line) or (i + 1 < len(lines) and is_rule(lines[i + 1])):
            continue
        rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return rows


def code_names(cell):
    return re.findall(r"`([^`]+)`", cell)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    page = (root / "docs/architecture.md").read_text(encoding="utf-8")
    problems = []

    # The table of layers against the build's declarations.
    declared = declared_layers((root / "src/core/CMakeLists.txt").read_text(encoding="utf-8"))
    documented = {}
    core = section(page, "The core in layers")
    for cells in table_rows(core):
        if len(cells) != 3:
            continue
        library = code_names(cells[0])
        folder = code_names(cells[1])
        if not library or not folder:
            continue
        name = library[0].removeprefix("vexlo_")
        documented[name] = (folder[0].rstrip("/"), set(code_names(cells[2])))
    for name in sorted(declared.keys() - documented.keys()):
        problems.append(f"layer {name} is declared by the build but not in the table of layers")
    for name in sorted(documented.keys() - declared.keys()):
        problems.append(f"layer {name} is in the table of layers but the build declares none")
    for name in sorted(declared.keys() & documented.keys()):
        if declared[name][0] != documented[name][0]:
            problems.append(f"layer {name}: folder {documented[name][0]}/ in the table, "
                            f"{declared[name][0]}/ in the build")
        if declared[name][1] != documented[name][1]:
            problems.append(f"layer {name}: names {sorted(documented[name][1])} below it in the table, "
                            f"{sorted(declared[name][1])} in the build")

    # The picture's folders against src/core.
    picture = re.search(r"```\n(.*?)```", core, re.S)
    pictured = set()
    if picture:
        pictured = {m.rstrip("/") for m in re.findall(r"^\s{13}([a-z_]+(?:/[a-z_]+)*/)\s", picture.group(1), re.M)}
    core_dir = root / "src/core"
    present = {str(d.relative_to(core_dir)) for d in core_dir.rglob("*")
               if d.is_dir() and any(f.suffix in (".h", ".cpp") for f in d.iterdir())}
    for folder in sorted(present - pictured):
        problems.append(f"src/core/{folder} holds sources but the layer picture does not name it")
    for folder in sorted(pictured - present):
        problems.append(f"the layer picture names {folder}/, which is not a folder of sources in src/core")

    # What lies outside the core.
    outside = section(page, "Outside the core")
    listed = set()
    for cells in table_rows(outside):
        for name in code_names(cells[0]):
            listed.add(name.rstrip("/"))
    src = root / "src"
    wanted = set()
    for d in src.rglob("*"):
        if not d.is_dir() or d == core_dir or core_dir in d.parents:
            continue
        if any(f.is_file() and f.suffix in SOURCE_SUFFIXES for f in d.iterdir()):
            wanted.add(str(d.relative_to(root)))
    for folder in sorted(wanted - listed):
        problems.append(f"{folder} holds sources but the table of what lies outside the core does not name it")
    for folder in sorted(listed - wanted):
        problems.append(f"the table of what lies outside the core names {folder}, which holds no sources")

    # The scripts.
    scripts = section(page, "The scripts")
    named = {name for cells in table_rows(scripts) for name in code_names(cells[0])}
    there = {f"scripts/{f.name}" for f in (root / "scripts").iterdir() if f.is_file()}
    for script in sorted(there - named):
        problems.append(f"{script} is not in the table of scripts")
    for script in sorted(named - there):
        problems.append(f"the table of scripts names {script}, which does not exist")

    for problem in problems:
        print(f"docs/architecture.md: {problem}")
    if not documented or not pictured or not listed or not named:
        print("docs/architecture.md: a table or the layer picture was not found")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
