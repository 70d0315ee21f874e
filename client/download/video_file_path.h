// Names of downloaded files: the video folder, then "<start>-<end>.avi" in
// local time (FinalAviName). Two cameras' downloads of equal spans share a
// name, so the later replaces the earlier.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// `dir` followed by the final name; a '/' is put between when missing.
std::string MakeVideoFilePath(const std::string& dir, const std::string& cid, int64_t start,
                              int64_t end);
// The first existing file named for (start, end + k), k from `firstDelta`
// to `lastDelta`; "" when none. The conversion names a file after the times
// it received, which may end a little before the recorded end.
std::string FindDownloadedFile(const std::string& dir, int64_t start, int64_t end, int firstDelta,
                               int lastDelta);

}  // namespace tavrin
