// The picture viewer's copy of a shown picture into the picture folder,
// named after the device and the message's local time:
// <cid>_YYYY_MM_DD_hh_mm_ss_<n>.jpg, n = 1..3. The name is built from the
// picture folder, the cid and the time the viewer was given, never parsed
// back out of the message folder's path. The copy is written whole before it
// takes the name (as snapshots are): an older copy of that name keeps its
// bytes until the new one is complete, and a copy cut short (a full disk)
// leaves nothing under the name.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// picpath/<name> or "" when the cid is refused or the time has no local form.
std::string PhotoCopyPath(const std::string& picpath, const std::string& cid, int64_t timeStamp,
                          int index);

// Why no copy was written: the errno of the failed step (0 when the cid,
// time or index is refused), and whether it was the message's picture that
// could not be read rather than the copy that could not be written.
struct PhotoCopyFailure {
  int error = 0;
  bool reading = false;
};

// Copies picture `index` (0..2) of the message to PhotoCopyPath, replacing an
// older copy. Returns the written path, or "" when nothing was written (then
// *failure, when given, says why).
std::string SavePhotoCopy(const std::string& picpath, const std::string& cid, int64_t timeStamp,
                          int index, PhotoCopyFailure* failure = nullptr);

}  // namespace tavrin
