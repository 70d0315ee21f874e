// LanMessagePart: a datagram's messages reach the history window in order,
// decided when the UI thread runs them (the device list and the history
// window as they are then, not as they were on the LAN thread).
#include "client/main_window/lan_message_part.h"

#include <gtest/gtest.h>

#include <msgpack.hpp>

#include <set>
#include <vector>

#include "client/common/window_messages.h"

namespace tavrin {
namespace {

std::string LanMessage(const std::string& name, const std::string& cid, int result) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_array(4);
  packer.pack(name);
  packer.pack(cid);
  packer.pack(std::string("mac"));
  packer.pack(result);
  return std::string(buffer.data(), buffer.size());
}

class LanMessagePartTest : public ::testing::Test {
 protected:
  LanMessagePart part_{LanMessagePart::Port{
      [this](std::function<void()> work) { queued_.push_back(std::move(work)); },
      [this](const std::string& cid) { return known_.count(cid) > 0; }, [this] { return historyOpen_; },
      [this](const HistoryPost& post) { posts_.push_back(post); }}};
  void RunUi() {
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& work : queued) work();
  }

  std::vector<std::function<void()>> queued_;
  std::set<std::string> known_{"cam1"};
  bool historyOpen_ = true;
  std::vector<HistoryPost> posts_;
};

TEST_F(LanMessagePartTest, ADatagramsMessagesReachTheHistoryWindowInOrderFromTheUiThread) {
  part_.OnDatagram("10.0.0.5", LanMessage("file_trans_rsp", "cam1", 7) + LanMessage("file_trans_finish_rsp", "cam1", -3));
  EXPECT_TRUE(posts_.empty()) << "posted from the LAN thread";
  RunUi();
  ASSERT_EQ(posts_.size(), 2u);
  EXPECT_EQ(posts_[0].msg, WM_FILE_TRANS_RSP);
  EXPECT_EQ(posts_[0].text, "cam1_10.0.0.5");
  EXPECT_EQ(posts_[0].lParam, 7);
  EXPECT_EQ(posts_[1].msg, WM_FILE_TRANS_FINISH_RSP);
  EXPECT_EQ(posts_[1].lParam, -3);
}

TEST_F(LanMessagePartTest, TheDeviceListAndHistoryWindowAreReadWhenTheUiThreadRuns) {
  part_.OnDatagram("10.0.0.5", LanMessage("file_trans_rsp", "cam2", 1));
  part_.OnDatagram("10.0.0.6", LanMessage("file_trans_rsp", "cam1", 2));
  known_ = {"cam2"};  // the list changed before the UI thread ran
  RunUi();
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0].text, "cam2_10.0.0.5");

  posts_.clear();
  part_.OnDatagram("10.0.0.5", LanMessage("file_trans_rsp", "cam2", 1));
  historyOpen_ = false;  // closed meanwhile
  RunUi();
  EXPECT_TRUE(posts_.empty());
}

TEST_F(LanMessagePartTest, ADatagramWithNothingToActOnQueuesNoWork) {
  part_.OnDatagram("10.0.0.5", "");
  part_.OnDatagram("10.0.0.5", std::string("\xc1\xc1", 2));
  EXPECT_TRUE(queued_.empty());
}

}  // namespace
}  // namespace tavrin
