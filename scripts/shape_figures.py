#!/usr/bin/env python3
"""Prints a few figures of the code's shape, to compare before and after a change.

    scripts/shape_figures.py [--build build/release]

Figures:
  - bare chat-type literals above the link: numbers where a wire chat type is
    meant (compared with or switched on a chat type, returned by a function
    that names one, passed as one to the chat request builders, or put under
    the ChatType key);
  - bare return-code literals above the link: numbers compared with a value
    read from the return-code key, and numbers put under that key (the success
    code of acknowledgements and the like);
  - the largest file in src/calls with its line count;
  - lock scopes (lock_guard, unique_lock, scoped_lock) and compare_exchange
    sites in the call object (its face, src/calls/YXCall*.cpp and
    include/YXCall.h, and its session, src/calls/CallSession*);
  - symbols the built library exports (nm -DC --defined-only), and of them
    the members of nested Impl classes and the private member functions of
    the public classes of include/ (as the install check counts them, from
    the headers' syntax tree: private_exports.py);
  - the lines of the public headers a host reads most (YXChat.h, YXClient.h,
    YXFTSession.h).

"Above the link" is src/ outside src/link, src/proto, src/platform and src/rtc
(the wire's own layers and the layers below them). The literal counts are a
pattern count, not a parse: they find the forms this code base writes.
"""

import argparse
import pathlib
import re
import sys

import private_exports

ROOT = pathlib.Path(__file__).resolve().parent.parent
BELOW_THE_LINK = {"link", "proto", "platform", "rtc"}

NUMBER = r"-?\d+"
CHAT_HOLDER = r"(?:\b[\w.>-]*[cC]hatType\b)"
CHAT_COMPARE = re.compile(rf"{CHAT_HOLDER}\s*(?:==|!=)\s*{NUMBER}\b|\b{NUMBER}\s*(?:==|!=)\s*{CHAT_HOLDER}")
CHAT_SWITCH = re.compile(rf"switch\s*\(\s*{CHAT_HOLDER}\s*\)\s*\{{")
CHAT_FUNCTION = re.compile(r"\b\w*[cC]hatType\w*\s*\([^;{)]*\)\s*\{")
CHAT_BUILDER = re.compile(r"\bnew(?:Chat|Media)Request\(")
CHAT_KEY = re.compile(r"(?:kQZChatType|\"ChatType\")\s*(?:\]\s*=|,)\s*(?:yx::)?(?:Value\()?\s*(?:std::int\d+_t\s*\{)?\s*(\d+)")
RETURN_LITERAL = re.compile(r"\breturn\s+(\d+)\s*;")
CASE_LITERAL = re.compile(r"\bcase\s+(\d+)\s*:")

RC_KEY_USE = re.compile(r"kQZReturnCode\s*(?:\]\s*=|,)\s*([^;}]*(?:\}[^;}]*)?)")
RC_ASSIGNED = re.compile(r"([\w.]+)\s*(?<![=!<>])=(?!=)[^;]*kQZReturnCode")
RC_DIRECT = re.compile(rf"kQZReturnCode\)(?:\.value_or\(\d+\))?\s*(?:==|!=)\s*{NUMBER}\b")
RC_PARAM = re.compile(r"\b(\w+)\(([^()]*?)\bstd::int\d+_t\s+(rc)\b")
RC_DEFAULT = re.compile(r"std::int\d+_t\s+rc\s*=\s*(\d+)")


def sources_above_the_link():
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        area = path.relative_to(ROOT / "src").parts[0]
        if area in BELOW_THE_LINK:
            continue
        yield path


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def block_after(text, open_brace):
    """The text of the brace block whose '{' is at open_brace (without its braces)."""
    depth = 0
    for i in range(open_brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[open_brace + 1:i]
    return text[open_brace + 1:]


def call_arguments(text, open_paren):
    """The top-level arguments of the call whose '(' is at open_paren."""
    depth, args, current = 0, [], []
    for ch in text[open_paren:]:
        if ch in "([{":
            depth += 1
            if depth == 1:
                continue
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                args.append("".join(current).strip())
                return args
        if ch == "," and depth == 1:
            args.append("".join(current).strip())
            current = []
        else:
            current.append(ch)
    return args


def chat_type_literals(text):
    found = []
    found += [m.group(0) for m in CHAT_COMPARE.finditer(text)]
    for m in CHAT_SWITCH.finditer(text):
        body = block_after(text, m.end() - 1)
        found += [f"case {c}" for c in case_labels_of(body)]
    for m in CHAT_FUNCTION.finditer(text):
        body = block_after(text, m.end() - 1)
        if "switch" in body or "return" in body:
            found += [f"return {r}" for r in RETURN_LITERAL.findall(body)]
    for m in CHAT_BUILDER.finditer(text):
        if re.search(r"std::shared_ptr<YXRequest>\s*(?:\w+::)*$", text[:m.start()]):
            continue  # the definition, not a call
        args = call_arguments(text, m.end() - 1)
        # The media layer's form takes the chat object first.
        position = 3 if args and args[0].startswith("*") else 2
        if len(args) > position and re.fullmatch(r"\d+", args[position]):
            found.append(f"request type {args[position]}")
    found += [f"key {m.group(1)}" for m in CHAT_KEY.finditer(text)]
    return found


def case_labels_of(switch_body):
    """Case labels of a switch body, not those of a switch nested in it."""
    labels, depth, i = [], 0, 0
    nested = re.compile(r"switch\s*\([^)]*\)\s*\{")
    while i < len(switch_body):
        m = nested.search(switch_body, i)
        end = m.start() if m else len(switch_body)
        labels += CASE_LITERAL.findall(switch_body[i:end])
        if not m:
            break
        inner = block_after(switch_body, m.end() - 1)
        i = m.end() + len(inner) + 1
    return labels


def return_code_literals(text):
    found = []
    for m in RC_KEY_USE.finditer(text):
        value = m.group(1)
        found += [f"put {n}" for n in re.findall(r"(?<![\w.])(\d+)(?![\w.])", value)
                  if not value.lstrip().startswith("static_cast")]
    found += [m.group(0) for m in RC_DIRECT.finditer(text)]
    names = {m.group(1) for m in RC_ASSIGNED.finditer(text)}
    for m in RC_PARAM.finditer(text):
        # A function taking a return code: rc is one inside it, and a caller's
        # literal in that place is one too.
        names.add(m.group(3))
        position = m.group(2).count(",")
        for call in re.finditer(rf"(?<![\w:]){re.escape(m.group(1))}\(", text):
            args = call_arguments(text, call.end() - 1)
            if len(args) > position and re.fullmatch(r"\d+", args[position]):
                found.append(f"{m.group(1)}(..., {args[position]})")
    names.discard("")
    for name in names:
        holder = rf"\*?{re.escape(name)}"
        compare = re.compile(rf"(?<![\w.]){holder}\s*(?:==|!=)\s*{NUMBER}\b")
        found += [m.group(0) for m in compare.finditer(text)]
        for m in re.finditer(rf"switch\s*\(\s*{holder}\s*\)\s*\{{", text):
            found += [f"case {c}" for c in case_labels_of(block_after(text, m.end() - 1))]
    found += [f"default {n}" for n in RC_DEFAULT.findall(text)]
    return found


def literal_figures(verbose):
    chat, rc = [], []
    for path in sources_above_the_link():
        text = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
        rel = path.relative_to(ROOT)
        chat += [(rel, hit) for hit in chat_type_literals(text)]
        rc += [(rel, hit) for hit in return_code_literals(text)]
    if verbose:
        for label, hits in (("chat type", chat), ("return code", rc)):
            for rel, hit in hits:
                print(f"  {label}: {rel}: {hit}")
    return len(chat), len(rc)


def largest_calls_file():
    best = (0, None)
    for path in sorted((ROOT / "src" / "calls").rglob("*")):
        if path.suffix in (".cpp", ".h"):
            lines = path.read_text(encoding="utf-8", errors="replace").count("\n")
            best = max(best, (lines, path.relative_to(ROOT)))
    return best


def call_locks():
    calls = ROOT / "src" / "calls"
    files = (sorted(calls.glob("YXCall*.cpp")) + sorted(calls.glob("CallSession*"))
             + [ROOT / "include" / "YXCall.h"])
    locks = cas = 0
    for path in files:
        text = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
        locks += len(re.findall(r"\b(?:std::)?(?:lock_guard|unique_lock|scoped_lock)\b\s*(?:<[^>]*>)?\s*\w+\s*[({]", text))
        cas += len(re.findall(r"\bcompare_exchange_(?:weak|strong)\b", text))
    return locks, cas


def exported_symbols(build):
    lib = ROOT / build / "src" / "libyxsdk.so"
    if not lib.exists():
        return None
    out = private_exports.exported_symbols(lib)
    impl = [name for name in out if "::Impl::" in name]
    try:
        private = len(private_exports.private_exports(lib, ROOT / "include"))
    except private_exports.NoCompiler as e:
        private = str(e)
    return len(out), len(impl), private


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="build folder holding src/libyxsdk.so")
    parser.add_argument("-v", "--verbose", action="store_true", help="list each literal found")
    args = parser.parse_args()

    chat, rc = literal_figures(args.verbose)
    lines, largest = largest_calls_file()
    locks, cas = call_locks()
    print(f"bare chat-type literals above the link: {chat}")
    print(f"bare return-code literals above the link: {rc}")
    print(f"largest file in src/calls: {largest} ({lines} lines)")
    print(f"lock scopes in the call: {locks}")
    print(f"compare_exchange sites in the call: {cas}")
    symbols = exported_symbols(args.build)
    if symbols is None:
        print(f"exported symbols: no {args.build}/src/libyxsdk.so (build it first)")
    else:
        print(f"exported symbols: {symbols[0]}")
        print(f"exported nested Impl members: {symbols[1]}")
        print(f"exported private member functions: {symbols[2]}")
    for header in ("YXChat.h", "YXClient.h", "YXFTSession.h"):
        lines = (ROOT / "include" / header).read_text(encoding="utf-8").count("\n")
        print(f"lines of include/{header}: {lines}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
