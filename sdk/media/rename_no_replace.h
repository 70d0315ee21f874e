// Renaming a finished recording to its final name without ever replacing
// a file already under that name (another recording, a clock set back, two
// writers sharing a folder).
#pragma once

#include <string>

namespace tavrin {

// Renames `from` to `to` unless `to` exists; false with errno set
// otherwise (EEXIST when the name is taken). Where the file system cannot
// rename without replacing (renameat2's RENAME_NOREPLACE is EINVAL there),
// a hard link to the new name and the removal of the old one do the same;
// where it has no hard links either, the name is looked up first and the
// file renamed if it is free, which leaves only the instant between the
// two open.
bool RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace tavrin
