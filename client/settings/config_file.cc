// ConfigFile: reading and writing the key=value settings file.
//
// Saves are atomic and serialised: each writes a temporary file of its own
// beside the file, under one process-wide lock, and renames it over the file
// only when it is complete on disk; so a reader sees one whole version, never
// an empty or mixed file, and a save that did not land reports false.
#include "client/settings/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "client/common/whole_file.h"

namespace tavrin {
namespace {

std::function<void(const std::string&)>& BeforeRenameHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// One save at a time in the process; with the single-instance lock on the
// data folder no other process saves there either.
std::mutex& SaveLock() {
  static std::mutex lock;
  return lock;
}

constexpr char kTempInfix[] = ".tmp";

// Temporary files that a save interrupted by a crash left behind: the file's
// name, ".tmp", and nothing or a dot and six characters. Under SaveLock no
// save of this process is writing one.
void RemoveLeftoverTemps(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path file(path);
  const std::string prefix = file.filename().string() + kTempInfix;
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    if (rest.empty() || (rest.size() == 7 && rest[0] == '.')) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace

namespace config_file_testing {
void SetBeforeRenameHook(std::function<void(const std::string&)> hook) {
  BeforeRenameHook() = std::move(hook);
}
}  // namespace config_file_testing

ConfigFile::ConfigFile(const std::string& path) : path_(path) {}

bool ConfigFile::Load() {
  entries_.clear();
  onDisk_.reset();
  std::FILE* file = std::fopen(path_.c_str(), "rb");
  if (!file) return false;
  std::string bytes;
  // Lines are read whole, whatever their length, and lose only the line end
  // actually present: CR LF, a bare LF, or nothing on a last unterminated line.
  std::string line;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    more = (c != EOF);
    bytes += line;
    if (more) bytes += '\n';
    if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    entries_.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  if (!std::ferror(file)) onDisk_ = std::move(bytes);
  std::fclose(file);
  return true;
}

bool ConfigFile::HoldsAlready(const std::string& text) const {
  if (onDisk_ != text) return false;
  // Still the file read or written, and closed to others.
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
         static_cast<size_t>(st.st_size) == text.size();
}

bool ConfigFile::Save() {
  std::string text;
  for (const auto& [key, value] : entries_) {
    text += key;
    text += '=';
    text += value;
    text += "\r\n";
  }
  std::lock_guard<std::mutex> lock(SaveLock());
  error_.clear();
  if (HoldsAlready(text)) return true;
  RemoveLeftoverTemps(path_);
  // The old file stays whole until the new one is complete on disk. The
  // temporary file is created new (never through a link) and owner-only.
  std::string temp = path_ + kTempInfix + ".XXXXXX";
  const auto fail = [this](const char* step) {
    error_ = std::string(step) + ": " + std::strerror(errno);
    return false;
  };
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a new file");
  if (::fchmod(fd, 0600) != 0) {
    fail("cannot set its rights");
    ::close(fd);
    std::remove(temp.c_str());
    return false;
  }
  const std::function<void()> beforeRename = [&temp] {
    if (BeforeRenameHook()) BeforeRenameHook()(temp);
  };
  const WholeFileResult written =
      FinishWholeFile(fd, temp, path_, [&text](int file) { return WriteAllBytes(file, text); }, beforeRename);
  if (!written.ok()) {
    errno = written.error;
    return fail(written.step == WholeFileStep::kReplace ? "cannot replace the file" : "cannot write");
  }
  onDisk_ = std::move(text);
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

bool ConfigFile::Erase(const std::string& key) { return entries_.erase(key) != 0; }

bool ConfigFile::IsValidKey(const std::string& key) {
  return key.find_first_of("\n\\=") == std::string::npos;
}

bool ConfigFile::IsValidValue(const std::string& value) {
  return value.find_first_of("\n\\") == std::string::npos;
}

}  // namespace tavrin
