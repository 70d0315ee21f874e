// Cutting texts to the record images' fixed sizes on UTF-8 boundaries.
#include "client/db/record_text.h"

#include <cstring>

namespace tavrin {

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte left out: while it continues a sequence, the
  // sequence it belongs to is left out whole. A valid sequence has at most
  // three continuation bytes; a longer run is not UTF-8 and is cut anywhere.
  size_t end = maxBytes;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = maxBytes;
  return text.substr(0, end);
}

void CopyRecordText(char* dst, size_t size, std::string_view text) {
  if (size == 0) return;
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  const std::string_view cut = CutUtf8(text, size - 1);
  std::memcpy(dst, cut.data(), cut.size());
  std::memset(dst + cut.size(), 0, size - cut.size());
}

}  // namespace tavrin
