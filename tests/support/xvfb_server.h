// Test support: an Xvfb server of the test's own on a display it picks
// itself (-displayfd), so parallel tests never collide, with an Xlib
// connection to it; stopped with the object. Header-only, for any layer's
// tests that need a real X server.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>

extern char** environ;

namespace tavrin::testing {

class XvfbServer {
 public:
  ~XvfbServer() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // False when Xvfb is missing or does not come up. Two servers started at
  // once may pick the same free display, and the later one then exits
  // without naming one: that start is tried again.
  bool Start(const char* screen) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (StartOnce(screen)) return true;
    }
    return false;
  }
  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

 private:
  bool StartOnce(const char* screen) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr};
    const int spawned = posix_spawn(&pid_, "/usr/bin/Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // Readiness, not a measurement: Xvfb writes its display once it listens.
    while (spawned == 0 && poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    if (!number.empty()) {
      name_ = ":" + number;
      display_ = XOpenDisplay(name_.c_str());
      if (display_ != nullptr) return true;
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }

  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace tavrin::testing
