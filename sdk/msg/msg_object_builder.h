// Builds the msgpack-c object of one received value in a single pass over
// its bytes, applying the same checks as the stream scan (refused lead bytes,
// nesting depth, value size cap). The stream unpacker uses it on values that
// arrived whole, so they are parsed once; anything it does not accept is
// left to the scan, which tells an incomplete value from an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <msgpack/object.hpp>
#include <msgpack/zone.hpp>

namespace tavrin {

// Zones for built objects, reused from one value to the next. A zone given
// back once its object is done is cleared, keeping one chunk as large as the
// largest value built so far (up to kMaxKeptBytes), so a connection that
// receives messages of similar sizes allocates nothing per message, and
// never returns memory to the system and faults it in again.
class MsgObjectArena {
 public:
  static constexpr size_t kMaxKeptBytes = 8 << 20;

  // A cleared zone, the one given back last when there is one.
  std::unique_ptr<msgpack::zone> Take();
  // Takes back a zone from Take() whose objects are no longer used.
  void Give(std::unique_ptr<msgpack::zone> zone);
  // Bytes the last value built needed from its zone.
  void NoteUsed(size_t bytes) { used_ = bytes; }

 private:
  std::unique_ptr<msgpack::zone> spare_;
  size_t spareChunk_ = 0;  // the single chunk spare_ keeps when cleared
  size_t used_ = 0;
};

// What building one value found beyond its size.
struct MsgBuildReport {
  size_t rawLists = 0;    // arrays left raw
  bool overCost = false;  // refused: its objects would pass msg_wire::kMaxObjectBytes
};

// Returns the byte size of the value at `data` and sets `out` to its object
// (strings copied into the handle's zone), or returns 0 when the bytes do
// not start with a complete, acceptable value. A value whose objects would
// cost more than msg_wire::kMaxObjectBytes is refused before they are
// allocated (reported as overCost, whether or not its bytes are complete).
size_t MsgBuildObject(const char* data, size_t size, size_t maxValueBytes,
                      msgpack::object_handle& out);
// The same, building in a zone of `arena`; the handle owns it afterwards, and
// the caller may give it back with MsgObjectArena::Give once done with it.
// Arrays of more than `rawListsOver` elements below the top level are
// checked but not built: each becomes a raw list (msg_raw_list.h) pointing
// at its bytes in `data`, valid as long as they are, and costing nothing;
// `report`, when given, says how many and whether the cost refused it.
size_t MsgBuildObject(const char* data, size_t size, size_t maxValueBytes, MsgObjectArena& arena,
                      msgpack::object_handle& out, uint32_t rawListsOver = UINT32_MAX,
                      MsgBuildReport* report = nullptr);

}  // namespace tavrin
