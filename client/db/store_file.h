// Client.db as a file: made for its owner alone, and moved out of the way
// when its content cannot be used, so nothing in it is lost.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// Creates an empty `path` readable and writable by its owner only when it is
// missing (SQLite gives its journals the same rights); an existing regular
// file of ours that others may read is narrowed to the owner. Failures are
// left to the open that follows.
void CreateOwnerOnly(const std::string& path);

// True when the file can be opened for writing, as SQLite's default file
// system layer sees it.
bool StoreFileWritable(const std::string& path);

// Why the file, or its folder (where SQLite makes the file's journal),
// cannot be written, in the system's words ("Permission denied", "its folder:
// Read-only file system"); "" when both can.
std::string WhyNotWritable(const std::string& path);

// Why a file SQLite opened for reading only cannot be written: "the file can
// only be read" and WhyNotWritable's reason when it has one.
std::string ReadOnlyReason(const std::string& path);

// Renames `path` to "<path>.broken-<YYYYMMDD-hhmmss>" (local time of `now`,
// seconds since 1970; "-2", "-3"... added when that name is taken), and its
// "-journal", "-wal" and "-shm" files beside it to the new name plus the same
// ending. Returns the new name, or "" with `error` set when the file itself
// could not be moved.
std::string KeepBrokenFileAside(const std::string& path, int64_t now, std::string* error);

}  // namespace tavrin
