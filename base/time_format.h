// The two text forms of a recording time: the compact fourteen-digit form
// that names AVI files and the readable form the export window shows.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// What FormatTime returns for a time it cannot express: the same shape as a
// real result, so file names built from it stay well-formed, with all digits 0.
inline constexpr char kUnknownTimeCompact[] = "00000000000000";
inline constexpr char kUnknownTimeReadable[] = "0000-00-00 00:00:00";

// Local calendar time of `time` (microseconds since 1970, the sub-second part
// dropped), as "YYYY-MM-DD hh:mm:ss" when `readable`, else "YYYYMMDDhhmmss".
// A time whose local year falls outside 0..9999, or that the local-time
// conversion rejects, gives kUnknownTimeReadable / kUnknownTimeCompact.
// A negative int64 passed in becomes a huge unsigned value and falls back too.
std::string FormatTime(uint64_t time, bool readable);

}  // namespace tavrin
