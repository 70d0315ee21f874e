// GetOsName: system name and word size from uname(2).
#include "client/main_window/os_name.h"

#include <sys/utsname.h>

#include "client/common/client_log.h"

namespace tavrin {

std::string OsNameFromUname(const utsname& info) {
  // sysname and release are NUL-terminated arrays. An all-zero struct gives just "Linux", and an
  // empty release adds nothing.
  std::string name = info.sysname;
  if (name.empty()) name = "Linux";
  std::string release = info.release;
  if (!release.empty()) name += " " + release;
  return name;
}

int WordSizeFromMachine(const std::string& machine) {
  // Any machine name containing "64" counts as 64-bit. s390x lacks it, so it is named apart, and
  // "i686" or "" gives 32.
  return machine.find("64") != std::string::npos || machine == "s390x" ? 64 : 32;
}

std::string GetOsName() {
  utsname info{};
  std::string name = "Linux";
  // Kept if uname fails: this build's own pointer width.
  int bits = sizeof(void*) * 8;
  if (::uname(&info) == 0) {
    name = OsNameFromUname(info);
    bits = WordSizeFromMachine(info.machine);
  }
  std::string text = name + "_" + std::to_string(bits);
  ClientLog(ClientLogSeverity::kInfo, __FILE__, "SysVersion: " + text);
  return text;
}

}  // namespace tavrin
