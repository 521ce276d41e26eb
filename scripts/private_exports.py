#!/usr/bin/env python3
"""Lists the private member functions of the public classes that a library exports.

    scripts/private_exports.py LIBRARY INCLUDE_DIR

A private member function is one declared in a private section of a class of
the public headers (INCLUDE_DIR/*.h and INCLUDE_DIR/*/*.h), or any member of a
class declared in a private section. Access is not in the symbol table, so it
is taken from the headers' syntax tree (clang's), not from a pattern over their
text: the compiler names each such function's symbol, and those among the
library's exported symbols are printed, demangled, one a line. Exit status 0
(also when there are some: the caller decides), 2 without clang++.

The install check fails on any; shape_figures.py counts them.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

METHODS = ("CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl", "CXXConversionDecl")
# The dump is filtered to the SDK's own names (the standard library's would be
# hundreds of megabytes).
FILTERS = ("YX", "XY", "ARD", "ChannelManager", "yx::")


class NoCompiler(Exception):
    pass


def exported_symbols(library):
    """The demangled names of the symbols the library defines and exports."""
    out = subprocess.run(["nm", "-DC", "--defined-only", str(library)], capture_output=True,
                         text=True, check=True).stdout.splitlines()
    # "address type name": the name may hold spaces of its own.
    return [line.split(" ", 2)[-1] for line in out if line]


def _private_mangled_names(include_dir):
    if not shutil.which("clang++"):
        raise NoCompiler("no clang++ to read the headers' access specifiers")
    headers = sorted(glob.glob(os.path.join(include_dir, "*.h"))
                     + glob.glob(os.path.join(include_dir, "*", "*.h")))
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "all_headers.cpp")
        with open(source, "w", encoding="utf-8") as f:
            for header in headers:
                f.write(f"#include <{os.path.relpath(header, include_dir)}>\n")
        text = "".join(
            subprocess.run(["clang++", "-std=c++20", "-fsyntax-only", f"-I{include_dir}",
                            "-Xclang", "-ast-dump=json", "-Xclang", f"-ast-dump-filter={name}",
                            source], capture_output=True, text=True, check=True).stdout
            for name in FILTERS)

    mangled = set()

    def walk(node, private):
        kind = node.get("kind")
        if kind in METHODS:
            if private and node.get("mangledName") and not node.get("isImplicit"):
                mangled.add(node["mangledName"])
        elif kind == "CXXRecordDecl":
            section_private = node.get("tagUsed") == "class"
            for child in node.get("inner", []):
                if child.get("kind") == "AccessSpecDecl":
                    section_private = child.get("access") == "private"
                else:
                    walk(child, private or section_private)
        elif kind in ("NamespaceDecl", "LinkageSpecDecl", "ClassTemplateDecl"):
            for child in node.get("inner", []):
                walk(child, private)

    # The dump is one JSON object per matched declaration, one after another.
    decoder = json.JSONDecoder()
    i = text.find("{")
    while i != -1:
        node, i = decoder.raw_decode(text, i)
        walk(node, False)
        i = text.find("{", i)
    return mangled


def private_exports(library, include_dir):
    """The exported symbols (demangled, sorted) that are private member functions
    of the classes of the headers in include_dir. Raises NoCompiler without clang++."""
    mangled = _private_mangled_names(include_dir)
    names = subprocess.run(["c++filt"], input="\n".join(sorted(mangled)), capture_output=True,
                           text=True, check=True).stdout.splitlines()
    return sorted(set(names) & set(exported_symbols(library)))


def main(argv):
    if len(argv) != 3:
        print("usage: scripts/private_exports.py LIBRARY INCLUDE_DIR", file=sys.stderr)
        return 2
    try:
        found = private_exports(argv[1], argv[2])
    except NoCompiler as e:
        print(f"private_exports: {e}", file=sys.stderr)
        return 2
    for name in found:
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
