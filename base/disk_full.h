// Whether a write's errno means the disk (or the user's share of it, or the
// process's file-size limit) has no room left: what a user can act on by
// freeing space, as opposed to a broken or missing folder.
#pragma once

#include <cerrno>

namespace tavrin {

inline bool IsDiskFullError(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace tavrin
