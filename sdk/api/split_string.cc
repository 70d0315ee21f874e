/*
 * Walks the text with find and cuts a piece at each delimiter, so a trailing delimiter ends the
 * loop without adding an empty piece.
 */
#include "sdk/api/split_string.h"

namespace tavrin {

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace tavrin
