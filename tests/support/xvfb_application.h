// Test support: the X server and the application on it, made once for a
// test program (a GoogleTest environment): an Xvfb of the program's own,
// and a QApplication on it through xcb, since Qt takes its platform from
// the environment when the application is made. Without Xvfb, up() is
// false and the tests skip.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <string>

#include "tests/support/xvfb_server.h"

namespace tavrin::testing {

class XvfbApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!xvfb_.Start("1280x1024x24")) return;
    setenv("DISPLAY", xvfb_.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "tavrin_x_test";
    static char* argv[] = {name, nullptr};
    // Qt's own dialogs, made of widgets on this display: a desktop's
    // platform theme would hand them to another program's window, which
    // the test cannot find or type into.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }
  static const std::string& display() { return xvfb_.name(); }
  static bool up() { return app_ != nullptr; }

 private:
  static inline XvfbServer xvfb_;
  static inline QApplication* app_ = nullptr;
};

}  // namespace tavrin::testing
