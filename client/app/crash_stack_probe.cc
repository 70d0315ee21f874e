// Proof that every thread the program starts leaves a crash report when it
// overflows its stack. Built without sanitizers (their runtimes give each
// thread an alternate stack of their own and would hide a missing one): each
// case runs in a child that installs the crash handler and overflows a
// stack; the child must die of SIGSEGV and leave a report naming the
// faulting thread. Exit status 0 when every case holds.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/thread.h"
#include "client/app/crash_handler.h"
#include "client/common/thread_base.h"

namespace tavrin {
namespace {

volatile int g_depthLimit = INT_MAX;  // never reached; keeps the recursion finite to the compiler

__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depthLimit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

class OverflowingThread : public ThreadBase {
 public:
  using ThreadBase::ThreadBase;

 protected:
  void Run() override { Recurse(0); }
};

// Each returns only if the overflow did not end the process.
void OverflowMainThread() { Recurse(0); }

void OverflowThreadBase() {
  auto thread = ThreadBase::Create<OverflowingThread>();
  thread->Resume();
  thread->Close();
}

void OverflowMessageQueueThread() {
  rtc::Thread thread("Overflowing");
  thread.Start();
  thread.Invoke([] { Recurse(0); });
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool RunCase(const char* name, void (*overflow)(), const std::string& report) {
  std::filesystem::remove(report);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // the report is what counts, not a core file
    if (!InstallCrashHandler(report)) ::_exit(3);
    overflow();
    ::_exit(4);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  const std::string text = ReadAll(report);
  bool ok = true;
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGSEGV) {
    std::fprintf(stderr, "%s: child did not die of SIGSEGV (status %d)\n", name, status);
    ok = false;
  }
  if (text.find("signal: 11 (SIGSEGV)") == std::string::npos || text.find("backtrace:") == std::string::npos) {
    std::fprintf(stderr, "%s: no crash report\n", name);
    ok = false;
  }
  const bool mainThread = overflow == &OverflowMainThread;
  const std::string pidLine = "\nthread: " + std::to_string(child) + "\n";
  if (ok && mainThread != (text.find(pidLine) != std::string::npos)) {
    std::fprintf(stderr, "%s: report names the wrong thread:\n%s\n", name, text.c_str());
    ok = false;
  }
  std::fprintf(stderr, "%s: %s\n", name, ok ? "report written" : "FAILED");
  return ok;
}

}  // namespace
}  // namespace tavrin

int main() {
  char pattern[] = "/tmp/tavrin-crash-stack-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const std::string report = tavrin::CrashReportPath(pattern, "tavrin");
  bool ok = tavrin::RunCase("main thread", &tavrin::OverflowMainThread, report);
  ok = tavrin::RunCase("ThreadBase worker", &tavrin::OverflowThreadBase, report) && ok;
  ok = tavrin::RunCase("message-queue thread", &tavrin::OverflowMessageQueueThread, report) && ok;
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return ok ? 0 : 1;
}
