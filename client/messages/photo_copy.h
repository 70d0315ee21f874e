// The picture viewer's copy of a shown picture into the picture folder,
// named after the device and the message's local time:
// <cid>_YYYY_MM_DD_hh_mm_ss_<n>.jpg, n = 1..3. The name is built from the
// picture folder, the cid and the time the viewer was given, never parsed
// back out of the message folder's path.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// picpath/<name> or "" when the cid is refused or the time has no local form.
std::string PhotoCopyPath(const std::string& picpath, const std::string& cid, int64_t timeStamp,
                          int index);

// Copies picture `index` (0..2) of the message to PhotoCopyPath, replacing an
// older copy. Returns the written path, or "" when nothing was written.
std::string SavePhotoCopy(const std::string& picpath, const std::string& cid, int64_t timeStamp,
                          int index);

}  // namespace tavrin
