// Text fields of the database record images: fixed, zero-terminated character
// arrays. Whatever is copied in is cut to the array size less one, never in
// the middle of a UTF-8 sequence, so a cut text is still valid UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin {

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 sequence (a sequence cut short by the limit is dropped whole).
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

// Copies `text` (cut by CutUtf8 to size - 1 bytes, up to its first zero byte)
// into `dst` and fills the rest of the array with zeros.
void CopyRecordText(char* dst, size_t size, std::string_view text);

template <size_t N>
void CopyRecordText(char (&dst)[N], std::string_view text) {
  CopyRecordText(dst, N, text);
}

// The text held in a record field (up to its first zero byte, never past the
// array's end).
template <size_t N>
std::string_view RecordText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field, n);
}

}  // namespace tavrin
