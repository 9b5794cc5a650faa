#!/usr/bin/env python3
"""Checks that every relative link of the Markdown documents under a folder
leads to a file there, and every #anchor to a heading of that file (by the
headings' GitHub names). Usage: check_links.py FOLDER; exits 1 on a broken link."""
import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchors(path):
    names = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#+\s+(.*)", line)
            if m:
                title = m.group(1).strip().lower().replace("`", "")
                names.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return names


def main(root):
    broken = []
    documents = 0
    for folder, dirs, files in os.walk(root):
        # Build trees and hidden folders hold no document of the project's.
        dirs[:] = [d for d in dirs if not d.startswith(("build", "."))]
        for name in files:
            if not name.endswith(".md"):
                continue
            documents += 1
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for target in LINK.findall(text):
                if re.match(r"[a-z]+:", target):
                    continue
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(folder, file_part)) if file_part else path
                if not os.path.isfile(linked):
                    broken.append(f"{os.path.relpath(path, root)}: {target}: no such file")
                elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                    broken.append(f"{os.path.relpath(path, root)}: {target}: no such heading")
    for line in broken:
        print(line, file=sys.stderr)
    print(f"{documents} documents under {root}: {len(broken)} broken links")
    return 1 if broken or documents == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
