// Saves an SDK snapshot (top-down rows of blue, green, red, alpha bytes) as
// a PNG, upright. The picture is encoded in memory, written beside its final
// name ("<name>.part") with every write, the flush to the disk and the close
// checked, and only then renamed into place: a reader never sees half a
// picture, and a picture cut short (a full disk) is never reported saved.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "sdk/include/snapshot.h"

namespace tavrin {

// False (and nothing written) when the record's size does not match its
// dimensions, a dimension is not positive or over 16384, or the write fails;
// then *error (when given) is the errno of the failed step, 0 for a refused
// record.
bool SaveSnapShotPng(const SnapShot& shot, const std::string& path, int* error = nullptr);

// Removes the "<picture>.part" files a save cut short by a crash left in
// `folder`, for the pictures `isOurPicture` names as this program's own: a
// ".part" of any other name (another program's unfinished download) stays.
// The number removed. Only while no save into it runs.
int RemoveLeftoverPngParts(const std::string& folder, const std::function<bool(std::string_view)>& isOurPicture);

}  // namespace tavrin
