// MsgConversionBudget: what converting one received message into records may
// cost in memory. A message under the size cap can still declare a million
// empty entries, each of which becomes a record of a few hundred bytes; so
// every list charges what its elements take before they are made, and a
// conversion whose charges pass its budget fails with MsgOverBudget (a msgpack
// type error): the message is dropped like any other that does not convert.
//
// Every message may spend kFreeBytes; past that the budget becomes
// kBytesPerWireByte times the message's size on the wire (measured once, only
// then), which every message whose entries carry their fields stays within.
#pragma once

#include <cstddef>

#include <msgpack/object_fwd.hpp>

#include "sdk/msg/msg_convert.h"

namespace tavrin {

// The type error of a conversion over its budget.
class MsgOverBudget : public MsgBadCast {
 public:
  const char* what() const noexcept override { return "conversion over budget"; }
};

class MsgConversionBudget {
 public:
  static constexpr size_t kFreeBytes = size_t{1} << 20;
  static constexpr size_t kBytesPerWireByte = 32;

  // The budget of the conversions of `message` on this thread while it
  // lives. A conversion inside another one shares the outer budget.
  explicit MsgConversionBudget(const msgpack::object& message);
  ~MsgConversionBudget();
  MsgConversionBudget(const MsgConversionBudget&) = delete;
  MsgConversionBudget& operator=(const MsgConversionBudget&) = delete;

  // Charges the budget active on this thread, if any; throws MsgOverBudget
  // when it is spent.
  static void Charge(size_t bytes) {
    MsgConversionBudget* budget = active_;
    if (budget == nullptr) return;
    budget->spent_ += bytes;
    if (budget->spent_ > budget->limit_) budget->OverLimit();
  }

  // A lower bound of an object's size on the wire: one byte per item plus
  // the bytes of its strings.
  static size_t WireBytesAtLeast(const msgpack::object& object);

 private:
  void OverLimit();

  static thread_local MsgConversionBudget* active_;

  const msgpack::object& message_;
  MsgConversionBudget* const outer_;
  size_t spent_ = 0;
  size_t limit_ = kFreeBytes;
  bool measured_ = false;
};

}  // namespace tavrin
