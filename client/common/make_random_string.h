// MakeRandomString: a 33-character alphanumeric token.
#pragma once

#include <string>

namespace tavrin {

// 33 characters drawn uniformly from the digits, 'A'-'Z' and 'a'-'y'; every
// call gives a fresh string (system CSPRNG).
std::string MakeRandomString();

}  // namespace tavrin
