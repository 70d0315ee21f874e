#!/usr/bin/python3
"""Cases for check_includes.py: small trees with one include each."""
import os
import tempfile
import unittest

import check_includes


def tree(files):
    root = tempfile.mkdtemp(prefix="layering_")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


HEADERS = {
    "base/log.h": "",
    "engine/rtp.h": "",
    "sdk/api/entry.h": "",
    "sorv/include/sorv.h": "",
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
    ("base/clock.cc", '#include "engine/rtp.h"\n', True),
    ("engine/channel.cc", '#include "sdk/api/entry.h"\n', True),
    ("sdk/media/agent.cc", '#include "ui/window.h"\n', True),
    ("sdk/media/agent.cc", '#include "engine/rtp.h"\n#include "base/log.h"\n', False),
    ("sorv/src/writer.cc", '#include "base/log.h"\n', True),
    ("sorv/src/writer.cc", '#include "sorv.h"\n', False),
    ("ui/control.cc", '#include "client/db/db.h"\n', True),
    ("client/db/store.cc", '#include "sdk/api/entry.h"\n#include "ui/window.h"\n#include "sorv.h"\n', False),
    ("client/db/store.cc", '#include "engine/rtp.h"\n', True),
    ("sdk/net/tools.cc", "#include <QString>\n", True),
    ("engine/render.cc", "#include <QtGui/QImage>\n", True),
    ("client/db/store.cc", "#include <QString>\n", False),
    ("sdk/api/entry_test.cc", '#include "tests/support/client_support.h"\n', True),
    ("sdk/api/entry_test.cc", '#include "tests/support/chained_support.h"\n', True),
    ("sdk/api/entry_test.cc", '#include "tests/support/qt_support.h"\n', True),
    ("sdk/api/entry_test.cc", '#include "tests/support/plain_support.h"\n', False),
    ("client/db/db_test.cc", '#include "tests/support/client_support.h"\n', False),
    ("tests/client_e2e/e2e_test.cc", '#include "client/main_window/dialog.h"\n', False),
    ("engine/channel.cc", '#include <vector>\n#include "missing/elsewhere.h"\n', False),
]


class CheckIncludesTest(unittest.TestCase):
    def test_each_include_is_judged_by_its_layers(self):
        for path, text, refused in CASES:
            with self.subTest(path=path, text=text):
                files = dict(HEADERS)
                files[path] = text
                found = check_includes.violations(tree(files))
                self.assertEqual(bool(found), refused, found)

    def test_the_report_names_the_file_and_line(self):
        files = dict(HEADERS)
        files["base/clock.cc"] = '#include <vector>\n\n#include "client/db/db.h"\n'
        found = check_includes.violations(tree(files))
        self.assertEqual(found, ['base/clock.cc:3: "client/db/db.h" runs from base/ up to client/'])


if __name__ == "__main__":
    unittest.main()
