// The single-pass builder against msgpack-c's own unpack: wherever the
// builder accepts bytes, it must give the object msgpack-c gives.
#include "sdk/msg/msg_object_builder.h"

#include <gtest/gtest.h>

#include <msgpack.hpp>
#include <random>
#include <string>

#include "sdk/msg/msg_codec_fixtures.h"
#include "sdk/msg/msg_packer.h"
#include "sdk/msg/msg_stream_unpacker.h"

namespace tavrin {
namespace {

using testing::CodecFixtures;
using testing::FromHex;

// Builds bytes with our builder; when accepted, msgpack-c must decode the
// same bytes to an equal object of the same length.
void ExpectSameAsMsgpackC(const std::string& bytes) {
  msgpack::object_handle ours;
  const size_t n = MsgBuildObject(bytes.data(), bytes.size(), MsgStreamUnpacker::kMaxValueBytes,
                                  ours);
  if (n == 0) return;
  std::size_t offset = 0;
  const msgpack::object_handle theirs = msgpack::unpack(bytes.data(), bytes.size(), offset);
  EXPECT_EQ(n, offset);
  // Re-encoding tells every object type apart (signed and unsigned forms,
  // float 32 and 64), so equal bytes mean equal objects.
  EXPECT_EQ(testing::ToHex(PackMsgObject(ours.get())), testing::ToHex(PackMsgObject(theirs.get())));
}

TEST(MsgObjectBuilder, MatchesMsgpackCOnReferenceBytes) {
  for (const auto& [name, bytes] : CodecFixtures()) {
    SCOPED_TRACE(name);
    msgpack::object_handle handle;
    EXPECT_EQ(MsgBuildObject(bytes.data(), bytes.size(), MsgStreamUnpacker::kMaxValueBytes,
                             handle),
              bytes.size());
    ExpectSameAsMsgpackC(bytes);
  }
}

TEST(MsgObjectBuilder, MatchesMsgpackCOnMutatedBytes) {
  // Signed forms holding non-negative values, float 32 and 64, empty raws.
  const std::string extra = FromHex("96 d0 05 d1 0005 d3 0000000000000001 ca 3fc00000 a0 90");
  std::mt19937 random(20261214);
  for (const auto& [name, original] : CodecFixtures()) {
    if (original.size() > 300) continue;
    for (const std::string& base : {original, extra}) {
      for (int round = 0; round < 20; ++round) {
        std::string bytes = base;
        bytes[random() % bytes.size()] = static_cast<char>(random());
        ExpectSameAsMsgpackC(bytes);
        // A value cut short is never accepted.
        msgpack::object_handle handle;
        const size_t n = MsgBuildObject(bytes.data(), bytes.size(),
                                        MsgStreamUnpacker::kMaxValueBytes, handle);
        if (n > 1) {
          EXPECT_EQ(MsgBuildObject(bytes.data(), n - 1, MsgStreamUnpacker::kMaxValueBytes, handle),
                    0u);
        }
      }
    }
  }
}

// Short strings are copied by a path of their own for each size class;
// every length across the class edges must keep every byte.
TEST(MsgObjectBuilder, StringsOfEveryShortLengthKeepTheirBytes) {
  std::string text;
  for (size_t length = 0; length <= 40; ++length) {
    MsgPacker packer;
    packer.PackString(text);
    const std::string bytes = packer.Take();
    msgpack::object_handle handle;
    ASSERT_EQ(MsgBuildObject(bytes.data(), bytes.size(), MsgStreamUnpacker::kMaxValueBytes,
                             handle),
              bytes.size());
    ASSERT_EQ(handle.get().type, msgpack::type::STR);
    EXPECT_EQ(std::string(handle.get().via.str.ptr, handle.get().via.str.size), text);
    text += static_cast<char>('a' + length % 26);
  }
}

TEST(MsgObjectBuilder, RefusesWhatTheScanRefuses) {
  const char* refused[] = {
      "d9 01 41",                   // str8
      "c4 01 00",                   // bin8
      "91 d4 01 00",                // fixext inside an array
      "db 00100000",                // raw beyond the cap
      "dd 00100000",                // count beyond the cap
  };
  for (const char* hex : refused) {
    const std::string bytes = FromHex(hex) + std::string(64, '\0');
    msgpack::object_handle handle;
    EXPECT_EQ(MsgBuildObject(bytes.data(), bytes.size(), MsgStreamUnpacker::kMaxValueBytes,
                             handle),
              0u)
        << hex;
  }
  std::string deep(33, '\x91');
  deep += '\x01';
  msgpack::object_handle handle;
  EXPECT_EQ(MsgBuildObject(deep.data(), deep.size(), MsgStreamUnpacker::kMaxValueBytes, handle),
            0u);
  EXPECT_EQ(MsgBuildObject(deep.data() + 1, deep.size() - 1, MsgStreamUnpacker::kMaxValueBytes,
                           handle),
            deep.size() - 1);
}

}  // namespace
}  // namespace tavrin
