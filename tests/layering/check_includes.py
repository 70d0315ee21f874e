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

A public include folder (sdk/include/, sorv/include/) is its library's
boundary: its headers include only each other and system headers. Of the
SDK, client/ uses only what CLIENT_SDK names: the public headers and the few
headers beneath them the program truly needs; the client's own tests may use
the rest of the SDK to drive it. Angle-bracket includes that name a file of
the tree are judged like quoted ones.

The client's libraries are linked in layer order: in each of client/'s
target_link_libraries lists a library of ours comes before every library of
a lower layer (a static link line resolves left to right), and none is of a
layer client/ may not use.

Usage: check_includes.py [ROOT]   (ROOT defaults to the source tree holding
this script). Prints each include or link against these rules and exits 1
when there is one.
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

# Public include folders: what a library shows, and all it may include.
PUBLIC_FOLDERS = ("sdk/include/", "sorv/include/")
# What client/ may include of the SDK beyond its public folder, and why.
CLIENT_SDK = {
    "sdk/msg/lan_records.h": "the LAN records inside OnLocalMessage's bytes",
    "sdk/msg/msg_stream_unpacker.h": "the checked parser those bytes go through",
    "sdk/media/avi_writer.h": "the AVI file written from downloaded and card recordings",
    "sdk/media/avi_file_writer.h": "the AVI writer's file interface",
    "sdk/codec/annexb.h": "the H.264 start-code scanner the downloads are cut with",
}
# A library's place on a link line: it comes before every higher number.
LINK_RANK = {"client": 0, "ui": 1, "sdk": 2, "sorv": 2, "engine": 3, "base": 4}
TEST_FILE = re.compile(r"(_test\.cc|_test_support\.(h|cc)|_fixture\.(h|cc))$")
ADD_LIBRARY = re.compile(r"add_library\(\s*([A-Za-z0-9_]+)")
LINK_LIBRARIES = re.compile(r"target_link_libraries\(([^)]*)\)", re.S)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}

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


def resolve_angle(root, target, by_name):
    """The tree path an angle-bracket include names, or None for a system header."""
    if os.path.isfile(os.path.join(root, target)):
        return target
    # Bare names found through a public include folder (<sorv.h>).
    found = [f for f in by_name.get(os.path.basename(target), []) if f.startswith(PUBLIC_FOLDERS)]
    return found[0] if len(found) == 1 and found[0].endswith("/" + target) else None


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
                if quote == '"':
                    path = resolve(root, f, target, by_name)
                else:
                    path = resolve_angle(root, target, by_name)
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
            elif public_folder(f) and public_folder(f) != public_folder(path):
                found.append(f"{where}: public header includes \"{raw}\" from behind its folder")
            elif layer == "client" and target == "sdk" and not client_may_use(f, path):
                found.append(f"{where}: \"{raw}\" is not among what client/ may use of the SDK")
    found += link_order_violations(root)
    return found


def public_folder(path):
    return next((folder for folder in PUBLIC_FOLDERS if path.startswith(folder)), None)


def client_may_use(f, path):
    return path.startswith("sdk/include/") or path in CLIENT_SDK or bool(TEST_FILE.search(f))


def cmake_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS)
        if "CMakeLists.txt" in filenames:
            yield os.path.relpath(os.path.join(dirpath, "CMakeLists.txt"), root).replace(os.sep, "/")


def link_order_violations(root):
    """Each of client/'s link lists: our libraries in layer order, none of a layer it may not use."""
    texts = {}
    for f in cmake_files(root):
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            texts[f] = re.sub(r"#[^\n]*", "", text.read())
    library_layer = {}
    for f, text in texts.items():
        for name in ADD_LIBRARY.findall(text):
            library_layer[name] = layer_of(f)
    found = []
    for f, text in sorted(texts.items()):
        if layer_of(f) != "client":
            continue
        for m in LINK_LIBRARIES.finditer(text):
            words = m.group(1).split()
            number = text.count("\n", 0, m.start()) + 1
            owner, previous = words[0], None
            for word in words[1:]:
                layer = library_layer.get(word)
                if word in LINK_KEYWORDS or layer not in LINK_RANK:
                    continue
                if not may_include("client", layer):
                    found.append(f"{f}:{number}: {owner} links {word} of {layer}/")
                elif previous and LINK_RANK[layer] < LINK_RANK[previous[1]]:
                    found.append(f"{f}:{number}: {owner} links {word} ({layer}/) after {previous[0]} ({previous[1]}/)")
                if previous is None or LINK_RANK[layer] >= LINK_RANK[previous[1]]:
                    previous = (word, layer)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) or link(s) against the layers")
        return 1
    print("includes and links run down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
