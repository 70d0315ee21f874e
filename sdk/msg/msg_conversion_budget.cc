// The cost bound of one message's conversion; see msg_conversion_budget.h.
#include "sdk/msg/msg_conversion_budget.h"

#include <msgpack/object.hpp>

#include <algorithm>
#include <vector>

#include "sdk/msg/msg_raw_list.h"

namespace tavrin {

// Each thread has its own pointer to its outermost live budget.
thread_local MsgConversionBudget* MsgConversionBudget::active_ = nullptr;

MsgConversionBudget::MsgConversionBudget(const msgpack::object& message)
    : message_(message), outer_(active_) {
  // Only the outermost budget registers itself, and only it clears the pointer, so nested budgets
  // leave it untouched.
  if (outer_ == nullptr) active_ = this;
}

MsgConversionBudget::~MsgConversionBudget() {
  if (outer_ == nullptr) active_ = nullptr;
}

// The first overrun measures the message lazily and sets the limit to the larger of kFreeBytes and
// wire * kBytesPerWireByte; spending within that limit continues. Any later call, or an overrun of
// the measured limit, throws.
void MsgConversionBudget::OverLimit() {
  if (!measured_) {
    measured_ = true;
    const size_t wire = WireBytesAtLeast(message_);
    limit_ = std::max(kFreeBytes, wire * kBytesPerWireByte);
    if (spent_ <= limit_) return;
  }
  throw MsgOverBudget();
}

// Walks with an explicit stack instead of recursion. Each object counts one byte, and a string
// also counts its payload, which gives a lower bound on the encoded size.
size_t MsgConversionBudget::WireBytesAtLeast(const msgpack::object& object) {
  size_t bytes = 0;
  std::vector<const msgpack::object*> pending{&object};
  while (!pending.empty()) {
    const msgpack::object* o = pending.back();
    pending.pop_back();
    ++bytes;
    switch (o->type) {
      case msgpack::type::STR:
        bytes += o->via.str.size;
        break;
      case msgpack::type::BIN:  // a raw list: counted as the list it stands for
        // The raw list's own bound replaces this object's byte already counted; the max with 1
        // keeps the subtraction from wrapping when the bound is 0.
        bytes += std::max<size_t>(MsgRawListWireBytesAtLeast(*o), 1) - 1;
        break;
      case msgpack::type::ARRAY:
        for (uint32_t i = 0; i < o->via.array.size; ++i) pending.push_back(&o->via.array.ptr[i]);
        break;
      case msgpack::type::MAP:
        for (uint32_t i = 0; i < o->via.map.size; ++i) {
          pending.push_back(&o->via.map.ptr[i].key);
          pending.push_back(&o->via.map.ptr[i].val);
        }
        break;
      // Other scalars count only their one byte.
      default:
        break;
    }
  }
  return bytes;
}

}  // namespace tavrin
