// Everything the codec must refuse, in one table: stream parse errors, depth
// errors and conversion type errors, each reported as its own kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "sdk/msg/msg_codec_fixtures.h"
#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_stream_unpacker.h"
#include "sdk/msg/msg_test_records.h"

namespace tavrin {
namespace {

using testing::FromHex;
using testing::OneField;

// Which failure a row expects: a stream status from Next(), or Next() returning an object whose
// conversion throws.
enum class Outcome { kParseError, kDepthError, kBadCast };

// One table row: errorOffset is checked only for the two stream outcomes, and convert is called
// only for kBadCast.
struct Rejection {
  std::string name;
  std::string bytes;
  Outcome outcome;
  uint64_t errorOffset = 0;  // for stream errors
  std::function<void(const msgpack::object&)> convert = nullptr;
};

// Row converter that unpacks the decoded object as OneField<T> and discards the result; only
// whether it throws matters.
template <class T>
std::function<void(const msgpack::object&)> As() {
  return [](const msgpack::object& obj) { UnpackMsg<OneField<T>>(obj); };
}

// Concatenates n copies of hex; an n of zero or less gives an empty string.
std::string Repeat(const std::string& hex, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += hex;
  return out;
}

std::vector<Rejection> Rejections() {
  std::vector<Rejection> rows;
  // Every lead byte the wire never uses, at the top and inside an array.
  std::vector<int> forbidden = {0xc1};
  // Together with 0xc1, these ranges make the forbidden list, with one top-level row and one
  // nested row per byte.
  for (int b = 0xc4; b <= 0xc9; ++b) forbidden.push_back(b);
  for (int b = 0xd4; b <= 0xd9; ++b) forbidden.push_back(b);
  for (int b : forbidden) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", b);
    // At the top the lead is the first byte, so the offset is 0; nested, it follows 93 01 a0, so
    // the offset is 3.
    rows.push_back({std::string("lead ") + hex, FromHex(std::string(hex) + "01 41 41"),
                    Outcome::kParseError, 0});
    rows.push_back({std::string("nested lead ") + hex,
                    FromHex(std::string("93 01 a0 ") + hex + "01 41 41"), Outcome::kParseError, 3});
  }
  rows.push_back({"str8 string", FromHex("d9 03 616263"), Outcome::kParseError, 0});
  // Nesting: 33 levels, whether the innermost container is empty or not.
  rows.push_back({"33 nested arrays", FromHex(Repeat("91", 32) + "90"), Outcome::kDepthError, 32});
  // Each 81 a0 is a one-pair map with an empty key, two bytes per level: the 16 maps end at offset
  // 32 and the 16 arrays at 48, where the 33rd container opens.
  rows.push_back({"33 levels of maps and arrays", FromHex(Repeat("81a0", 16) + Repeat("91", 16) + "90"),
                  Outcome::kDepthError, 48});
  // Declared lengths beyond the 64 MiB cap, refused from the header alone.
  rows.push_back({"raw32 4 GiB", FromHex("db ffffffff"), Outcome::kParseError, 0});
  // Each header is refused at offset 0, before any body arrives; for map32 the count is of pairs,
  // and the scan reserves twice as many elements.
  rows.push_back({"raw32 cap+1", FromHex("db 04000000"), Outcome::kParseError, 0});
  rows.push_back({"array32 count", FromHex("dd ffffffff"), Outcome::kParseError, 0});
  rows.push_back({"map32 count", FromHex("df 80000000"), Outcome::kParseError, 0});
  // The huge raw follows 92 01, so the error is at offset 2.
  rows.push_back({"nested huge raw", FromHex("92 01 db 7fffffff"), Outcome::kParseError, 2});
  // Conversions, each into a record [msgId, caller, callee, value].
  const auto value = [](const char* hex) { return FromHex(std::string("94 01 a0 a0 ") + hex); };
  // Conversion rows decode fine as a stream; their offset of 0 is unused, and only the converter's
  // throw is checked.
  rows.push_back({"int32 from 2^31", value("ce 80000000"), Outcome::kBadCast, 0, As<int32_t>()});
  rows.push_back({"int32 from -2^31-1", value("d3 ffffffff7fffffff"), Outcome::kBadCast, 0,
                  As<int32_t>()});
  rows.push_back({"int32 from float", value("ca 3f800000"), Outcome::kBadCast, 0, As<int32_t>()});
  rows.push_back({"int32 from true", value("c3"), Outcome::kBadCast, 0, As<int32_t>()});
  rows.push_back({"int16 from 32768", value("cd 8000"), Outcome::kBadCast, 0, As<int16_t>()});
  rows.push_back({"int64 from 2^63", value("cf 8000000000000000"), Outcome::kBadCast, 0,
                  As<int64_t>()});
  rows.push_back({"uint32 from -1", value("ff"), Outcome::kBadCast, 0, As<uint32_t>()});
  rows.push_back({"uint32 from 2^32", value("cf 0000000100000000"), Outcome::kBadCast, 0,
                  As<uint32_t>()});
  rows.push_back({"uint16 from 70000", value("ce 00011170"), Outcome::kBadCast, 0,
                  As<uint16_t>()});
  rows.push_back({"uint8 from true", value("c3"), Outcome::kBadCast, 0, As<uint8_t>()});
  rows.push_back({"uint8 from 256", value("cd 0100"), Outcome::kBadCast, 0, As<uint8_t>()});
  rows.push_back({"bool from 0", value("00"), Outcome::kBadCast, 0, As<bool>()});
  rows.push_back({"bool from 1", value("01"), Outcome::kBadCast, 0, As<bool>()});
  rows.push_back({"float from integer 1", value("01"), Outcome::kBadCast, 0, As<float>()});
  rows.push_back({"float from nil", value("c0"), Outcome::kBadCast, 0, As<float>()});
  rows.push_back({"string from nil", value("c0"), Outcome::kBadCast, 0, As<std::string>()});
  rows.push_back({"string from integer", value("05"), Outcome::kBadCast, 0, As<std::string>()});
  rows.push_back({"string from array", value("91 a0"), Outcome::kBadCast, 0, As<std::string>()});
  rows.push_back({"vector from raw", value("a0"), Outcome::kBadCast, 0,
                  As<std::vector<int32_t>>()});
  // A fault in one element, here a string among integers, still fails the whole vector.
  rows.push_back({"vector with a bad element", value("93 01 02 a0"), Outcome::kBadCast, 0,
                  As<std::vector<int32_t>>()});
  rows.push_back({"entry from map", value("80"), Outcome::kBadCast, 0, As<testing::DevEntry>()});
  rows.push_back({"entry with a bad field", value("92 a1 41 a1 41"), Outcome::kBadCast, 0,
                  As<testing::DevEntry>()});
  // The first element is a string, not an integer, so UnpackMsgHeader must refuse it.
  rows.push_back({"msgId as string", FromHex("93 a1 31 a0 a0"), Outcome::kBadCast, 0,
                  [](const msgpack::object& obj) { UnpackMsgHeader(obj); }});
  rows.push_back({"map as header", testing::CodecFixture("map_as_message"), Outcome::kBadCast, 0,
                  [](const msgpack::object& obj) { UnpackMsgHeader(obj); }});
  rows.push_back({"nil as header", FromHex("c0"), Outcome::kBadCast, 0,
                  [](const msgpack::object& obj) { UnpackMsgHeader(obj); }});
  return rows;
}

// Every row gets a fresh unpacker, fed its bytes in one call and read with one Next(). A refused
// stream must leave nothing buffered, and a kBadCast throw must match both msgpack::type_error and
// MsgBadCast.
TEST(MsgRejection, EachCaseFailsWithItsOwnKind) {
  for (const Rejection& row : Rejections()) {
    SCOPED_TRACE(row.name);
    MsgStreamUnpacker unpacker;
    unpacker.Feed(row.bytes.data(), row.bytes.size());
    msgpack::object_handle handle;
    const MsgDecodeStatus status = unpacker.Next(handle);
    switch (row.outcome) {
      case Outcome::kParseError:
      case Outcome::kDepthError:
        EXPECT_EQ(status, row.outcome == Outcome::kParseError ? MsgDecodeStatus::kParseError
                                                              : MsgDecodeStatus::kDepthError);
        EXPECT_EQ(unpacker.errorOffset(), row.errorOffset);
        // Nothing of a refused value stays buffered.
        EXPECT_EQ(unpacker.buffered(), 0u);
        break;
      case Outcome::kBadCast:
        // ASSERT rather than EXPECT: without an object, the converter would run on an empty
        // handle.
        ASSERT_EQ(status, MsgDecodeStatus::kObject);
        EXPECT_THROW(row.convert(handle.get()), msgpack::type_error);
        EXPECT_THROW(row.convert(handle.get()), MsgBadCast);
        break;
    }
  }
}

}  // namespace
}  // namespace tavrin
