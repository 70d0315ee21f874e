/*
 * Tests unpacking and deciding together, starting from msgpack bytes built by the helpers below. A
 * table of datagrams checks the resulting posts. Further tests show that a cut datagram leaves
 * nothing behind and that a parse error keeps the objects before it. The log tests freeze a fake
 * clock to check that each kind of rejection gets only LogSampler::kPerWindow lines per window.
 */
#include "client/main_window/local_msg_decision.h"

#include <gtest/gtest.h>

#include <msgpack.hpp>

#include "base/fake_clock.h"
#include "base/log_sampler.h"
#include "base/log_test_support.h"
#include "client/common/window_messages.h"

namespace tavrin {
namespace {

// Packs the values as one array; several arrays make one datagram.
template <class... T>
std::string Array(const T&... values) {
  // The array header's count is the number of arguments, and each value is then packed by the fold
  // expression.
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_array(sizeof...(T));
  (packer.pack(values), ...);
  return std::string(buffer.data(), buffer.size());
}

// A single non-array value, for the "not an array" rejections.
std::string Packed(int value) {
  msgpack::sbuffer buffer;
  msgpack::pack(buffer, value);
  return std::string(buffer.data(), buffer.size());
}

// One row of the table; `msg` 0 means the row expects no post at all.
struct Case {
  const char* what;
  std::string datagram;
  bool known;
  bool history;
  ui::UINT msg;  // 0: nothing posted
  std::string text;
  ui::LPARAM lParam;
};

TEST(LocalMsgDecision, DatagramToPost) {
  // Reused by the rows that differ only in the known and history flags.
  const std::string rsp = Array(std::string("file_trans_rsp"), std::string("cam1"), std::string("mac"), 7);
  const Case cases[] = {
      {"answer", rsp, true, true, WM_FILE_TRANS_RSP, "cam1_10.0.0.5", 7},
      {"finish", Array(std::string("file_trans_finish_rsp"), std::string("cam1"), std::string(""), -3), true, true,
       WM_FILE_TRANS_FINISH_RSP, "cam1_10.0.0.5", -3},
      {"stop", Array(std::string("file_trans_stop_req"), std::string("cam1"), std::string("m")), true, true,
       WM_FILE_TRANS_STOP_REQ, "cam1_10.0.0.5", 0},
      {"longer array", Array(std::string("file_trans_stop_req"), std::string("cam1"), std::string("m"), 1, 2), true,
       true, WM_FILE_TRANS_STOP_REQ, "cam1_10.0.0.5", 0},
      {"answer without result", Array(std::string("file_trans_rsp"), std::string("cam1"), std::string("m")), true,
       true, WM_FILE_TRANS_RSP, "cam1_10.0.0.5", 0},
      {"other case", Array(std::string("FILE_TRANS_RSP"), std::string("cam1"), std::string("m"), 7), true, true, 0,
       "", 0},
      {"prefix of a name", Array(std::string("file_trans"), std::string("cam1"), std::string("m"), 7), true, true, 0,
       "", 0},
      {"not an array", Packed(5), true, true, 0, "", 0},
      {"short array: no cid", Array(std::string("file_trans_rsp")), true, true, 0, "", 0},
      {"name not text", Array(5, std::string("cam1"), std::string("m")), true, true, 0, "", 0},
      {"result not int", Array(std::string("file_trans_rsp"), std::string("cam1"), std::string("m"), std::string("x")),
       true, true, 0, "", 0},
      {"unknown cid", rsp, false, true, 0, "", 0},
      {"history window absent", rsp, true, false, 0, "", 0},
      {"doorbell ring opens nothing", Array(std::string("doorbell_ring"), std::string("cam1"), std::string("m")), true,
       true, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HistoryPost> posts;
    for (const LocalMsg& msg : UnpackLocalDatagram(c.datagram)) {
      if (auto post = DecideLocalMsg(msg, "10.0.0.5", c.known, c.history)) posts.push_back(*post);
    }
    if (c.msg == 0) {
      EXPECT_TRUE(posts.empty());
      continue;
    }
    // An ASSERT failure here returns from the whole test, so the remaining rows are skipped.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].msg, c.msg);
    EXPECT_EQ(posts[0].text, c.text);
    EXPECT_EQ(posts[0].lParam, c.lParam);
  }
}

TEST(LocalMsgDecision, EachDatagramStandsAlone) {
  const std::string good = Array(std::string("file_trans_rsp"), std::string("cam2"), std::string("m"), 1);
  // Removing the last three bytes leaves the array header promising more elements than follow, so
  // the unpacker ends with bytes buffered.
  const std::string cut = good.substr(0, good.size() - 3);
  // A cut datagram yields nothing and leaves nothing behind for the next one.
  EXPECT_TRUE(UnpackLocalDatagram(cut).empty());
  // A second, whole datagram decodes alone, which shows no bytes of the cut one carried over.
  const auto next = UnpackLocalDatagram(good);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].cid, "cam2");
  EXPECT_EQ(next[0].result, 1);
}

TEST(LocalMsgDecision, SeveralObjectsAndGarbageAfter) {
  const std::string a = Array(std::string("file_trans_stop_req"), std::string("a"), std::string(""));
  const std::string b = Array(std::string("file_trans_rsp"), std::string("b"), std::string(""), 2);
  const auto both = UnpackLocalDatagram(a + b);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].cid, "a");
  EXPECT_EQ(both[1].cid, "b");
  // Objects before a parse error are kept; the rest of the datagram is dropped.
  const auto cutOff = UnpackLocalDatagram(a + std::string("\xc1", 1) + b);
  ASSERT_EQ(cutOff.size(), 1u);
  EXPECT_EQ(cutOff[0].cid, "a");
}

// A LAN host sending junk datagrams gets the first ten lines of each minute
// into the log, per kind of rejection.
class LocalMsgLog : public testing::LogTest {};

TEST_F(LocalMsgLog, RejectedDatagramsDoNotFloodTheLog) {
  rtc::ScopedFakeClock clock;
  auto lines = Capture(LS_INFO);
  const std::string notArray = Packed(5);
  const std::string nameNotText = Array(5, std::string("cam1"), std::string("m"));
  const std::string resultNotInt =
      Array(std::string("file_trans_rsp"), std::string("cam1"), std::string("m"), std::string("x"));
  // 2001 rounds with the clock frozen all fall in one window. The two "bad cast" kinds use
  // separate samplers, hence the doubled count.
  for (int i = 0; i < 2001; ++i)
    for (const std::string* d : {&notArray, &nameNotText, &resultNotInt}) EXPECT_TRUE(UnpackLocalDatagram(*d).empty());
  size_t notArrayLines = 0, badCastLines = 0;
  for (const std::string& line : lines->Lines()) {
    notArrayLines += line.find("LocalMsg: not an array") != std::string::npos;
    badCastLines += line.find("LocalMsg: bad cast") != std::string::npos;
  }
  // Counted against LogSampler::kPerWindow rather than a literal, so the test follows the
  // sampler's setting.
  EXPECT_EQ(notArrayLines, LogSampler::kPerWindow);
  EXPECT_EQ(badCastLines, 2 * LogSampler::kPerWindow);  // for each of the two kinds
}

// Messages that read well but are refused: an empty cid, and a doorbell
// ring a LAN host claims for a known device.
TEST_F(LocalMsgLog, RefusedMessagesDoNotFloodTheLog) {
  rtc::ScopedFakeClock clock;
  auto lines = Capture(LS_INFO);
  // A default LocalMsg has an empty cid, so it hits the first refusal.
  LocalMsg noCid;
  LocalMsg bell;
  bell.kind = LocalMsg::Kind::kDoorbellRing;
  bell.cid = "cam1";
  const struct {
    const LocalMsg* msg;
    const char* line;
  } cases[] = {{&noCid, "cid is empty."}, {&bell, "not from server, ignore this bell call."}};
  const auto count = [&](const char* text) {
    size_t n = 0;
    for (const std::string& line : lines->Lines()) n += line.find(text) != std::string::npos;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // knownDevice is true so that the bell gets past the device check to its log line.
    for (int i = 0; i < 2001; ++i) EXPECT_FALSE(DecideLocalMsg(*c.msg, "127.0.0.9", true, true).has_value());
    EXPECT_EQ(count(c.line), LogSampler::kPerWindow);
  }
  // Advancing by one whole window starts a new window, so each refusal logs exactly one more line.
  clock.AdvanceMs(LogSampler::kWindowMs);
  for (const auto& c : cases) {
    DecideLocalMsg(*c.msg, "127.0.0.9", true, true);
    EXPECT_EQ(count(c.line), LogSampler::kPerWindow + 1) << c.line;
  }
}

}  // namespace
}  // namespace tavrin
