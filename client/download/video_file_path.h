// Names of downloaded files: the video folder, then "<start>-<end>.avi" in
// local time (FinalAviName). Two cameras' downloads of equal spans share a
// name, so the later replaces the earlier.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

// `dir` followed by the final name; a '/' is put between when missing.
std::string MakeVideoFilePath(const std::string& dir, const std::string& cid, int64_t start,
                              int64_t end);
// The first existing file named for (start, end + k), k from `firstDelta`
// to `lastDelta`; "" when none. The conversion names a file after the times
// it received, which may end a little before the recorded end.
std::string FindDownloadedFile(const std::string& dir, int64_t start, int64_t end, int firstDelta,
                               int lastDelta);

// Deletes the downloaded file of each (start, end) row, found as "OpenFile"
// finds it (ends end - 2 .. end + 1); nothing else in the folder is touched.
// Returns the number of files deleted.
int DeleteDownloadedFiles(const std::string& dir, const std::vector<std::pair<int64_t, int64_t>>& ranges);
// Deletes the receiver's segment files left in `dir` ("<decimal seconds>.tmp"
// or "<decimal seconds>_<decimal number>.tmp"; not its sub-folders, not any
// other ".tmp"). Returns the number deleted.
int DeleteReceiverTempFiles(const std::string& dir);

}  // namespace tavrin
