#!/usr/bin/python3
"""Every reference of the project's documents holds.

- A link of a Markdown document ([text](target), images too) names a file of the tree,
  and a section of it when it has an anchor (#...), as GitHub makes a heading's anchor.
- A pointer of README.md or of a document in docs/ to a section of its own ("see "X"",
  ""X" above", ""X" below") names one of its headings or bold-titled paragraphs.
- A pointer of any other text of the tree to a section of a document (`README.md ("X")`,
  `docs/administrator.md, "X"`, `administrator.md ("X")`) names a section of it; README.md
  also counts the sections it links to under that title.
- A command block (indented by four blanks, or fenced) that names a file of the tree
  (a path under one of its top folders) names one that exists.
- A manual page of the project's own commands that a document, README.Debian or another
  manual page names (`quorvel-backup(8)`, `.BR Sondarix (8)`) is one of resources/desktop/.
- With --man, each manual page under resources/ renders without a warning of groff.
Usage: tests/docs/check_docs.py [--man] [REPOSITORY_ROOT]"""
import pathlib
import re
import subprocess
import sys

SKIP = {".git", "out", "data"}
TEXTS = {".md", ".conf", ".ini", ".sh", ".py", ".service", ".in", ".txt", ".cpp", ".h", ".cmake", ".8", ".1", ""}
LINK = re.compile(r"!?\[((?:[^\]\\]|\\.)+)\]\(([^)\s]+)\)", re.S)


def tree_files(root):
    for path in sorted(root.rglob("*")):
        parts = path.relative_to(root).parts
        if set(parts) & SKIP or any(p.startswith("build") for p in parts):
            continue
        if path.is_file():
            yield path


def anchor(title):
    # GitHub's: lower case, punctuation other than "-" dropped, each blank a "-".
    text = re.sub(r"[`*_]", "", title).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def split_blocks(text):
    """The document's prose (code blocks blanked out, lines kept) and its code blocks."""
    prose, blocks, block = [], [], None
    fence = None
    previous_blank = True
    for line in text.split("\n"):
        if fence is not None:
            if line.strip().startswith(fence):
                fence = None
                blocks.append(block)
                block = None
            else:
                block.append(line)
            prose.append("")
            continue
        opening = re.match(r"^\s*(```+|~~~+)", line)
        if opening:
            fence, block = opening.group(1), []
            prose.append("")
            continue
        if line.startswith("    ") and line.strip() and (previous_blank or block is not None):
            if block is None:
                block = []
            block.append(line)
            prose.append("")
            continue
        if block is not None and line.strip():
            blocks.append(block)
            block = None
        elif block is not None:
            block.append(line)
            prose.append("")
            continue
        prose.append(line)
        previous_blank = not line.strip()
    if block is not None:
        blocks.append(block)
    return "\n".join(prose), blocks


class Document:
    def __init__(self, path):
        self.path = path
        self.prose, self.blocks = split_blocks(path.read_text(encoding="utf-8"))
        self.titles, self.anchors = set(), set()
        for line in self.prose.split("\n"):
            heading = re.match(r"^#+\s+(.*?)\s*#*\s*$", line)
            if heading:
                self.titles.add(heading.group(1))
                base = anchor(heading.group(1))
                name, n = base, 0
                while name in self.anchors:
                    n += 1
                    name = "%s-%d" % (base, n)
                self.anchors.add(name)
            bold = re.match(r"^\*\*(.+?)\.?\*\*", line)
            if bold:
                self.titles.add(bold.group(1))

    def links(self):
        for match in LINK.finditer(self.prose):
            yield " ".join(match.group(1).split()), match.group(2)


def flat(text):
    # Comment markers and line breaks out, so that a pointer may span lines.
    return re.sub(r"\s*\n\s*(?:#|;|//|\*|\.\\\")?\s*", " ", text)


def own_pointers(text):
    found = re.findall(r'[Ss]ee "([^"]+)"', text)
    found += re.findall(r'"([^"]+)" (?:above|below)\b', text)
    found += re.findall(r'(?:above|below), "([^"]+)"', text)
    return found


class Checker:
    def __init__(self, root):
        self.root = root
        self.failures = []
        self.checked = 0
        # This check's fixtures are broken on purpose: they count only when checked alone.
        own = pathlib.Path(__file__).resolve().parent
        self.files = [p for p in tree_files(root) if own in root.parents or own not in p.parents]
        self.docs = {}
        for path in self.files:
            if path.suffix == ".md":
                try:
                    self.docs[path] = Document(path)
                except UnicodeDecodeError:
                    pass
        self.top = {p.name for p in root.iterdir() if p.is_dir() and p.name not in SKIP and not p.name.startswith((".", "build"))}

    def fail(self, path, text):
        self.failures.append("%s: %s" % (path.relative_to(self.root), text))

    def resolve(self, doc, target):
        """The failure of one link's target, or None."""
        if re.match(r"^[a-z]+:", target):
            return None
        name, _, part = target.partition("#")
        path = (doc.path.parent / name).resolve() if name else doc.path
        if name and not path.exists():
            return "links to %s, which does not exist" % target
        if part:
            other = self.docs.get(path)
            if other is None:
                return "links to the section #%s of %s, which is no document" % (part, name)
            if part not in other.anchors:
                return "links to %s, a section that %s does not have" % (target, name or "it")
        return None

    def check_links(self):
        for doc in self.docs.values():
            for _, target in doc.links():
                self.checked += 1
                problem = self.resolve(doc, target)
                if problem:
                    self.fail(doc.path, problem)

    def titles_of(self, doc):
        """The sections a pointer to this document may name."""
        titles = set(doc.titles)
        if doc.path == self.root / "README.md":
            titles |= {text for text, target in doc.links() if "#" in target and self.resolve(doc, target) is None}
        return titles

    def check_own_pointers(self):
        for doc in self.docs.values():
            if doc.path != self.root / "README.md" and doc.path.parent != self.root / "docs":
                continue
            for title in own_pointers(flat(doc.prose)):
                self.checked += 1
                if title not in doc.titles:
                    self.fail(doc.path, 'points to "%s", a section it does not have' % title)

    def check_other_pointers(self):
        named = {}
        for path, doc in self.docs.items():
            if path == self.root / "README.md":
                named["README"] = doc
            elif path.parent == self.root / "docs":
                named[path.stem] = doc
        # README may go without its ".md"; a document of docs/ never does.
        names = "|".join(["README(?:\\.md)?"] + [re.escape(n) + r"\.md" for n in sorted(named) if n != "README"])
        pointer = re.compile(
            r'(?<![\w/.-])(?:docs/)?(%s)\b[^"\n]{0,60}?\("([^"]+)"\)|(?<![\w/.-])(?:docs/)?(%s), "([^"]+)"'
            % (names, names)
        )
        for path in self.files:
            if path.suffix not in TEXTS or path.stat().st_size > 1_000_000 or path in self.docs:
                continue
            if path == pathlib.Path(__file__).resolve():
                continue  # its own examples
            try:
                text = flat(path.read_text(encoding="utf-8"))
            except UnicodeDecodeError:
                continue
            for match in pointer.finditer(text):
                name, title = (match.group(1), match.group(2)) if match.group(1) else (match.group(3), match.group(4))
                self.checked += 1
                doc = named[re.sub(r"\.md$", "", name)]
                if title not in self.titles_of(doc):
                    self.fail(path, 'points to the section "%s" of %s, which it does not have'
                              % (title, doc.path.relative_to(self.root)))

    def check_command_blocks(self):
        top = "|".join(re.escape(t) for t in sorted(self.top))
        path_word = re.compile(r"(?<![\w/.$-])(?:\./)?((?:%s)/[\w./+-]*)" % top)
        for doc in self.docs.values():
            for block in doc.blocks:
                for line in block:
                    for match in path_word.finditer(line):
                        name = match.group(1).rstrip(".,;:")
                        rest = line[match.end():]
                        if rest.startswith(("<", "*", "$", "{")):
                            continue  # a placeholder or pattern, not one file
                        self.checked += 1
                        if not (self.root / name).exists():
                            self.fail(doc.path, "a command block names %s, which does not exist" % name)

    def check_manual_references(self):
        pages = self.root / "resources" / "desktop"
        ours = r"(quorvel(?:\\?-[a-z]+)*|Sondarix)"
        named = re.compile(r"(?<![\w/.-])%s\((\d)\)|^\.BR? %s \((\d)\)" % (ours, ours), re.M)
        texts = list(self.docs) + [self.root / "debian" / "README.Debian"]
        texts += [p for p in self.files if re.search(r"\.[1-8]$", p.name) and p.parent == pages]
        for path in texts:
            if not path.exists():
                continue
            for match in named.finditer(path.read_text(encoding="utf-8")):
                name = (match.group(1) or match.group(3)).replace("\\-", "-")
                section = match.group(2) or match.group(4)
                self.checked += 1
                if not (pages / ("%s.%s" % (name, section))).is_file():
                    self.fail(path, "names the manual page %s(%s), which resources/desktop/ does not have"
                              % (name, section))

    def check_manual_pages(self):
        for path in self.files:
            if re.search(r"\.[1-8]$", path.name) and "resources" in path.relative_to(self.root).parts:
                self.checked += 1
                done = subprocess.run(["groff", "-ww", "-man", "-z", str(path)], capture_output=True, text=True)
                if done.returncode != 0 or done.stderr.strip():
                    self.fail(path, "groff warns: %s" % " / ".join(done.stderr.strip().splitlines()))


def main(argv):
    man = "--man" in argv
    args = [a for a in argv if a != "--man"]
    root = pathlib.Path(args[0] if args else pathlib.Path(__file__).resolve().parents[2]).resolve()
    checker = Checker(root)
    checker.check_links()
    checker.check_own_pointers()
    checker.check_other_pointers()
    checker.check_command_blocks()
    checker.check_manual_references()
    if man:
        checker.check_manual_pages()
    for failure in checker.failures:
        print("FAIL:", failure)
    print("%d references in %d documents checked" % (checker.checked, len(checker.docs)))
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
