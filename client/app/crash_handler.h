// The fatal-signal handler: on SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT or
// SIGSYS it writes a crash report (the signal, the faulting thread and a
// backtrace) to a fixed file, replacing any earlier report, then re-raises
// the signal so the process ends as it would have.
#pragma once

#include <string>

namespace tavrin {

// "<dir>/<program name>.dmp".
std::string CrashReportPath(const std::string& dir, const std::string& programName);

// Installs the handler for the fatal signals, writing to reportPath (kept
// as given: pass an absolute path). False when the path is too long or a
// handler cannot be installed.
bool InstallCrashHandler(const std::string& reportPath);

}  // namespace tavrin
