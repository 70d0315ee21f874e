// ConfigFile: the key=value settings file ("opt.ini"). Each user of a setting
// makes a short-lived ConfigFile, loads it, changes keys and saves it again.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tavrin {

class ConfigFile {
 public:
  explicit ConfigFile(const std::string& path);

  // Replaces the entries with the file's lines; false (and no entries) when
  // the file cannot be opened. The first occurrence of a key wins.
  bool Load();
  // Writes every entry as key=value CR LF in key order, through a temporary
  // file of its own and a rename, readable by its owner only. Saves from
  // several threads run one after another. False when the new content did
  // not replace the file; error() then says why. A file that already holds
  // exactly that content, readable by its owner only, is left as it is: a
  // sign-in saves the same settings again, and each write waits for the
  // disk.
  bool Save();
  // Why the last Save failed ("cannot write: No space left on device"), ""
  // after one that succeeded.
  const std::string& error() const { return error_; }

  bool GetString(const std::string& key, std::string* value) const;
  bool GetInt(const std::string& key, int* value) const;
  bool SetString(const std::string& key, const std::string& value);
  bool SetInt(const std::string& key, int value);
  // Drops the entry; false when there was none.
  bool Erase(const std::string& key);

  // A key holds no line feed, backslash or "="; a value no line feed or
  // backslash (so folders are stored with forward slashes).
  static bool IsValidKey(const std::string& key);
  static bool IsValidValue(const std::string& value);

  const std::string& path() const { return path_; }
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  // The file holds exactly `text` and is closed to others.
  bool HoldsAlready(const std::string& text) const;

  std::string path_;
  std::map<std::string, std::string> entries_;
  std::string error_;
  // The file's bytes as the last Load read them or the last Save wrote them.
  std::optional<std::string> onDisk_;
};

namespace config_file_testing {
// Called by Save after the temporary file is complete and before the rename;
// lets a test stop the process at that point. Empty to remove.
void SetBeforeRenameHook(std::function<void(const std::string& tempPath)> hook);
}  // namespace config_file_testing

}  // namespace tavrin
