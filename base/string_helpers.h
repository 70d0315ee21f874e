// Small text helpers shared by the windows, the file receiver, the SD-card
// reader and the AVI writer: in-place replacement, number-to-text conversion
// and bounded formatted printing into 260-character buffers.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// Size of the caller buffers that SPrintf260 and SWPrintf260 fill.
inline constexpr int kPrintBufferSize = 260;

// Replaces, left to right, every occurrence of `from` in `s` itself with `to`
// and returns a copy of the changed `s` (callers use both). The search resumes
// behind each inserted text, so inserted text is never searched again.
// An empty or null `from` changes nothing; a null `to` counts as empty.
std::string ReplaceAll(std::string& s, const char* from, const char* to);

// Decimal text of a number, e.g. -1 -> "-1".
std::string Int64ToString(int64_t value);
std::string IntToString(int value);
std::wstring Int64ToWString(int64_t value);

// printf into a caller buffer of kPrintBufferSize characters. Longer output is
// cut to kPrintBufferSize - 1 characters and always terminated; nothing is
// written beyond the buffer. Returns the length the full text would have had
// (so a result >= kPrintBufferSize means it was cut), or -1 on a format error.
int SPrintf260(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int SWPrintf260(wchar_t* out, const wchar_t* format, ...);

}  // namespace tavrin
