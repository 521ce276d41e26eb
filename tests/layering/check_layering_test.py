#!/usr/bin/env python3
"""Tests of scripts/check_layering.py: a small tree that keeps the layering,
each fault added to a fresh copy of it, and the repository's own tree."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(REPO, "scripts", "check_layering.py")

# A tree that keeps the layering and uses every include form the SDK uses.
GOOD_TREE = {
    "include/yx/Value.h": "#pragma once\n#include <map>\n#include <string>\n",
    "include/yx/Log.h": '#pragma once\n#include "Value.h"\n#include <YXExport.h>\n',
    "include/YXExport.h": "#pragma once\n",
    "include/YXKeys.h": "#pragma once\n#include <span>\n#include <string_view>\n",
    # What a public header may declare without the export macro, and with it.
    "include/YXExported.h": """#pragma once
#include <YXExport.h>
#include <string>
class YXContact;
class YX_EXPORT YXThing {
  public:
    void f();
};
struct YX_EXPORT Pair {
    int a;
};
template <typename T>
class [[nodiscard]] Guard {
    T t;
};
using Name = std::string;
inline constexpr char kName[] = "Name";
inline int twice(int n) { return 2 * n; }
YX_EXPORT std::string describe(const Pair& p,
                               int depth);
enum Kind : int { A = 1 };
#define YX_TWICE(x) \\
    twice(x)
""",
    "include/YXDataStore.h": "#pragma once\n#include <YXVocabulary.h>\n#include <cstdint>\n",
    # Header-only vocabulary: belongs as low as what it includes.
    "include/YXVocabulary.h": "#pragma once\n#include <yx/Value.h>\n",
    # Implemented by src/chat/YXWidget+Parts.cpp, so it belongs to chat.
    "include/YXWidget.h": ("#pragma once\n#include <YXDataStore.h>\n#include <YXExport.h>\n"
                           "class YX_EXPORT YXWidget {\n  public:\n    void f();\n};\n"),
    "src/platform/Tls.h": "#pragma once\n#include <openssl/ssl.h>\n",
    "src/platform/Tls.cpp": '#include "platform/Tls.h"\n#include "Tls.h"\n#include <yx/Log.h>\n',
    "src/proto/Wire.cpp": ('#include "proto/Wire.h"\n#include "quelnet_client_message.pb.h"\n'
                           "#include <google/protobuf/message.h>\n"),
    "src/proto/Wire.h": "#pragma once\n",
    "src/config/Settings.cpp": "#include <YXVocabulary.h>\n#include <yx/Value.h>\n",
    "src/link/Frame.h": "#pragma once\n",
    "src/link/YXKeys.cpp": "#include <YXKeys.h>\n",
    # A subfolder's headers are its own files' (and the tests').
    "src/link/tls/Session.h": "#pragma once\n#include <openssl/ssl.h>\n",
    "src/link/tls/Session.cpp": '#include "link/tls/Session.h"\n#include "Session.h"\n',
    "src/link/tls/Session+Io.cpp": "#include <link/tls/Session.h>\n",
    "src/link/Link.cpp": ('#include "link/Frame.h"\n#include "Frame.h"\n#include "platform/Tls.h"\n'
                          '#include "proto/Wire.h"\n#include <YXKeys.h>\n#include <sys/socket.h>\n'),
    "src/store/Sqlite.h": "#pragma once\n#include <sqlite3.h>\n",
    "src/store/YXDataStore.cpp": ('#include "YXDataStore.h"\n#include "store/Sqlite.h"\n'
                                  '#include "link/Frame.h"\n'),
    # A theme file of YXWidget's, with a small helper of another class beside
    # its own members, and a short class body of its own.
    "src/chat/Helper.h": "#pragma once\nclass Helper {\n  public:\n    void f();\n    void g();\n};\n",
    "src/chat/YXWidget+Parts.cpp": ('#include <YXWidget.h>\n#include "store/Sqlite.h"\n'
                                    '#include "chat/Helper.h"\n'
                                    "namespace {\nstruct Local {\n    int n = 0;\n};\n}  // namespace\n"
                                    "void YXWidget::f() {\n" + "    (void)0;\n" * 20 + "}\n"
                                    "void Helper::f() {\n" + "    (void)0;\n" * 10 + "}\n"),
    "src/sdk/Root.cpp": '#include <YXWidget.h>\n#include "chat/Nothing.h"\n#include "link/Frame.h"\n',
    "src/Anchor.cpp": '#include "store/Sqlite.h"\n',
}

# (what, file, line appended to it, expected text of the fault line)
FAULTS = [
    ("src header of a higher folder", "src/link/Link.cpp", '#include "store/Sqlite.h"',
     "src/link/Link.cpp:7: link includes store/Sqlite.h of store"),
    ("relative path into a higher folder", "src/link/Link.cpp", '#include "../store/Sqlite.h"',
     "src/link/Link.cpp:7: link includes ../store/Sqlite.h of store"),
    ("angle-bracket src header", "src/proto/Wire.cpp", "#include <link/Frame.h>",
     "src/proto/Wire.cpp:4: proto includes link/Frame.h of link"),
    ("public header of a higher folder (mapped)", "src/link/Link.cpp", "#include <YXDataStore.h>",
     "src/link/Link.cpp:7: link includes YXDataStore.h of store"),
    ("public header of a higher folder (found by its implementation)", "src/store/YXDataStore.cpp",
     '#include "YXWidget.h"', "src/store/YXDataStore.cpp:4: store includes YXWidget.h of chat"),
    ("generated wire header below proto", "src/platform/Tls.cpp",
     '#include "quelnet_common_message.pb.h"',
     "src/platform/Tls.cpp:4: platform includes quelnet_common_message.pb.h of proto"),
    ("folder without a place in the order", "src/widgets/W.cpp", "#include <vector>",
     "src/widgets: folder has no place in the layer order"),
    ("subfolder's header from outside it", "src/link/Link.cpp", '#include "link/tls/Session.h"',
     "src/link/Link.cpp:7: link/tls/Session.h is private to src/link/tls"),
    ("subfolder's header from a higher folder", "src/sdk/Root.cpp", "#include <link/tls/Session.h>",
     "src/sdk/Root.cpp:4: link/tls/Session.h is private to src/link/tls"),
    ("public header including a src header", "include/YXKeys.h", '#include "link/Frame.h"',
     "include/YXKeys.h:4: public header includes link/Frame.h, a src/ header"),
    ("public header including a third-party header", "include/yx/Value.h",
     "#include <openssl/ssl.h>",
     "include/yx/Value.h:4: public header includes openssl/ssl.h, which is neither"),
    ("public header including a higher public header", "include/YXKeys.h",
     "#include <YXDataStore.h>",
     "include/YXKeys.h:4: public header of link includes YXDataStore.h of store"),
    ("public class without the export macro", "include/YXKeys.h",
     "class [[nodiscard]] YXThing final : public Base {\n  public:\n    void f();\n};",
     "include/YXKeys.h:4: public class YXThing lacks YX_EXPORT"),
    ("public function without the export macro", "include/yx/Value.h",
     "std::optional<std::string> getString(const Dictionary& d,\n                     int n);",
     "include/yx/Value.h:4: public function getString lacks YX_EXPORT"),
    ("theme file defining another class's members", "src/chat/YXWidget+Parts.cpp",
     "void Helper::g() {\n" + "    (void)0;\n" * 60 + "}",
     "src/chat/YXWidget+Parts.cpp:31: YXWidget+Parts.cpp defines 74 lines of Helper's members"),
    ("plain class file holding mostly another class", "src/chat/YXWidget.cpp",
     '#include <YXWidget.h>\n#include "chat/Helper.h"\nvoid YXWidget::f() {}\n'
     "void Helper::g() {\n" + "    (void)0;\n" * 61 + "}",
     "src/chat/YXWidget.cpp:4: YXWidget.cpp holds mostly Helper (63 lines of its members, 1 of"),
    ("long class body inside a .cpp", "src/link/Link.cpp",
     "namespace {\nclass Big {\n" + "    int n = 0;\n" * 299 + "};\n}  // namespace",
     "src/link/Link.cpp:8: class Big has a body of 301 lines inside a .cpp"),
    ("vocabulary header rises with what it includes", "include/YXVocabulary.h",
     "#include <YXKeys.h>", "src/config/Settings.cpp:1: config includes YXVocabulary.h of link"),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8") as f:
            f.write(text)


def run(root):
    return subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True,
                          timeout=60)


class LayeringScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="layering-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_tree_that_keeps_the_layering_passes(self):
        write_tree(self.tmp, GOOD_TREE)
        result = run(self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_each_fault_fails_and_names_its_line(self):
        for number, (what, rel, line, expected) in enumerate(FAULTS):
            with self.subTest(what):
                root = os.path.join(self.tmp, str(number))
                write_tree(root, GOOD_TREE)
                write_tree(root, {rel: line + "\n"})
                result = run(root)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                faults = [l for l in result.stderr.splitlines() if not l.startswith("layering:")]
                self.assertEqual(len(faults), 1, result.stderr)
                self.assertIn(expected, faults[0])

    def test_repository_tree_passes(self):
        result = run(REPO)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
