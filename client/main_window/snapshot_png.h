// Saves an SDK snapshot (top-down rows of blue, green, red, alpha bytes) as
// a PNG, upright. The file is written beside its final name and renamed into
// place, so a reader never sees half a picture.
#pragma once

#include <string>

#include "sdk/include/snapshot.h"

namespace tavrin {

// False (and nothing written) when the record's size does not match its
// dimensions, a dimension is not positive or over 16384, or the write fails.
bool SaveSnapShotPng(const SnapShot& shot, const std::string& path);

}  // namespace tavrin
