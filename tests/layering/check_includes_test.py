#!/usr/bin/python3
"""Cases for check_includes.py: small trees with one include each, and a copy
of the real tree with upward includes planted in it."""
import os
import shutil
import tempfile
import unittest

import check_includes

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def violations_of(files):
    """What the checker finds in a tree of `files`, the tree removed afterwards."""
    with tempfile.TemporaryDirectory(prefix="layering_") as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return check_includes.violations(root)


HEADERS = {
    "base/log.h": "",
    "engine/rtp.h": "",
    "sdk/api/entry.h": "",
    "sdk/include/qzt_api.h": "",
    "sdk/include/records.h": "",
    "sdk/msg/lan_records.h": "",
    "sorv/include/sorv.h": "",
    "sorv/src/block.h": "",
    "ui/window.h": "",
    "client/main_window/dialog.h": "",
    "client/db/db.h": "",
    "tests/support/qt_support.h": "#include <QWidget>\n",
    "tests/support/client_support.h": '#include "client/db/db.h"\n',
    "tests/support/chained_support.h": '#include "tests/support/client_support.h"\n',
    "tests/support/plain_support.h": '#include "base/log.h"\n',
}

# (file, its text, whether the checker must refuse it)
CASES = [
    # Quoted includes between the layers.
    ("base/clock.cc", '#include "engine/rtp.h"\n', True),
    ("engine/channel.cc", '#include "sdk/api/entry.h"\n', True),
    ("sdk/media/agent.cc", '#include "ui/window.h"\n', True),
    ("sdk/media/agent.cc", '#include "engine/rtp.h"\n#include "base/log.h"\n', False),
    ("sorv/src/writer.cc", '#include "base/log.h"\n', True),
    ("sorv/src/writer.cc", '#include "sorv.h"\n', False),
    ("ui/control.cc", '#include "client/db/db.h"\n', True),
    ("client/db/store.cc", '#include "sdk/include/qzt_api.h"\n#include "ui/window.h"\n#include "sorv.h"\n', False),
    ("client/db/store.cc", '#include "engine/rtp.h"\n', True),
    ("engine/channel.cc", '#include <vector>\n#include "missing/elsewhere.h"\n', False),
    # Angle-bracket includes of the tree's own files.
    ("base/clock.cc", "#include <engine/rtp.h>\n", True),
    ("sorv/src/writer.cc", "#include <client/db/db.h>\n", True),
    ("client/db/store.cc", "#include <sdk/api/entry.h>\n", True),
    ("client/db/store.cc", "#include <sorv.h>\n#include <ui/window.h>\n", False),
    ("engine/channel.cc", "#include <log.h>\n#include <string>\n", False),
    # Qt stays in ui/ and client/.
    ("sdk/net/tools.cc", "#include <QString>\n", True),
    ("engine/render.cc", "#include <QtGui/QImage>\n", True),
    ("client/db/store.cc", "#include <QString>\n", False),
    # A public folder includes only itself.
    ("sdk/include/settings.h", '#include "sdk/api/entry.h"\n', True),
    ("sdk/include/settings.h", "#include <sdk/msg/lan_records.h>\n", True),
    ("sdk/include/settings.h", '#include "base/log.h"\n', True),
    ("sorv/include/sorv_view.h", '#include "sorv/src/block.h"\n', True),
    ("sdk/include/settings.h", '#include "records.h"\n#include "sdk/include/qzt_api.h"\n#include <map>\n', False),
    # Of the SDK, client/ uses the public headers and what is named for it;
    # its tests may drive the rest.
    ("client/main_window/dialog.cc", '#include "sdk/api/entry.h"\n', True),
    ("client/main_window/dialog.cc", '#include "sdk/msg/lan_records.h"\n', False),
    ("client/main_window/dialog_test.cc", '#include "sdk/api/entry.h"\n', False),
    # Shared test support brings in only what its includer may include.
    ("sdk/api/entry_test.cc", '#include "tests/support/client_support.h"\n', True),
    ("sdk/api/entry_test.cc", '#include "tests/support/chained_support.h"\n', True),
    ("sdk/api/entry_test.cc", '#include "tests/support/qt_support.h"\n', True),
    ("sdk/api/entry_test.cc", '#include "tests/support/plain_support.h"\n', False),
    ("client/db/db_test.cc", '#include "tests/support/client_support.h"\n', False),
    ("tests/client_e2e/e2e_test.cc", '#include "client/main_window/dialog.h"\n', False),
]

LIBRARIES = {
    "base/CMakeLists.txt": "add_library(tavrin_base STATIC clock.cc)\n",
    "engine/CMakeLists.txt": "add_library(tavrin_engine STATIC rtp.cc)\n",
    "sdk/api/CMakeLists.txt": "add_library(tavrin_api_entry STATIC entry.cc)\n",
    "sorv/CMakeLists.txt": "add_library(sorv SHARED writer.c)\n",
    "ui/CMakeLists.txt": "add_library(tavrin_ui STATIC window.cc)\n",
    "client/db/CMakeLists.txt": "add_library( tavrin_client_db STATIC db.cc)\n",
}

# (a client/ CMakeLists.txt, whether the checker must refuse it)
LINK_CASES = [
    ("target_link_libraries(tavrin_x PUBLIC tavrin_client_db tavrin_ui\n"
     "  tavrin_api_entry sorv PRIVATE tavrin_base Qt6::Widgets)\n", False),
    ("target_link_libraries(tavrin_x PUBLIC tavrin_base tavrin_ui)\n", True),
    ("target_link_libraries(tavrin_x PUBLIC tavrin_api_entry tavrin_client_db)\n", True),
    ("target_link_libraries(tavrin_x PUBLIC tavrin_client_db tavrin_engine)\n", True),
    ("# tavrin_base tavrin_ui\ntarget_link_libraries(tavrin_x PUBLIC Threads::Threads tavrin_ui)\n", False),
]


class CheckIncludesTest(unittest.TestCase):
    def test_each_include_is_judged_by_its_layers(self):
        for path, text, refused in CASES:
            with self.subTest(path=path, text=text):
                files = dict(HEADERS)
                files[path] = text
                found = violations_of(files)
                self.assertEqual(bool(found), refused, found)

    def test_the_report_names_the_file_and_line(self):
        files = dict(HEADERS)
        files["base/clock.cc"] = '#include <vector>\n\n#include "client/db/db.h"\n'
        self.assertEqual(violations_of(files),
                         ['base/clock.cc:3: "client/db/db.h" runs from base/ up to client/'])

    def test_the_client_links_its_libraries_in_layer_order(self):
        for text, refused in LINK_CASES:
            with self.subTest(text=text):
                files = dict(LIBRARIES)
                files["client/app/CMakeLists.txt"] = text
                found = violations_of(files)
                self.assertEqual(bool(found), refused, found)
        files = dict(LIBRARIES)
        files["sdk/api/CMakeLists.txt"] += "target_link_libraries(tavrin_api_entry PUBLIC tavrin_base tavrin_engine)\n"
        self.assertEqual(violations_of(files), [])

    def test_upward_includes_planted_in_a_copy_of_the_tree_are_each_found(self):
        planted = {
            "base/logging.cc": "#include <client/db/db.h>\n",
            "sdk/include/sdk_settings.h": '#include "sdk/conductor/conductor.h"\n',
            "client/main_window/local_msg_decision.cc": '#include "sdk/media/media_agent.h"\n',
            "engine/video_channel.cc": '#include "sdk/include/qzt_api.h"\n',
        }
        with tempfile.TemporaryDirectory(prefix="layering_tree_") as root:
            for dirpath, dirnames, filenames in os.walk(SOURCE_ROOT):
                dirnames[:] = [d for d in dirnames if d not in check_includes.SKIPPED_DIRS]
                for name in filenames:
                    if name.endswith(check_includes.SOURCE_SUFFIXES) or name == "CMakeLists.txt":
                        source = os.path.join(dirpath, name)
                        copy = os.path.join(root, os.path.relpath(source, SOURCE_ROOT))
                        os.makedirs(os.path.dirname(copy), exist_ok=True)
                        shutil.copyfile(source, copy)
            self.assertEqual(check_includes.violations(root), [])
            for path, line in planted.items():
                with open(os.path.join(root, path), "a", encoding="utf-8") as f:
                    f.write(line)
            found = check_includes.violations(root)
        for path in planted:
            with self.subTest(path=path):
                self.assertTrue(any(v.startswith(path + ":") for v in found), found)
        self.assertEqual(len(found), len(planted), found)


if __name__ == "__main__":
    unittest.main()
