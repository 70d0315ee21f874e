#!/usr/bin/python3
"""Checks that no two sources compiled together in a unity build define the
same file-local name.

A unity build compiles several sources of a target as one file, so their
anonymous namespaces and `static` definitions meet. A class, constant or
alias defined twice fails to compile, and so does a function defined twice
with the same parameters; but two helper functions of the same name with
different parameters become overloads, and a call may quietly reach the
other source's helper. This finds every function defined at file scope
inside an anonymous namespace (or `static`) of the same enclosing namespace
in more than one source of a unity file, whatever its parameters.

Usage: check_unity_names.py BUILD_DIR   Prints each clash (unity file, name,
sources) and exits 1 when there is one.
"""
import collections
import glob
import os
import re
import sys

UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
# A function: a return type, then the name and its opening parenthesis.
FUNCTION = re.compile(r"^(?:static\s+|inline\s+|constexpr\s+)*[\w:<>,*&\s]+?[\s*&](\w+)\s*\(")
NOT_NAMES = {"if", "for", "while", "switch", "return", "operator", "sizeof", "decltype"}


def file_local_names(text):
    """Functions defined at file scope inside anonymous namespaces, or
    static, each as its enclosing named namespaces and its name."""
    names = set()
    scopes = []
    for line in text.split("\n"):
        if re.match(r"^namespace\s*\{", line):
            scopes.append("")
            continue
        named = re.match(r"^namespace\s+([\w:]+)\s*\{", line)
        if named:
            scopes.append(named.group(1))
            continue
        if re.match(r"^\}\s*//\s*namespace", line):
            if scopes:
                scopes.pop()
            continue
        # Only what starts at the first column is at file scope; test bodies
        # and macro uses are not definitions of names.
        if not line[:1].strip() or line.startswith(("}", "#", "//", "TEST", "EXPECT", "ASSERT")):
            continue
        if "" not in scopes and not line.startswith("static "):
            continue
        match = FUNCTION.match(line)
        if match and match.group(1) not in NOT_NAMES and not line.startswith(("class ", "struct ", "using ")):
            names.add("::".join([scope for scope in scopes if scope] + [match.group(1)]))
    return names


def clashes(unity_text, read):
    """(name, sources) for each name more than one included source defines."""
    owners = collections.defaultdict(list)
    for source in UNITY_INCLUDE.findall(unity_text):
        for name in file_local_names(read(source)):
            owners[name].append(source)
    return sorted((name, sources) for name, sources in owners.items() if len(sources) > 1)


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = False
    unity_files = glob.glob(os.path.join(argv[1], "**", "Unity", "unity_*.cxx"), recursive=True)
    if not unity_files:
        print("no unity files under " + argv[1])
        return 1

    def read(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    for unity in sorted(unity_files):
        for name, sources in clashes(read(unity), read):
            found = True
            print("%s: %s is defined file-locally in %s" % (os.path.relpath(unity, argv[1]), name, ", ".join(sources)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
