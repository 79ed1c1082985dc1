#!/usr/bin/env python3
"""Checks the links of the documentation: README.md and docs/*.md.

    check_links.py [ROOT]

ROOT is the source tree (default: two folders above this script). Every
relative link and image must name a file or folder that exists, and every
#anchor, in the page itself or in another Markdown page (file.md#anchor),
must be the anchor of one of that page's headings, made as GitHub makes it:
the heading's text in lower case, markup and punctuation other than hyphens
and underscores removed, spaces made hyphens, and -1, -2, ... added to
headings met again. Links with a scheme (http:, https:, mailto:) are left
alone. Text in code spans and fenced code blocks is not Markdown and is
skipped.

Prints each broken link as FILE:LINE: reason, and exits 1 if there is any,
0 otherwise; 2 when the files to check are not there.
"""

import pathlib
import re
import sys
import urllib.parse

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
# The target of an inline link or image: "](target)" or "](target "title")".
INLINE = re.compile(r"\]\(\s*(<[^>]*>|[^)\s]*)(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)")
# A reference definition: "[label]: target".
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def markdown_lines(text):
    """The page's lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.splitlines(), start=1):
        match = FENCE.match(line)
        if fence is None:
            if match:
                fence = match.group(1)
                continue
            yield number, line
        elif match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence) \
                and line.strip() == match.group(1):
            fence = None


def heading_text(raw):
    """A heading's text as GitHub reads it: code spans keep their content,
    links and images their text, emphasis and HTML tags go."""
    text = CODE_SPAN.sub(lambda m: m.group(2), raw)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    return text


def slug(text):
    """GitHub's anchor of a heading's text."""
    text = heading_text(text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    """The anchors of a Markdown page's headings."""
    path = path.resolve()
    if path not in cache:
        found = set()
        seen = {}
        for _, line in markdown_lines(path.read_text(encoding="utf-8")):
            match = HEADING.match(line)
            if not match:
                continue
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        cache[path] = found
    return cache[path]


def targets(line):
    """The link targets of one line of Markdown."""
    reference = REFERENCE.match(line)
    if reference:
        yield reference.group(1)
        return
    # Code spans are not Markdown: blank them out, keeping the columns.
    text = CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)
    for match in INLINE.finditer(text):
        yield match.group(1)


def check_page(page, root):
    problems = []
    text = page.read_text(encoding="utf-8")
    for number, line in markdown_lines(text):
        for target in targets(line):
            where = f"{page.relative_to(root)}:{number}"
            if target.startswith("<") and target.endswith(">"):
                target = target[1:-1]
            if not target:
                problems.append(f"{where}: empty link")
                continue
            if SCHEME.match(target):
                continue
            path_part, _, anchor = target.partition("#")
            path_part = urllib.parse.unquote(path_part)
            anchor = urllib.parse.unquote(anchor)
            if path_part:
                if path_part.startswith("/"):
                    problems.append(f"{where}: {target}: an absolute path, not a relative link")
                    continue
                file = (page.parent / path_part)
                if not file.exists():
                    problems.append(f"{where}: {target}: no such file")
                    continue
            else:
                file = page
            if "#" in target:
                if file.is_dir() or file.suffix.lower() != ".md":
                    problems.append(f"{where}: {target}: an anchor into a file that is not a Markdown page")
                elif anchor not in anchors(file):
                    problems.append(f"{where}: {target}: no heading with the anchor #{anchor} in {file.name}")
    return problems


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    missing = [str(page) for page in pages if not page.is_file()]
    if missing or len(pages) < 2:
        print(f"check_links: nothing to check in {root}: {' '.join(missing) or 'no docs/*.md'}", file=sys.stderr)
        return 2
    problems = []
    for page in pages:
        problems += check_page(page, root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_links: {len(problems)} broken link(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
