#!/usr/bin/env python3
"""Fails when a source file includes a header from a module above its own.

The order is the layer line of docs/design.md:

    Dependencies run one way: `app → extraction → llm, intake → service → sys, text`.

Each "→" separates layers, from the top down; modules named together in one layer are peers
and may not include each other. Every folder of src/ must be named in the line.

Usage: check_layers.py REPO          check the tree
       check_layers.py --self-test   prove that an upward include is caught
"""
import pathlib
import re
import sys
import tempfile

LINE = re.compile(r"Dependencies run one way: `([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.MULTILINE)


def layers_from(design):
    found = LINE.search(design.read_text(encoding="utf-8"))
    if not found:
        raise SystemExit(f"{design}: no line 'Dependencies run one way: `...`'")
    rank = {}
    for depth, layer in enumerate(found.group(1).split("→")):
        for module in layer.split(","):
            rank[module.strip()] = depth
    return rank


def violations(repo):
    repo = pathlib.Path(repo)
    rank = layers_from(repo / "docs" / "design.md")
    problems = []
    for folder in sorted(p for p in (repo / "src").iterdir() if p.is_dir()):
        if folder.name not in rank:
            problems.append(f"src/{folder.name}: module missing from the layer line")
            continue
        for source in sorted(folder.rglob("*")):
            if source.suffix not in (".h", ".cc", ".cpp", ".hpp"):
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for target in INCLUDE.findall(text):
                if target == folder.name or target not in rank:
                    continue
                if rank[target] <= rank[folder.name]:
                    where = "a peer of" if rank[target] == rank[folder.name] else "above"
                    problems.append(
                        f"{source.relative_to(repo)}: includes {target}/, which is {where} {folder.name}")
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        (root / "docs").mkdir()
        (root / "docs" / "design.md").write_text(
            "Dependencies run one way: `top → mid, side → base`.\n", encoding="utf-8")
        for module in ("top", "mid", "side", "base"):
            (root / "src" / module).mkdir(parents=True)
        (root / "src/top/a.cc").write_text('#include "mid/b.h"\n#include "base/c.h"\n')
        (root / "src/mid/b.h").write_text('#include "base/c.h"\n#include <vector>\n')
        (root / "src/base/c.h").write_text("#pragma once\n")
        assert violations(root) == [], violations(root)

        (root / "src/base/c.h").write_text('#pragma once\n#include "top/a.h"\n')
        (root / "src/side/d.cc").write_text('  #  include "mid/b.h"\n')
        (root / "src/extra").mkdir()
        found = violations(root)
        expected = [
            "src/base/c.h: includes top/, which is above base",
            "src/extra: module missing from the layer line",
            "src/side/d.cc: includes mid/, which is a peer of side",
        ]
        assert sorted(found) == expected, found
    print("self-test passed: upward and sideways includes are caught")


def main():
    if sys.argv[1:] == ["--self-test"]:
        self_test()
        return 0
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = violations(sys.argv[1])
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print("every include points down the layer order")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
