#!/usr/bin/env python3
"""Checks the include layering of the SDK's sources.

Folders under src/ are ordered, lowest first:

    platform, rtc, proto, config, link, dispatch, store, client, SMS,
    contacts, chat, media, calls, sdk

A file under src/<area>/ may include headers of its own folder and of the
folders below it, never of a folder above it: where lower code must reach up,
it takes a hook (a std::function or an interface) at start-up instead. Files
directly under src/ belong to sdk. An unknown folder under src/ is an error,
so a new folder must first get its place in the order here (and in DESIGN.md).
A subfolder (src/<area>/<sub>/) is its folder's private backend: only its own
files include its headers, and the rest of the tree reaches it through a header
of <area> itself.

Where a header belongs:
  - "area/Name.h" (or <area/Name.h>) and a quoted name found beside the
    including file: the folder it is in.
  - The generated wire headers "quelnet_*.pb.h": proto.
  - include/yx/* and include/YXExport.h: platform.
  - A public include/YX*.h: the folder whose src/ implements it. PUBLIC_OWNER
    below names them; a header missing from it belongs to the folder holding
    src/<area>/<Name>.cpp or <Name>+*.cpp, and a header with no implementation
    anywhere (plain vocabulary: enums, constants, value types) to the highest
    folder among the public headers it includes (platform when none).
  - Anything else (the standard library, the system, third-party libraries)
    does not take part.

Public headers (include/) are checked too: they include only the standard
library and other public headers, never a src/ header or a third-party one,
and never a public header of a folder above their own. And since the shared
library exports only what is marked YX_EXPORT (while tests link the static
folder libraries and would never notice), every class or struct defined and
every function declared at namespace scope of a public header carries it
(templates excepted: they live in the header). Namespace scope is column 0,
as the repository's .clang-format lays it out.

Rooms are named after what they hold (src/ .cpp files; a class is any name
defined as a class or struct under src/ or include/; a member definition is a
column-0 definition of `Class::member(`, its lines up to the closing brace at
column 0):
  - `Class+Theme.cpp` holds Class's members: another class's take no more
    lines there than a small helper's (HELPER_LINES), such as an observer
    that forwards to Class.
  - A plain `Class.cpp` holds mostly Class: another class's members take no
    more lines than Class's own, beyond a small helper's.
  - A class body of more than LONG_CLASS_LINES lines is not declared inside a
    .cpp: it gets a header, and its members a file of their own.
ROOM_ALLOWED lists the known exceptions, each with its reason.

    scripts/check_layering.py [--root DIR] [--verbose]

Exit status 0 when the tree keeps the layering, 1 with one line per fault.
"""

import argparse
import os
import re
import sys

ORDER = [
    "platform", "rtc", "proto", "config", "link", "dispatch", "store", "client",
    "SMS", "contacts", "chat", "media", "calls", "sdk",
]
LEVEL = {name: i for i, name in enumerate(ORDER)}

# Public headers whose implementing folder is not found by their name alone,
# or which belong to a folder although they hold no code of their own.
PUBLIC_OWNER = {
    "YXExport.h": "platform",
    "YXKeys.h": "link",
    "YXConfiguration.h": "config",
    "YXSettings.h": "config",
    "YXLogger.h": "config",
    "YXDataStore.h": "store",
    "YXHistory.h": "store",
    "YXHistoryIndex.h": "store",
    "YXNumber.h": "store",
    "YXCallHistoryData.h": "store",
    "YXCallHistoryIndex.h": "store",
}

# Lines of another class's members a file may hold beside its own class's.
HELPER_LINES = 60
# Lines of a class body a .cpp may declare.
LONG_CLASS_LINES = 300
# (file, rule) -> why the room stays as it is. Rules: "theme", "plain", "long".
ROOM_ALLOWED = {
    ("src/SMS/YXSms.cpp", "plain"):
        "the SMS face and its session (SmsSession) in one file, as the chat's were; "
        "to be split the same way",
    ("src/media/YXChatMedia.cpp", "plain"):
        "the chat media face and the start of its session (ChatMediaSession), whose "
        "other steps are in ChatMediaSession+*.cpp; to be split the same way",
    ("src/chat/YXStatus.cpp", "plain"):
        "the status face, its factory and its post (StatusPost), which only the face "
        "makes and which has no header of its own",
    ("src/proto/WireText.cpp", "long"):
        "the text writer of the wire's dump, a visitor private to that file",
    ("src/media/TransferWorker.cpp", "long"):
        "the transfer worker's Impl, whose longest step is being split into named steps",
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
CLASS_RE = re.compile(r"^(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)*(\w+)")
NOT_FUNCTION_START = re.compile(
    r"^(#|//|/\*|\*|}|namespace\b|using\b|typedef\b|template\b|inline\b|constexpr\b|enum\b"
    r"|class\b|struct\b|union\b|static_assert\b|extern\b|YX_EXPORT\b)")
DEFINED_CLASS_RE = re.compile(
    r"^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)*(?:YX_EXPORT\s+)?"
    r"(\w+)(?!\w|::)[^;]*$")
MEMBER_RE = re.compile(r"((?:~?\w+::)+)~?\w+\s*$")
CLASS_BODY_RE = re.compile(r"^(\s*)(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)*([\w:]+)[^;]*\{\s*$")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
WIRE_RE = re.compile(r"^quelnet_.*\.pb\.h$")

# The C++ standard library and the C library headers it carries.
STANDARD_HEADERS = set("""
algorithm any array atomic barrier bit bitset cassert ccomplex cctype cerrno cfenv cfloat
charconv chrono cinttypes ciso646 climits clocale cmath codecvt compare complex concepts
condition_variable coroutine csetjmp csignal cstdalign cstdarg cstdbool cstddef cstdint
cstdio cstdlib cstring ctgmath ctime cuchar cwchar cwctype deque exception execution
expected filesystem format forward_list fstream functional future initializer_list iomanip
ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource
mutex new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator
semaphore set shared_mutex source_location span spanstream sstream stack stacktrace
stdexcept stop_token streambuf string string_view strstream syncstream system_error thread
tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant
vector version
assert.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h math.h
setjmp.h signal.h stdalign.h stdarg.h stdbool.h stddef.h stdint.h stdio.h stdlib.h
string.h tgmath.h time.h uchar.h wchar.h wctype.h
""".split())


class Tree:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.src = os.path.join(self.root, "src")
        self.include = os.path.join(self.root, "include")
        self.faults = []
        self._public_level = {}

    # ---- files

    def files_under(self, folder):
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(dirpath, name)

    def rel(self, path):
        return os.path.relpath(path, self.root)

    @staticmethod
    def includes(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE_RE.match(line)
                if m:
                    yield number, m.group(1) == '"', m.group(2)

    def area_of_src_file(self, path):
        parts = os.path.relpath(path, self.src).split(os.sep)
        return parts[0] if len(parts) > 1 else "sdk"

    # ---- public headers

    def public_level(self, name):
        """Level of the public header include/<name>, or None when there is none."""
        if name in self._public_level:
            return self._public_level[name]
        path = os.path.join(self.include, name)
        if not os.path.isfile(path):
            return None
        self._public_level[name] = LEVEL["platform"]  # guards include cycles
        if name.startswith("yx/"):
            level = LEVEL["platform"]
        elif name in PUBLIC_OWNER:
            level = LEVEL[PUBLIC_OWNER[name]]
        else:
            level = self.implementing_level(name)
            if level is None:
                level = LEVEL["platform"]
                for _, _, inc in self.includes(path):
                    inner = self.public_level(inc)
                    if inner is not None:
                        level = max(level, inner)
        self._public_level[name] = level
        return level

    def implementing_level(self, name):
        stem = os.path.splitext(os.path.basename(name))[0]
        if not os.path.isdir(self.src):
            return None
        for area in sorted(os.listdir(self.src), key=lambda a: LEVEL.get(a, len(ORDER))):
            folder = os.path.join(self.src, area)
            if area not in LEVEL or not os.path.isdir(folder):
                continue
            for entry in os.listdir(folder):
                if entry == stem + ".cpp" or (entry.startswith(stem + "+") and entry.endswith(".cpp")):
                    return LEVEL[area]
        return None

    # ---- resolution

    def src_header(self, including, quoted, name):
        """Path of an included header under src/, or None."""
        if quoted:
            beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
            if os.path.isfile(beside) and beside.startswith(self.src + os.sep):
                return beside
        if "/" in name and name.split("/")[0] in LEVEL and os.path.isfile(os.path.join(self.src, name)):
            return os.path.join(self.src, name)
        return None

    def owner(self, including, quoted, name):
        """(level, what) of an included header, or None when it takes no part."""
        if quoted:
            beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
            if os.path.isfile(beside) and beside.startswith(self.src + os.sep):
                return LEVEL.get(self.area_of_src_file(beside)), "src"
        if WIRE_RE.match(os.path.basename(name)):
            return LEVEL["proto"], "src"
        first = name.split("/")[0]
        if "/" in name and first in LEVEL and os.path.isfile(os.path.join(self.src, name)):
            return LEVEL[first], "src"
        level = self.public_level(name)
        if level is not None:
            return level, "public"
        return None

    # ---- checks

    def fault(self, path, number, text):
        self.faults.append(f"{self.rel(path)}:{number}: {text}")

    def check_src(self):
        if not os.path.isdir(self.src):
            return
        for area in sorted(os.listdir(self.src)):
            if os.path.isdir(os.path.join(self.src, area)) and area not in LEVEL:
                self.faults.append(f"src/{area}: folder has no place in the layer order "
                                   f"({', '.join(ORDER)})")
        for path in self.files_under(self.src):
            area = self.area_of_src_file(path)
            if area not in LEVEL:
                continue
            for number, quoted, name in self.includes(path):
                header = self.src_header(path, quoted, name)
                parts = os.path.relpath(header, self.src).split(os.sep) if header else []
                if len(parts) > 2:
                    sub = os.path.join(self.src, parts[0], parts[1])
                    if not path.startswith(sub + os.sep):
                        self.fault(path, number, f"{name} is private to {self.rel(sub)}")
                        continue
                found = self.owner(path, quoted, name)
                if found is None or found[0] is None:
                    continue
                if found[0] > LEVEL[area]:
                    self.fault(path, number,
                               f"{area} includes {name} of {ORDER[found[0]]}, a folder above it "
                               "(pass a hook or an interface down instead)")

    # ---- rooms

    def known_classes(self):
        names = set()
        for top in (self.src, self.include):
            if not os.path.isdir(top):
                continue
            for path in self.files_under(top):
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = DEFINED_CLASS_RE.match(line)
                        if m:
                            names.add(m.group(1))
        return names

    @staticmethod
    def member_definitions(lines, known):
        """(line number, owning class, lines) of each column-0 member definition."""
        found = []
        for i, line in enumerate(lines):
            if not line or line[0].isspace() or "(" not in line or NOT_FUNCTION_START.match(line):
                continue
            head = line.split("(")[0]
            m = MEMBER_RE.search(head)
            if "=" in head or not m:
                continue
            statement, j = line, i
            while "{" not in statement and ";" not in statement and j + 1 < len(lines):
                j += 1
                statement += lines[j]
            if ";" in statement and (statement.find("{") < 0 or statement.find(";") < statement.find("{")):
                continue
            owner = next((q for q in m.group(1).split("::") if q in known), None)
            if owner is None:
                continue
            # Up to the brace that closes the body (a one-line body ends on its line).
            end, depth, opened = i, 0, False
            while end < len(lines):
                depth += lines[end].count("{") - lines[end].count("}")
                opened = opened or "{" in lines[end]
                if opened and depth <= 0:
                    break
                end += 1
            found.append((i + 1, owner, end - i + 1))
        return found

    def room_fault(self, path, number, rule, text):
        if (self.rel(path).replace(os.sep, "/"), rule) not in ROOM_ALLOWED:
            self.fault(path, number, text)

    def check_rooms(self):
        if not os.path.isdir(self.src):
            return
        known = self.known_classes()
        for path in self.files_under(self.src):
            if not path.endswith(".cpp"):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
            name = os.path.basename(path)[:-len(".cpp")]
            stem = name.split("+")[0]
            if stem in known:
                by_class, first = {}, {}
                for number, owner, count in self.member_definitions(lines, known):
                    by_class[owner] = by_class.get(owner, 0) + count
                    first.setdefault(owner, number)
                own = by_class.get(stem, 0)
                for other, count in sorted(by_class.items()):
                    if other == stem or count <= HELPER_LINES:
                        continue
                    if "+" in name:
                        self.room_fault(path, first[other], "theme",
                                        f"{name}.cpp defines {count} lines of {other}'s members, "
                                        f"more than a helper's beside {stem}'s: a {stem}+ file "
                                        f"holds {stem}'s (move them to {other}'s files)")
                    elif count > own:
                        self.room_fault(path, first[other], "plain",
                                        f"{name}.cpp holds mostly {other} ({count} lines of its "
                                        f"members, {own} of {stem}'s): name the file after "
                                        f"what it holds")
            for i, line in enumerate(lines):
                m = CLASS_BODY_RE.match(line)
                if not m:
                    continue
                close = m.group(1) + "};"
                end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith(close)), None)
                if end is not None and end - i + 1 > LONG_CLASS_LINES:
                    self.room_fault(path, i + 1, "long",
                                    f"class {m.group(2)} has a body of {end - i + 1} lines inside "
                                    f"a .cpp (at most {LONG_CLASS_LINES}): give it a header, and "
                                    f"its members a file named after it")

    def check_public(self):
        if not os.path.isdir(self.include):
            return
        for path in self.files_under(self.include):
            own = os.path.relpath(path, self.include).replace(os.sep, "/")
            own_level = self.public_level(own)
            self.check_exports(path)
            for number, quoted, name in self.includes(path):
                if name in STANDARD_HEADERS:
                    continue
                if quoted:
                    beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
                    if os.path.isfile(beside) and beside.startswith(self.include + os.sep):
                        name = os.path.relpath(beside, self.include).replace(os.sep, "/")
                level = self.public_level(name)
                if level is None:
                    found = self.owner(path, quoted, name)
                    if found is not None and found[1] == "src":
                        self.fault(path, number, f"public header includes {name}, a src/ header")
                    else:
                        self.fault(path, number,
                                   f"public header includes {name}, which is neither the "
                                   "standard library nor one of ours")
                elif level > own_level:
                    self.fault(path, number,
                               f"public header of {ORDER[own_level]} includes {name} of "
                               f"{ORDER[level]}, a folder above it")

    def check_exports(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        previous = ""
        i = 0
        while i < len(lines):
            line = lines[i]
            number = i + 1
            i += 1
            if not line.strip():
                continue
            after_template = previous.startswith("template")
            previous = line
            if line[0].isspace():
                continue
            # Standard attributes ([[nodiscard]]) stand before YX_EXPORT.
            line = re.sub(r"^(\[\[[^\]]*\]\]\s*)+", "", line)
            if not line:
                continue
            m = CLASS_RE.match(line)
            if m:
                forward = line.rstrip().endswith(";")
                if not forward and not after_template and m.group(2) != "YX_EXPORT":
                    self.fault(path, number, f"public {m.group(1)} {m.group(2)} lacks YX_EXPORT")
                continue
            if NOT_FUNCTION_START.match(line) or "(" not in line or after_template:
                continue
            head = line.split("(")[0]
            if "=" in head or not re.search(r"[\w>&*]\s*$|operator\S*\s*$", head):
                continue
            statement = line
            while ";" not in statement and "{" not in statement and i < len(lines):
                statement += lines[i]
                i += 1
            if statement.find(";") >= 0 and (statement.find("{") < 0 or statement.find(";") < statement.find("{")):
                name = head.split()[-1] if head.split() else head
                self.fault(path, number, f"public function {name} lacks YX_EXPORT")

    def describe_public(self):
        lines = []
        for path in self.files_under(self.include):
            name = os.path.relpath(path, self.include).replace(os.sep, "/")
            lines.append(f"  {name}: {ORDER[self.public_level(name)]}")
        return lines


def main(argv):
    parser = argparse.ArgumentParser(description="Checks the include layering of src/ and include/.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="repository root (default: this script's repository)")
    parser.add_argument("--verbose", action="store_true", help="also list where each public header belongs")
    args = parser.parse_args(argv)

    tree = Tree(args.root)
    if not os.path.isdir(tree.src):
        print(f"layering: no src/ folder under {tree.root}", file=sys.stderr)
        return 2
    tree.check_src()
    tree.check_rooms()
    tree.check_public()
    if args.verbose:
        print("layering: public headers belong to")
        print("\n".join(tree.describe_public()))
    for line in tree.faults:
        print(line, file=sys.stderr)
    if tree.faults:
        print(f"layering: {len(tree.faults)} fault(s)", file=sys.stderr)
        return 1
    print("layering: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
