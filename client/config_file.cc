// ConfigFile: reading and writing the key=value settings file.
#include "client/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tavrin {
namespace {

// A function-local static that tests set through SetBeforeRenameHook; Save calls it with the temp
// file's name.
std::function<void(const std::string&)>& BeforeRenameHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Loops over short writes and EINTR; any other write error returns false.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace config_file_testing {
void SetBeforeRenameHook(std::function<void(const std::string&)> hook) {
  BeforeRenameHook() = std::move(hook);
}
}  // namespace config_file_testing

ConfigFile::ConfigFile(const std::string& path) : path_(path) {}

// Entries are emptied before the open, so a file that cannot be opened returns false and leaves no
// stale settings.
bool ConfigFile::Load() {
  entries_.clear();
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (!file) return false;
  // Lines are read whole, whatever their length, and lose only the line end
  // actually present: CR LF, a bare LF, or nothing on a last unterminated line.
  std::string line;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    // The loop ends only after the line on which EOF was hit, so an unterminated last line is
    // still parsed.
    more = (c != EOF);
    // Example: "a=b\r\n" gives the value "b", but a final "a=b\r" with no LF keeps its CR.
    if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The line splits at the first '=', so "k=x=y" maps k to "x=y"; emplace keeps the first of
    // duplicate keys.
    entries_.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  std::fclose(file);
  return true;
}

bool ConfigFile::Save() {
  std::string text;
  for (const auto& [key, value] : entries_) {
    text += key;
    text += '=';
    text += value;
    text += "\r\n";
  }
  // The old file stays whole until the new one is complete on disk.
  const std::string temp = path_ + ".tmp";
  // O_TRUNC reuses a .tmp left by a failed save, and O_NOFOLLOW refuses a link under that name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The mode given to open applies only on creation, so fchmod also narrows a leftover temp file
  // to 0600.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // close is evaluated first, so the descriptor is released even when an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  if (ok && BeforeRenameHook()) BeforeRenameHook()(temp);
  if (!ok || std::rename(temp.c_str(), path_.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool ConfigFile::GetString(const std::string& key, std::string* value) const {
  if (!IsValidKey(key)) return false;
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  *value = it->second;
  return true;
}

bool ConfigFile::GetInt(const std::string& key, int* value) const {
  std::string text;
  if (!GetString(key, &text)) return false;
  // atoi's reading (leading number, else 0) without its overflow fault.
  long number = std::strtol(text.c_str(), nullptr, 10);
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  *value = static_cast<int>(number);
  return true;
}

bool ConfigFile::SetString(const std::string& key, const std::string& value) {
  if (!IsValidKey(key) || !IsValidValue(value)) return false;
  entries_[key] = value;
  return true;
}

bool ConfigFile::SetInt(const std::string& key, int value) {
  return SetString(key, std::to_string(value));
}

// '=' is refused because Load splits each line at its first '='.
bool ConfigFile::IsValidKey(const std::string& key) {
  return key.find_first_of("\n\\=") == std::string::npos;
}

bool ConfigFile::IsValidValue(const std::string& value) {
  return value.find_first_of("\n\\") == std::string::npos;
}

}  // namespace tavrin
