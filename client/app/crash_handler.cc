// The fatal-signal handler writing "<program name>.dmp". Everything it does
// after a fault is async-signal-safe: the path is prepared at install time,
// numbers are formatted by hand, and backtrace() is warmed up beforehand so
// it does not load libgcc inside the handler.
#include "client/app/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrin {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
constexpr size_t kAltStackSize = 64 * 1024;

char g_reportPath[4096];
alignas(16) char g_altStack[kAltStackSize];

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
  }
}

void WriteText(int fd, const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void WriteNumber(int fd, unsigned long long value, int base) {
  char buffer[32];
  int pos = sizeof buffer - 1;
  buffer[pos] = '\0';
  do {
    buffer[--pos] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value && pos > 0);
  WriteText(fd, buffer + pos);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  int savedErrno = errno;
  // A new file in place of whatever was there: never written through a
  // symbolic or hard link that someone left at the report's name.
  ::unlink(g_reportPath);
  int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    WriteText(fd, "crash report\nsignal: ");
    WriteNumber(fd, static_cast<unsigned>(sig), 10);
    WriteText(fd, " (");
    WriteText(fd, SignalName(sig));
    WriteText(fd, ")\nprocess: ");
    WriteNumber(fd, static_cast<unsigned long long>(::getpid()), 10);
    WriteText(fd, "\nthread: ");
    WriteNumber(fd, static_cast<unsigned long long>(::syscall(SYS_gettid)), 10);
    if (info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL)) {
      WriteText(fd, "\nfault address: 0x");
      WriteNumber(fd, reinterpret_cast<unsigned long long>(info->si_addr), 16);
    }
    WriteText(fd, "\nbacktrace:\n");
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }
  errno = savedErrno;
  // SA_RESETHAND has put the default action back: the re-raised signal ends
  // the process with the usual status (and core dump, where enabled).
  ::raise(sig);
}

}  // namespace

std::string CrashReportPath(const std::string& dir, const std::string& programName) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + programName + ".dmp";
}

bool InstallCrashHandler(const std::string& reportPath) {
  if (reportPath.empty() || reportPath.size() >= sizeof g_reportPath) return false;
  std::memcpy(g_reportPath, reportPath.c_str(), reportPath.size() + 1);

  void* warmUp[2];
  ::backtrace(warmUp, 2);

  // A stack overflow leaves no stack for the handler: give it its own.
  stack_t alt{};
  alt.ss_sp = g_altStack;
  alt.ss_size = sizeof g_altStack;
  ::sigaltstack(&alt, nullptr);

  struct sigaction action{};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  bool ok = true;
  for (int sig : kSignals) ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
  return ok;
}

}  // namespace tavrin
