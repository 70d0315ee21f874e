// SplitString: the pieces of a text between delimiters.
#pragma once

#include <string>
#include <vector>

namespace tavrin {

// Empty pieces are kept ("a,,b" gives three), except the one after a
// trailing delimiter ("a," gives one); an empty text gives none.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

}  // namespace tavrin
