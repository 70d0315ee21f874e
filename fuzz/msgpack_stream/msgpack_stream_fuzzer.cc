// Fuzzes the signalling receive path: stream splitting, header unpacking,
// strict conversion into records of every field type, and re-encoding.
// Checks that chunking does not change the result and that a re-encoded
// object decodes to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "sdk/msg/msg_conversion_budget.h"
#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_object_builder.h"
#include "sdk/msg/msg_packer.h"
#include "sdk/msg/msg_raw_list.h"
#include "sdk/msg/msg_stream_unpacker.h"

namespace tavrin {
namespace {

struct Entry {
  std::string name;
  int64_t time = 0;
  uint8_t level = 0;
  bool flag = false;
  float ratio = 0;
  std::vector<uint16_t> ports;
  static constexpr auto Fields() {
    return MsgFields(&Entry::name, &Entry::time, &Entry::level, &Entry::flag, &Entry::ratio,
                     &Entry::ports);
  }
};

struct AnyMsg : MsgHeader {
  int32_t ret = 0;
  std::string text;
  uint32_t mask = 0;
  int16_t small = 0;
  std::vector<Entry> entries;
  std::vector<std::string> names;
  static constexpr auto Fields() {
    return MsgFields(&AnyMsg::ret, &AnyMsg::text, &AnyMsg::mask, &AnyMsg::small, &AnyMsg::entries,
                     &AnyMsg::names);
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

// Decodes the whole input in chunks of `chunk` bytes; returns each object
// re-encoded, then the final status and error offset.
std::vector<std::string> Decode(const uint8_t* data, size_t size, size_t chunk,
                                size_t cap = MsgStreamUnpacker::kMaxValueBytes, OverCap overCap = OverCap::kFail) {
  MsgStreamUnpacker unpacker(cap, overCap);
  std::vector<std::string> out;
  msgpack::object_handle handle;
  MsgDecodeStatus status = MsgDecodeStatus::kNeedMore;
  for (size_t at = 0; at < size || at == 0; at += chunk) {
    const size_t n = at + chunk > size ? size - at : chunk;
    unpacker.Feed(reinterpret_cast<const char*>(data) + at, n);
    while ((status = unpacker.Next(handle)) == MsgDecodeStatus::kObject) {
      const msgpack::object& obj = handle.get();
      try {
        const MsgHeader header = UnpackMsgHeader(obj);
        const AnyMsg msg = UnpackMsg<AnyMsg>(obj);
        Check(msg.msgId == header.msgId && msg.caller == header.caller);
        // A converted record packs and converts back to itself.
        const std::string repacked = PackMsg(msg);
        MsgStreamUnpacker again;
        again.Feed(repacked.data(), repacked.size());
        msgpack::object_handle h2;
        if (again.Next(h2) == MsgDecodeStatus::kObject) {
          Check(PackMsg(UnpackMsg<AnyMsg>(h2.get())) == repacked);
        }
      } catch (const msgpack::type_error&) {
      }
      std::string bytes = PackMsgObject(obj);
      // Whatever was accepted re-encodes to bytes that decode the same way.
      MsgStreamUnpacker again;
      again.Feed(bytes.data(), bytes.size());
      msgpack::object_handle h2;
      Check(again.Next(h2) == MsgDecodeStatus::kObject);
      Check(PackMsgObject(h2.get()) == bytes);
      out.push_back(std::move(bytes));
    }
    if (status != MsgDecodeStatus::kNeedMore || size == 0) break;
  }
  out.push_back(std::to_string(static_cast<int>(status)) + "@" +
                std::to_string(unpacker.failed() ? unpacker.errorOffset() : 0) + " skipped " +
                std::to_string(unpacker.skippedValues()));
  return out;
}

// Packs an object with its raw lists read element by element.
void PackRead(MsgPacker& packer, const msgpack::object& obj) {
  if (IsMsgRawList(obj)) {
    MsgRawListReader list(obj);
    packer.PackArray(list.size());
    while (const msgpack::object* element = list.Next()) PackRead(packer, *element);
  } else if (obj.type == msgpack::type::ARRAY) {
    packer.PackArray(obj.via.array.size);
    for (uint32_t i = 0; i < obj.via.array.size; ++i) PackRead(packer, obj.via.array.ptr[i]);
  } else if (obj.type == msgpack::type::MAP) {
    packer.PackMap(obj.via.map.size);
    for (uint32_t i = 0; i < obj.via.map.size; ++i) {
      PackRead(packer, obj.via.map.ptr[i].key);
      PackRead(packer, obj.via.map.ptr[i].val);
    }
  } else {
    packer.PackObject(obj);
  }
}

// Leaving lists raw accepts exactly what building them accepts, and the raw
// lists read back as the built lists, counted alike by the budget.
void CheckRawLists(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  MsgObjectArena arena;
  msgpack::object_handle built;
  msgpack::object_handle raw;
  const size_t n = MsgBuildObject(bytes, size, MsgStreamUnpacker::kMaxValueBytes, arena, built);
  MsgBuildReport report;
  MsgObjectArena rawArena;
  Check(MsgBuildObject(bytes, size, MsgStreamUnpacker::kMaxValueBytes, rawArena, raw, 1, &report) == n);
  if (n == 0 || report.rawLists == 0) return;
  MsgPacker packer;
  PackRead(packer, raw.get());
  Check(packer.Take() == PackMsgObject(built.get()));
  Check(MsgConversionBudget::WireBytesAtLeast(raw.get()) == MsgConversionBudget::WireBytesAtLeast(built.get()));
}

}  // namespace
}  // namespace tavrin

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto whole = tavrin::Decode(data, size, size == 0 ? 1 : size);
  const auto split = tavrin::Decode(data, size, 7);
  tavrin::Check(whole == split);
  // Skipping values over a small cap: the same however the stream is split.
  using tavrin::OverCap;
  const auto skipWhole = tavrin::Decode(data, size, size == 0 ? 1 : size, 64, OverCap::kSkip);
  const auto skipSplit = tavrin::Decode(data, size, 7, 64, OverCap::kSkip);
  tavrin::Check(skipWhole == skipSplit);
  tavrin::CheckRawLists(data, size);
  return 0;
}
