// The text form of a signalling message for the log ("send obj:",
// "recv obj:"). Secrets in sign-in messages (the password hash, the plain
// password of the second login form and the session) are replaced by the
// redaction mark; long texts are cut.
#pragma once

#include <cstddef>
#include <string>

#include <msgpack/object_fwd.hpp>

namespace tavrin {

// Longest text written for one object; the rest is replaced by "...".
inline constexpr size_t kMaxObjectTextBytes = 4096;

std::string SignalObjectText(const msgpack::object& object);

}  // namespace tavrin
