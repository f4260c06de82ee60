#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every C, C++, C# and Python example of a document (the README, the
guide) is a file under examples/, or a part of one, word for word: those
files are what CI builds (the C# one with Mono; the Python ones are
compiled here and run by the host tests), so an example that no longer
builds or has drifted from its file fails this check.

    check-readme-examples.py DOCUMENT.md EXAMPLES_DIR
"""
import os
import re
import sys

CHECKED = {"c", "cpp", "csharp", "python"}
SUFFIXES = {"c": (".c",), "cpp": (".cpp",), "csharp": (".cs",), "python": (".py",)}


def blocks(readme):
    """(language, first line number, text) of each fenced code block."""
    found = []
    language, start, lines = None, 0, []
    with open(readme, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            stripped = line.strip()
            fence = re.match(r"^```(\w*)$", stripped)
            if language is None and fence:
                language, start, lines = fence.group(1), number, []
                # An indented fence (inside a list) indents its lines alike.
                indent = line[: len(line) - len(line.lstrip())]
            elif language is not None and stripped == "```":
                found.append((language, start, "".join(lines)))
                language = None
            elif language is not None:
                lines.append(line[len(indent):] if line.startswith(indent) else line)
    if language is not None:
        sys.exit("%s:%d: a code block is never closed" % (readme, start))
    return found


def main(readme, examples):
    sources = {}
    for folder, _, files in os.walk(examples):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as text:
                sources[path] = text.read()
    problems = []
    for path, text in sources.items():
        if path.endswith(".py"):
            try:
                compile(text, path, "exec")
            except SyntaxError as error:
                problems.append("%s does not compile: %s" % (path, error))
    checked = 0
    for language, line, text in blocks(readme):
        if language not in CHECKED:
            continue
        checked += 1
        homes = [path for path, source in sources.items()
                 if path.endswith(SUFFIXES[language]) and text in source]
        if not homes:
            problems.append("%s:%d: this %s example is in no file under %s" %
                            (readme, line, language, examples))
    for problem in problems:
        print(problem, file=sys.stderr)
    if checked == 0:
        problems.append("no C, C++, C# or Python example found in %s" % readme)
        print(problems[-1], file=sys.stderr)
    if not problems:
        print("%d examples of %s found in the files under %s" % (checked, readme, examples))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check-readme-examples.py DOCUMENT.md EXAMPLES_DIR")
    sys.exit(main(sys.argv[1], sys.argv[2]))
