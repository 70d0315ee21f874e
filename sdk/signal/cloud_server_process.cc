// Running the stand-in cloud server as a child process.
#include "sdk/signal/cloud_server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tavrin::testing {

CloudServerProcess::~CloudServerProcess() { Stop(); }

bool CloudServerProcess::Start(std::string* error) {
  const char* root = std::getenv("TAVRIN_SOURCE_DIR");
  if (root == nullptr) {
    *error = "TAVRIN_SOURCE_DIR is not set";
    return false;
  }
  const std::string script = std::string(root) + "/peers/cloud_server.py";
  signal(SIGPIPE, SIG_IGN);  // a server that died must fail a command, not the test
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  pid_ = fork();
  if (pid_ < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    execl("/usr/bin/python3", "python3", script.c_str(), "--host", "127.0.0.1", "--port", "0",
          "--control-stdin", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  toServer_ = in[1];
  fromServer_ = out[0];
  const std::string ready = ReadLine(20000);
  const std::string prefix = "READY signal=127.0.0.1:";
  if (ready.rfind(prefix, 0) != 0) {
    *error = "no READY line, got: " + ready;
    Stop();
    return false;
  }
  port_ = static_cast<uint16_t>(std::atoi(ready.c_str() + prefix.size()));
  return port_ != 0;
}

std::string CloudServerProcess::Command(const std::string& line, int timeoutMs) {
  if (toServer_ < 0) return {};
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(toServer_, text.data() + done, text.size() - done);
    if (n <= 0) return {};
    done += static_cast<size_t>(n);
  }
  return ReadLine(timeoutMs);
}

std::string CloudServerProcess::ReadLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fromServer_ < 0) return {};
    pollfd p{fromServer_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(fromServer_, buf, sizeof(buf));
    if (n <= 0) return {};
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

void CloudServerProcess::Stop() {
  if (toServer_ >= 0) {
    close(toServer_);  // end of stdin stops the server
    toServer_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; ++i) {
      reaped = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (fromServer_ >= 0) {
    close(fromServer_);
    fromServer_ = -1;
  }
}

}  // namespace tavrin::testing
