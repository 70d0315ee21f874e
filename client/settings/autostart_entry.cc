// Quoting follows the desktop entry format: an Exec argument with a reserved
// character is put in double quotes, inside which '"', '`', '$' and '\' take
// a backslash; then the whole value is written as a string value, whose own
// escapes turn each '\' into "\\"; a literal '%' is "%%" (field codes).
#include "client/settings/autostart_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "client/common/client_log.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Only a non-null value that starts with '/' counts, so an unset or relative XDG_CONFIG_HOME falls
// back to HOME.
bool IsAbsoluteDir(const char* value) { return value && value[0] == '/'; }

// The string-value escapes of the format.
std::string EscapeStringValue(std::string_view text) {
  // Each backslash is doubled, and newline, tab and carriage return become two-character escapes;
  // every other byte is copied as is.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string QuoteExecArgument(std::string_view arg) {
  // An empty argument is quoted so it stays one argument. The four backslash-escaped characters
  // are all in kReserved, so any escaped argument is always quoted. '%' is doubled even when
  // unquoted, e.g. /opt/100%/tavrin becomes /opt/100%%/tavrin.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  bool needsQuotes = arg.empty();
  for (char c : arg) {
    if (kReserved.find(c) != std::string_view::npos) needsQuotes = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  if (needsQuotes) quoted = '"' + quoted + '"';
  return quoted;
}

// Loops because write may take fewer bytes than asked. On an error it returns false and leaves the
// partial file to the caller.
bool WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// For example, HOME=/home/u with no usable XDG_CONFIG_HOME gives
// /home/u/.config/autostart/Tavrin.desktop.
std::string AutostartEntryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (IsAbsoluteDir(config)) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!IsAbsoluteDir(home)) return "";
    base = std::string(home) + "/.config";
  }
  return base + "/autostart/" + kAutostartFileName;
}

std::string DesktopEntryText(const AutostartEntry& entry) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + EscapeStringValue(entry.name) + "\n";
  // Exec is quoted first and string-escaped second, so one backslash in the path ends up as four,
  // e.g. /opt/a\b is written as "/opt/a\\\\b".
  text += "Exec=" + EscapeStringValue(QuoteExecArgument(entry.programPath)) + "\n";
  text += "Path=" + EscapeStringValue(entry.workingDirectory) + "\n";
  text += "Terminal=false\n";
  return text;
}

bool EnableAutostart(const std::string& path, const AutostartEntry& entry) {
  if (path.empty()) return false;
  std::error_code ec;
  // The error is ignored here; if the folder cannot be made, the open below fails and is logged.
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ClientLog(ClientLogSeverity::kError, __FILE__, "autostart: cannot write " + temp);
    return false;
  }
  // fsync runs before the rename so the renamed file holds the full text. On any failure the
  // temporary file is unlinked and an existing entry at path is left as it was.
  const bool written = WriteWhole(fd, DesktopEntryText(entry)) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    ClientLog(ClientLogSeverity::kError, __FILE__, "autostart: cannot write " + path);
    return false;
  }
  return true;
}

bool DisableAutostart(const std::string& path) {
  if (path.empty()) return false;
  // A missing file counts as success, so disabling twice returns true both times.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  ClientLog(ClientLogSeverity::kError, __FILE__, "autostart: cannot remove " + path);
  return false;
}

std::string CurrentProgramPath() {
  std::error_code ec;
  // Returns empty when /proc/self/exe cannot be read.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

}  // namespace tavrin
