#!/usr/bin/python3
"""Checks that every #include in the tree runs down the layers, never up.

    client -> ui, sdk, sorv, base     ui -> base
    sdk    -> engine, base            engine -> base
    sorv   -> nothing of ours         base -> nothing of ours

Qt appears only in ui/ and client/ (and the tests, benchmarks and demo
programs above them). Shared test support (tests/support/) may include only
what every file that uses it may include itself, so a support file never
drags a higher layer into a lower layer's tests. Programs and tests under
demo/, tests/, bench/ and fuzz/ sit above everything.

Usage: check_includes.py [ROOT]   (ROOT defaults to the source tree holding
this script). Prints each upward include and exits 1 when there is one.
"""
import os
import re
import sys

ALLOWED = {
    "base": {"base"},
    "engine": {"engine", "base"},
    "sdk": {"sdk", "engine", "base"},
    "sorv": {"sorv"},
    "ui": {"ui", "base"},
    "client": {"client", "ui", "sdk", "sorv", "base"},
}
TOP = {"demo", "tests", "bench", "fuzz"}
QT_LAYERS = {"ui", "client"} | TOP
SUPPORT = "tests/support/"
SOURCE_SUFFIXES = (".h", ".hpp", ".cc", ".cpp", ".c")
SKIPPED_DIRS = {".git", "build", "node_modules"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Q[A-Z][A-Za-z]*|Qt[A-Za-z]+/.*)$")


def layer_of(rel):
    """The layer a file belongs to, or None for files outside every layer."""
    top = rel.split("/", 1)[0]
    if rel.startswith(SUPPORT):
        return "support"
    if top in ALLOWED or top in TOP:
        return top
    return None


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS)
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def resolve(root, rel, target, by_name):
    """The tree path a quoted include names, or None for a system header."""
    candidates = [target, os.path.normpath(os.path.join(os.path.dirname(rel), target))]
    for c in candidates:
        c = c.replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, c)):
            return c
    # Bare names found through an include folder (sorv/include, sdk/include...).
    found = by_name.get(os.path.basename(target), [])
    same_layer = [f for f in found if layer_of(f) == layer_of(rel)]
    if same_layer:
        return same_layer[0]
    return found[0] if len(found) == 1 else None


def collect(root):
    files = list(source_files(root))
    by_name = {}
    for f in files:
        by_name.setdefault(os.path.basename(f), []).append(f)
    includes = {}  # file -> [(line number, included tree path or None, raw, is Qt)]
    for f in files:
        entries = []
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, target = m.groups()
                path = resolve(root, f, target, by_name) if quote == '"' else None
                entries.append((number, path, target, quote == "<" and bool(QT_HEADER.match(target))))
        includes[f] = entries
    return includes


def support_needs(includes):
    """For each support file, the layers it reaches, following support files it includes."""
    needs = {}

    def visit(f, seen):
        if f in needs:
            return needs[f]
        layers = set()
        for _, path, _, qt in includes.get(f, []):
            if qt:
                layers.add("qt")
            if path is None:
                continue
            layer = layer_of(path)
            if layer == "support" and path not in seen:
                layers |= visit(path, seen | {path})
            elif layer not in (None, "support"):
                layers.add(layer)
        needs[f] = layers
        return layers

    for f in includes:
        if layer_of(f) == "support":
            visit(f, {f})
    return needs


def may_include(layer, target_layer):
    if layer in TOP:
        return True
    return target_layer in ALLOWED.get(layer, set())


def violations(root):
    includes = collect(root)
    needs = support_needs(includes)
    found = []
    for f, entries in sorted(includes.items()):
        layer = layer_of(f)
        if layer in (None, "support"):
            continue
        for number, path, raw, qt in entries:
            where = f"{f}:{number}"
            if qt and layer not in QT_LAYERS:
                found.append(f"{where}: Qt header <{raw}> below ui/ and client/")
            if path is None:
                continue
            target = layer_of(path)
            if target is None:
                continue
            if target == "support":
                for reached in sorted(needs.get(path, set())):
                    if reached == "qt":
                        if layer not in QT_LAYERS:
                            found.append(f"{where}: \"{raw}\" brings Qt below ui/ and client/")
                    elif not may_include(layer, reached):
                        found.append(f"{where}: \"{raw}\" brings {reached}/ into {layer}/")
            elif not may_include(layer, target):
                found.append(f"{where}: \"{raw}\" runs from {layer}/ up to {target}/")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layers")
        return 1
    print("includes run down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
