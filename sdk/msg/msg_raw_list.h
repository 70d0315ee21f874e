// A raw list: a long array of a large received value that the stream
// unpacker left as its checked bytes instead of building it (see
// MsgBuildObject's rawListsOver), so that a list of 100,000 entries never
// becomes a tree of objects at once. It stands in the object as a BIN
// object over the array's bytes, header included; received values never
// hold BIN otherwise, since the unpacker refuses the lead bytes of bin.
// Its bytes live in the unpacker's buffer: a raw list is valid only while
// the object it came with is being handled.
#pragma once

#include <cstddef>
#include <cstdint>

#include <msgpack/object.hpp>

#include "sdk/msg/msg_convert.h"
#include "sdk/msg/msg_object_builder.h"

namespace tavrin {

inline bool IsMsgRawList(const msgpack::object& object) { return object.type == msgpack::type::BIN; }

// Builds the elements of a raw list one at a time, each in a zone reused
// for the next, so only one element's objects exist at once.
class MsgRawListReader {
 public:
  explicit MsgRawListReader(const msgpack::object& rawList);
  uint32_t size() const { return size_; }
  // The next element, valid until the next call; null after the last.
  // Throws MsgBadCast when the bytes do not hold the elements (never for
  // a list the unpacker made).
  const msgpack::object* Next();

 private:
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  uint32_t size_ = 0;
  uint32_t read_ = 0;
  MsgObjectArena arena_;
  msgpack::object_handle element_;
};

// Calls each(element) for the elements of a list, built or raw, in order;
// throws MsgBadCast when `list` is neither.
template <class Each>
void ForEachMsgListElement(const msgpack::object& list, Each&& each);

// Elements of a list, built or raw; throws MsgBadCast when it is neither.
uint32_t MsgListSize(const msgpack::object& list);

// What MsgConversionBudget::WireBytesAtLeast gives for the list the raw
// list stands for: one byte per item plus the bytes of its strings.
size_t MsgRawListWireBytesAtLeast(const msgpack::object& rawList);

template <class Each>
void ForEachMsgListElement(const msgpack::object& list, Each&& each) {
  if (list.type == msgpack::type::ARRAY) {
    for (uint32_t i = 0; i < list.via.array.size; ++i) each(list.via.array.ptr[i]);
    return;
  }
  if (!IsMsgRawList(list)) ThrowBadCast();
  MsgRawListReader reader(list);
  while (const msgpack::object* element = reader.Next()) each(*element);
}

}  // namespace tavrin
