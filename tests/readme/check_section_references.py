#!/usr/bin/python3
"""Every section of README.md that a text of the project points to exists.

The pointers are the README's own ("see "X"", ""X" above", ""X" below") and those of
comments and notes elsewhere that name README.md and then a quoted section. A section is a
heading or a paragraph that opens with a bold title ("**The readers file**")."""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
SKIP = {".git", "out", "data"}
TEXTS = {".md", ".conf", ".ini", ".sh", ".py", ".service", ".txt", ".cpp", ".h", ""}


def sections(readme):
    found = set()
    for line in readme.splitlines():
        heading = re.match(r"^#+\s+(.*?)\s*$", line)
        if heading:
            found.add(heading.group(1))
        bold = re.match(r"^\*\*(.+?)\*\*", line)
        if bold:
            found.add(bold.group(1))
    return found


def flat(text):
    # Comment markers and line breaks out, so that a pointer may span lines.
    return re.sub(r"\s*\n\s*(?:#|;|//|\*)?\s*", " ", text)


def readme_pointers(text):
    own = re.findall(r'[Ss]ee "([^"]+)"', text)
    own += re.findall(r'"([^"]+)" (?:above|below)\b', text)
    own += re.findall(r'(?:above|below), "([^"]+)"', text)
    return own


def other_pointers(text):
    return re.findall(r'README(?:\.md)?\b[^"\n]{0,60}?\("([^"]+)"\)|README(?:\.md)?, "([^"]+)"', text)


def files(root):
    for path in root.rglob("*"):
        parts = set(path.relative_to(root).parts)
        if parts & SKIP or any(p.startswith("build") for p in path.relative_to(root).parts):
            continue
        if path.is_file() and path.suffix in TEXTS and path.stat().st_size < 1_000_000:
            yield path


def main():
    readme_path = ROOT / "README.md"
    readme = readme_path.read_text(encoding="utf-8")
    known = sections(readme)
    failures, checked = [], 0
    for title in readme_pointers(flat(readme)):
        checked += 1
        if title not in known:
            failures.append('README.md points to "%s", which it does not have' % title)
    for path in files(ROOT):
        if path == readme_path or path.parent == ROOT / "tests" / "readme":
            continue
        try:
            text = flat(path.read_text(encoding="utf-8"))
        except UnicodeDecodeError:
            continue
        for match in other_pointers(text):
            title = match[0] or match[1]
            checked += 1
            if title not in known:
                failures.append('%s points to the README section "%s", which does not exist'
                                % (path.relative_to(ROOT), title))
    for failure in failures:
        print("FAIL:", failure)
    print("%d pointers to %d sections checked" % (checked, len(known)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
