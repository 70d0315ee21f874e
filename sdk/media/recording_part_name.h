// The final name of a camera recording's part: "<start>-<seconds>.avi", the
// form the recording index reads (video_file_index.h), and how a finished
// part takes it without replacing a file already there.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// `name` in the folder `dir` ("" for the working directory).
std::string JoinPath(const std::string& dir, const std::string& name);

// "<start>-<seconds>.avi", both plain decimal numbers.
std::string RecordingPartFileName(int64_t start, int64_t seconds);

// Renames the finished part at `workingPath` to "<start + k>-<seconds>.avi"
// in `dir` (seconds counted at least 1), with the smallest k >= 0 whose name
// is free and that lies within the part's own length: k < seconds, so the
// second its name starts at is one its pictures cover. A file already there
// is never replaced (rename_no_replace.h). A name taken (a clock set back,
// two writers sharing a folder) moves the name's start k seconds later,
// logged under `logTag`: the name form has no room for a suffix the index
// could read. The path taken, or an empty string with errno set: EEXIST
// when every name within the part's length is taken.
std::string NameRecordingPart(const std::string& workingPath, const std::string& dir, int64_t start,
                              int64_t seconds, const char* logTag);

}  // namespace tavrin
