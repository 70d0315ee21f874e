// Tests of the logged text of messages: secrets of sign-in messages hidden,
// everything else shown, long texts cut.
#include "sdk/signal/signal_object_text.h"

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <sstream>
#include <string>

#include "sdk/msg/msg_object_builder.h"

namespace tavrin {
namespace {

std::string TextOf(const std::string& bytes) {
  msgpack::object_handle h = msgpack::unpack(bytes.data(), bytes.size());
  return SignalObjectText(h.get());
}

std::string LoginLike(int id, const std::string& element5, const std::string& element19) {
  msgpack::sbuffer buf;
  msgpack::packer<msgpack::sbuffer> p(buf);
  p.pack_array(21);
  p.pack(id);
  for (int i = 1; i < 21; ++i) {
    std::string s = i == 5 ? element5 : i == 19 ? element19 : (i == 4 ? "user" : "");
    p.pack_str(static_cast<uint32_t>(s.size()));
    p.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
  }
  return std::string(buf.data(), buf.size());
}

TEST(SignalObjectTextTest, SignInSecretsAreHidden) {
  for (int id : {1005, 1012, 1014}) {
    SCOPED_TRACE(id);
    const std::string text = TextOf(LoginLike(id, "hash-secret", "session-secret"));
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("\"user\", \"***\""), std::string::npos) << text;
  }
  // The second login form carries the password itself at element 5.
  EXPECT_EQ(TextOf(LoginLike(1107, "pw", "")).find("pw"), std::string::npos);
  // An empty secret stays visibly empty.
  EXPECT_NE(TextOf(LoginLike(1012, "", "")).find("\"user\", \"\""), std::string::npos);
  // Other messages are shown whole.
  EXPECT_NE(TextOf(LoginLike(1013, "caller-10001", "x")).find("caller-10001"), std::string::npos);
}

TEST(SignalObjectTextTest, LongTextsAreCut) {
  msgpack::sbuffer buf;
  msgpack::packer<msgpack::sbuffer> p(buf);
  p.pack_array(2000);
  for (int i = 0; i < 2000; ++i) p.pack(123456);
  const std::string text = TextOf(std::string(buf.data(), buf.size()));
  EXPECT_EQ(text.size(), kMaxObjectTextBytes + 3);
  EXPECT_EQ(text.substr(text.size() - 3), "...");
}

// A message with a long nested list: its text is msgpack-c's, cut at the
// same place, whether the list is built or raw, and whether short or long.
TEST(SignalObjectTextTest, NestedListsReadAsMsgpackPrintsThem) {
  for (const int entries : {3, 5000}) {
    SCOPED_TRACE(entries);
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> p(buf);
    p.pack_array(4);
    p.pack(1035);
    p.pack(std::string("text"));
    p.pack_map(1);
    p.pack(std::string("k"));
    p.pack(-2);
    p.pack_array(static_cast<uint32_t>(entries));
    for (int i = 0; i < entries; ++i) {
      p.pack_array(3);
      p.pack(i);
      p.pack(std::string("entry"));
      p.pack_array(0);
    }
    const std::string bytes(buf.data(), buf.size());
    msgpack::object_handle built = msgpack::unpack(bytes.data(), bytes.size());
    // What msgpack-c prints for each element of the message, joined and cut.
    std::string expected = "[";
    for (uint32_t i = 0; i < 4; ++i) {
      std::ostringstream element;
      element << built.get().via.array.ptr[i];
      expected += (i ? ", " : "") + element.str();
    }
    expected += "]";
    if (expected.size() > kMaxObjectTextBytes) expected = expected.substr(0, kMaxObjectTextBytes) + "...";
    EXPECT_EQ(SignalObjectText(built.get()), expected);

    MsgObjectArena arena;
    msgpack::object_handle raw;
    MsgBuildReport report;
    ASSERT_EQ(MsgBuildObject(bytes.data(), bytes.size(), bytes.size(), arena, raw, 2, &report), bytes.size());
    ASSERT_EQ(report.rawLists, 1u);
    EXPECT_EQ(SignalObjectText(raw.get()), expected);
  }
}

}  // namespace
}  // namespace tavrin
