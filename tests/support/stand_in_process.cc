// Running a stand-in peer as a child process.
#include "tests/support/stand_in_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace tavrin::testing {

StandInProcess::~StandInProcess() { Stop(); }

bool StandInProcess::StartScript(const std::string& script, const std::vector<std::string>& args,
                                 std::string* error) {
  // Nothing is launched without the source root, because the script path is built from it.
  const char* root = std::getenv("TAVRIN_SOURCE_DIR");
  if (root == nullptr) {
    *error = "TAVRIN_SOURCE_DIR is not set";
    return false;
  }
  const std::string path = std::string(root) + "/peers/" + script;
  std::vector<std::string> argv = {"python3", path};
  argv.insert(argv.end(), args.begin(), args.end());
  // Goes after the caller's arguments, so it is always the last argument.
  argv.push_back("--control-stdin");
  return Launch("/usr/bin/python3", std::move(argv), script, error);
}

bool StandInProcess::StartProgram(const std::string& program, const std::vector<std::string>& args,
                                  std::string* error) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return Launch(program, std::move(argv), program, error);
}

bool StandInProcess::Launch(const std::string& executable, std::vector<std::string> argv,
                            const std::string& name, std::string* error) {
  std::vector<char*> cargv;
  // The pointers point into `argv`, which this call owns for as long as fork and execv need them.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  signal(SIGPIPE, SIG_IGN);  // a stand-in that died must fail a command, not the test
  // A restart reads a fresh READY line.
  buffered_.clear();
  fields_.clear();
  int in[2];
  int out[2];
  // O_CLOEXEC keeps the executed program from holding stray pipe ends. The dup2 copies onto 0 and
  // 1 do not carry the flag, so those stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  pid_ = fork();
  if (pid_ < 0) {
    *error = "fork failed";
    return false;
  }
  // In the child, the pipes become stdin and stdout and stderr is discarded. If execv fails,
  // _exit(127) ends the child, which then shows up below as no READY line with an exit status.
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    execv(executable.c_str(), cargv.data());
    _exit(127);
  }
  // The parent closes the child's ends, so a read sees end of file once the child exits and a
  // write fails once the child stops reading.
  close(in[0]);
  close(out[1]);
  toServer_ = in[1];
  fromServer_ = out[0];
  const auto started = std::chrono::steady_clock::now();
  const std::string ready = ReadLine(readyTimeoutMs_);
  // rfind at position 0 only tests for the prefix.
  if (ready.rfind("READY ", 0) != 0) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    int status = 0;
    const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
    *error = "no READY line from " + name + " after " + std::to_string(waited.count()) + " ms" +
             (ended ? ", it ended with status " + std::to_string(status) : std::string(", it still runs")) +
             ", got: " + ready;
    // The child has already been reaped, so Stop must not wait for it again.
    if (ended) pid_ = -1;
    Stop();
    return false;
  }
  // For READY relay=a,b ports=1,2 this stores relay as a,b and ports as 1,2. Words without = are
  // skipped, and a repeated key keeps its last value.
  std::istringstream words(ready.substr(6));
  std::string word;
  while (words >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) fields_[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return true;
}

std::string StandInProcess::Field(const std::string& key) const {
  const auto it = fields_.find(key);
  return it == fields_.end() ? std::string() : it->second;
}

std::string StandInProcess::Command(const std::string& line, int timeoutMs) {
  // A failed send returns "" at once instead of waiting out the timeout.
  if (!Send(line)) return {};
  return ReadLine(timeoutMs);
}

bool StandInProcess::Send(const std::string& line) {
  if (toServer_ < 0) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(toServer_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool StandInProcess::Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

int StandInProcess::WaitForExit(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid_ > 0) {
    int status = 0;
    // Once reaped, pid_ is cleared so that Signal and Stop leave the old pid alone.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string StandInProcess::ReadLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Lines already buffered are returned first. One read can bring several lines, and the rest
    // wait for later calls.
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
    // A poll timeout or interruption loops back, and the deadline check above then ends the wait.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(fromServer_, buf, sizeof(buf));
    if (n <= 0) return {};
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

void StandInProcess::CloseInput() {
  if (toServer_ >= 0) close(toServer_);
  toServer_ = -1;
}

void StandInProcess::Stop() {
  CloseInput();  // end of stdin stops the server
  if (pid_ > 0) {
    int status = 0;
    bool reaped = false;
    // The grace time is 100 tries at 50 ms, about 5 s, before SIGKILL and a blocking wait.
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
