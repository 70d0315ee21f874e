// UrlEncode: the feedback service's form of a query value. Every byte of the
// UTF-8 text, letters and digits included, is written as "%" and two
// lower-case hex digits, so the server decodes nothing it did not expect.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

std::string UrlEncode(std::string_view utf8);

}  // namespace tavrin
