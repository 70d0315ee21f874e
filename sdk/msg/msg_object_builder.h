// Builds the msgpack-c object of one received value in a single pass over
// its bytes, applying the same checks as the stream scan (refused lead bytes,
// nesting depth, value size cap). The stream unpacker uses it on values that
// arrived whole, so they are parsed once; anything it does not accept is
// left to the scan, which tells an incomplete value from an error.
#pragma once

#include <cstddef>

#include <msgpack/object.hpp>

namespace tavrin {

// Returns the byte size of the value at `data` and sets `out` to its object
// (strings copied into the handle's zone), or returns 0 when the bytes do
// not start with a complete, acceptable value.
size_t MsgBuildObject(const char* data, size_t size, size_t maxValueBytes,
                      msgpack::object_handle& out);

}  // namespace tavrin
