// Test support: an Xvfb server of the test's own on a display it picks
// itself (-displayfd), so parallel tests never collide; stopped with the
// object, and with the test even when it aborts. Header-only and free of
// Xlib (whose macros None, Bool and Status clash with Qt's and gtest's
// names): a test that needs a connection opens one on name().
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tavrin::testing {

class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // `screen` as Xvfb takes it ("1280x1024x24"). False when Xvfb is missing
  // or does not come up. Two servers started at once may pick the same free
  // display, and the later one then exits without naming one: that start is
  // tried again.
  bool Start(const char* screen) {
    if (::access(kProgram, X_OK) != 0) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (StartOnce(screen)) return true;
    }
    return false;
  }
  // ":N" once started.
  const std::string& name() const { return name_; }

 private:
  bool StartOnce(const char* screen) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      // Ends with the test even when it aborts, and keeps off the test's
      // output (a runner waits for every holder of that pipe).
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execl(kProgram, kProgram, "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) return ::close(fds[0]), false;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Readiness, not a measurement: Xvfb writes its display once it listens.
    while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      Stop();
      return false;
    }
    name_ = ":" + number;
    return true;
  }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  static constexpr char kProgram[] = "/usr/bin/Xvfb";
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace tavrin::testing
