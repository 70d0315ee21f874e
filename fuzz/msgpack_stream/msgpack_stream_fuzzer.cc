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

#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_packer.h"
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
  return 0;
}
