// Starts a stand-in peer (a Python program in peers/) for a test and scripts
// it through its control commands on stdin. Every stand-in prints one line
// "READY key=value ..." when it listens; its fields are kept for the test.
// The stand-in ends with this object, or with the test process at the latest
// (its stdin closes).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tavrin::testing {

class StandInProcess {
 public:
  StandInProcess() = default;
  virtual ~StandInProcess();
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  // Runs /usr/bin/python3 on peers/<script> under $TAVRIN_SOURCE_DIR with
  // `args` and "--control-stdin", and waits for its READY line. False with
  // `*error` on failure.
  bool StartScript(const std::string& script, const std::vector<std::string>& args, std::string* error);
  // How long a start waits for the READY line (a server loading a large data
  // file takes longer); 60 s unless set: an interpreter starting on a busy
  // two-core machine can take many seconds, and the wait ends with the line.
  void SetReadyTimeoutMs(int ms) { readyTimeoutMs_ = ms; }

  // Runs a program of the build (a test helper speaking the same READY line
  // and control commands on stdin) with `args`.
  bool StartProgram(const std::string& program, const std::vector<std::string>& args, std::string* error);

  // A field of the READY line ("" when absent).
  std::string Field(const std::string& key) const;

  // Sends one control command and returns its answer line ("OK ...",
  // "ERR ..."), or "" when none came within `timeoutMs`.
  std::string Command(const std::string& line, int timeoutMs = 15000);
  // Sends one line and waits for no answer; false when it could not.
  bool Send(const std::string& line);
  // Sends `signal` to it; false when it does not run.
  bool Signal(int signal);
  // Waits up to `timeoutMs` for it to end by itself: its wait status, or -1
  // when it still runs (or never ran).
  int WaitForExit(int timeoutMs);

  // Closes its stdin, which asks it to end, and does not wait.
  void CloseInput();
  // Closes its stdin and waits for it to end (killed after a grace time).
  void Stop();

 private:
  bool Launch(const std::string& executable, std::vector<std::string> argv, const std::string& name,
              std::string* error);
  std::string ReadLine(int timeoutMs);

  pid_t pid_ = -1;
  int toServer_ = -1;
  int fromServer_ = -1;
  std::string buffered_;
  std::map<std::string, std::string> fields_;
  int readyTimeoutMs_ = 60000;
};

}  // namespace tavrin::testing
