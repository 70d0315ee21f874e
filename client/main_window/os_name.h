// GetOsName: the system's name and word size for the start-up log line.
#pragma once

#include <string>

struct utsname;

namespace tavrin {

// "Linux 6.1.0-18-amd64" style: sysname and release ("Linux" when uname
// gives nothing). Every Linux is supported, so no name is refused.
std::string OsNameFromUname(const utsname& info);
// 64 for 64-bit machines (x86_64, aarch64, ppc64le, s390x, riscv64, ...),
// else 32.
int WordSizeFromMachine(const std::string& machine);

// Logs "SysVersion: <name>_<word size>" and returns that "<name>_<size>".
std::string GetOsName();

}  // namespace tavrin
