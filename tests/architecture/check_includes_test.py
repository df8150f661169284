#!/usr/bin/python3
"""The include checker on small planted trees: it passes a clean one and names
each kind of bad include."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

CMAKE = """
# kv_b links kv_a publicly, kv_c privately; the executable links kv_b.
add_library(kv_a STATIC a/a.cpp)
add_library(kv_b STATIC
  b/b.cpp  # a comment
)
target_link_libraries(kv_b PUBLIC kv_a)
add_library(kv_c STATIC c/c.cpp)
target_link_libraries(kv_c PRIVATE kv_a)
add_library(kv_d STATIC d/d.cpp)
target_link_libraries(kv_d PUBLIC kv_c)
add_library(kv_platform STATIC platform/p.cpp)
target_link_libraries(kv_platform PRIVATE OpenSSL::Crypto)
add_executable(tool main.cpp)
target_link_libraries(tool PRIVATE kv_b)
"""

CLEAN = {
    "a/a.h": "#pragma once\n#include <vector>\n",
    "a/a.cpp": '#include "a/a.h"\n',
    "b/b.h": '#pragma once\n#include "a/a.h"\n',
    "b/b.cpp": '#include "b/b.h"\n#include "a/a.h"\n',
    "c/c.cpp": '#include "a/a.h"\n',
    "d/d.cpp": '#include "c/c.cpp"\n',
    "platform/p.cpp": "#include <openssl/evp.h>\n#include <unistd.h>\n",
    "main.cpp": '#include "b/b.h"\n#include "a/a.h"\n',  # kv_a through kv_b's PUBLIC link
}


def check(files, cmake=CMAKE):
    with tempfile.TemporaryDirectory() as src:
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write(cmake)
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w") as f:
                f.write(text)
        return check_includes.check(src)[0]


class CheckIncludes(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(check(CLEAN), [])

    def test_each_bad_include_is_named(self):
        cases = [
            ("a/a.cpp", '#include "b/b.h"\n',
             'a/a.cpp: includes "b/b.h" of kv_b, which kv_a does not link'),
            # A PRIVATE link gives kv_c the headers of kv_a, not kv_c's users.
            ("d/d.cpp", '#include "a/a.h"\n',
             'd/d.cpp: includes "a/a.h" of kv_a, which kv_d does not link'),
            ("main.cpp", '#include "c/c.cpp"\n',
             'main.cpp: includes "c/c.cpp" of kv_c, which tool does not link'),
            ("b/b.cpp", '#include "b/missing.h"\n',
             'b/b.cpp: includes "b/missing.h", which is no file of the tree'),
            ("b/b.cpp", "#include <openssl/evp.h>\n",
             "b/b.cpp: includes <openssl/evp.h>, which only platform/ may"),
            ("a/a.cpp", "#include <sys/stat.h>\n",
             "a/a.cpp: includes <sys/stat.h>, which only platform/ may"),
            ("b/b.cpp", '#include "e/e.h"\n',
             'b/b.cpp: includes "e/e.h", but no library is built from e/'),
        ]
        for path, text, expected in cases:
            with self.subTest(expected):
                files = dict(CLEAN)
                files["e/e.h"] = "#pragma once\n"
                files[path] += text
                self.assertEqual(check(files), [expected])

    def test_header_cycle(self):
        files = dict(CLEAN)
        files["a/x.h"] = '#pragma once\n#include "a/y.h"\n'
        files["a/y.h"] = '#pragma once\n#include "a/x.h"\n'
        self.assertEqual(check(files), ["include cycle: a/x.h -> a/y.h -> a/x.h"])

    def test_link_cycle(self):
        cmake = CMAKE + "target_link_libraries(kv_a PUBLIC kv_b)\n"
        problems = check(CLEAN, cmake)
        self.assertTrue(any("the link lines form a cycle" in p for p in problems), problems)

    def test_folder_without_a_library_is_not_checked(self):
        files = dict(CLEAN)
        files["later/later.h"] = '#pragma once\n#include "b/b.h"\n'
        self.assertEqual(check(files), [])

    def test_command_line_header_in_one_audit_file(self):
        cmake = CMAKE + "add_library(kv_audit STATIC audit/cli.cpp audit/x.cpp)\n"
        files = dict(CLEAN)
        files["audit/cli.cpp"] = "#include <CLI/CLI.hpp>\n"
        files["audit/x.cpp"] = ""
        self.assertEqual(check(files, cmake), [])
        files["audit/x.cpp"] = "#include <CLI/CLI.hpp>\n"
        self.assertEqual(check(files, cmake), [
            "the command-line library is included by more than one file: audit/cli.cpp, "
            "audit/x.cpp"])


if __name__ == "__main__":
    unittest.main()
