// The client's working directory, which holds opt.ini, Client.db, logs and
// snapshots: $TAVRIN_HOME, else $XDG_DATA_HOME/tavrin, else
// ~/.local/share/tavrin. The program changes into it at start so relative
// paths ("opt.ini") land there.
#pragma once

#include <string>

namespace tavrin {

// The folder named by the environment, as an absolute path; empty when
// neither TAVRIN_HOME, XDG_DATA_HOME nor HOME gives one.
std::string ResolveWorkingDirectory();

// Creates dir (owner-only, parents as needed) when missing and changes into
// it. A folder that belongs to another user, or a shared one (sticky and
// writable by others, like /tmp), is refused; one of ours that group or
// others may write to has that right removed, with a log line. On failure
// error says why.
bool EnterWorkingDirectory(const std::string& dir, std::string* error);

}  // namespace tavrin
