// Text replacement, number formatting and bounded printing helpers.
#include "base/string_helpers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace tavrin {

std::string ReplaceAll(std::string& s, const char* from, const char* to) {
  if (from == nullptr || *from == '\0') return s;  // an empty pattern would never advance
  const size_t fromLen = std::strlen(from);
  const std::string replacement = to ? to : "";
  size_t pos = 0;
  while ((pos = s.find(from, pos, fromLen)) != std::string::npos) {
    s.replace(pos, fromLen, replacement);
    pos += replacement.size();
  }
  return s;
}

std::string Int64ToString(int64_t value) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(value));
  return buf;
}

std::string IntToString(int value) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%d", value);
  return buf;
}

std::wstring Int64ToWString(int64_t value) {
  wchar_t buf[64];
  std::swprintf(buf, 64, L"%lld", static_cast<long long>(value));
  return buf;
}

int SPrintf260(char* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, kPrintBufferSize, format, args);
  va_end(args);
  if (n < 0) out[0] = '\0';
  return n;
}

int SWPrintf260(wchar_t* out, const wchar_t* format, ...) {
  // vswprintf fails outright on output that does not fit, so format into a
  // growing memory stream first and then cut to the buffer.
  wchar_t* text = nullptr;
  size_t size = 0;
  FILE* stream = open_wmemstream(&text, &size);
  if (stream == nullptr) {
    out[0] = L'\0';
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int n = std::vfwprintf(stream, format, args);
  va_end(args);
  std::fclose(stream);
  if (n < 0) {
    std::free(text);
    out[0] = L'\0';
    return -1;
  }
  const size_t keep = std::min<size_t>(size, kPrintBufferSize - 1);
  std::wmemcpy(out, text, keep);
  out[keep] = L'\0';
  std::free(text);
  return n;
}

}  // namespace tavrin
