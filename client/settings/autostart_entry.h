// The start-with-the-session entry: an XDG autostart desktop file,
// $XDG_CONFIG_HOME/autostart/Tavrin.desktop (~/.config when the variable is
// unset or not absolute). It is written whole through a temporary file and a
// rename, so a session never reads half an entry.
#pragma once

#include <string>

namespace tavrin {

inline constexpr char kAutostartFileName[] = "Tavrin.desktop";

struct AutostartEntry {
  std::string name;              // "Name"
  std::string programPath;       // absolute; "Exec", quoted as the format asks
  std::string workingDirectory;  // "Path"
};

// The entry's path from the environment; empty when neither XDG_CONFIG_HOME
// nor HOME gives an absolute folder.
std::string AutostartEntryPath();

// The desktop file's text.
std::string DesktopEntryText(const AutostartEntry& entry);

// Writes the entry at `path`, making its folder when missing. False when the
// file cannot be written.
bool EnableAutostart(const std::string& path, const AutostartEntry& entry);
// Removes the entry; true when it is gone (or was never there).
bool DisableAutostart(const std::string& path);

// This program's absolute path (from /proc/self/exe); empty when unknown.
std::string CurrentProgramPath();

}  // namespace tavrin
