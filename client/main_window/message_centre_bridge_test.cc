// MessageCentreBridge without the window: the pages it asks of the server
// and when, what a push and a message page change in the window, and a
// deletion from the server respected by the pages that follow it. Work the
// bridge hands to the UI thread waits in a queue the test runs.
#include "client/main_window/message_centre_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "client/messages/summary_request_gate.h"
#include "client/testing/fake_qzt_api.h"

namespace tavrin {
namespace {

// The UI thread's queue: posted from any thread, run by the test.
class UiQueue {
 public:
  // Any thread may post. The lock guards the deque against the bridge's threads, and the notify
  // wakes a RunNext that is waiting.
  void Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(lock_);
    queue_.push_back(std::move(work));
    wake_.notify_all();
  }
  // Waits for the next work and runs it; false when none came.
  bool RunNext() {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(lock_);
      // The 20 s limit turns work the bridge never posts into a failed ASSERT rather than a hung
      // test. The predicate skips spurious wakeups.
      if (!wake_.wait_for(lock, std::chrono::seconds(20), [this] { return !queue_.empty(); })) return false;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // The work runs after the lock is released, so work that posts more work does not block on
    // lock_.
    work();
    return true;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(lock_);
    return queue_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

// Claims a window and records, in order, each update kind and each deleted cid for the tests to
// compare.
class RecordingCentre : public NullMessageCentre {
 public:
  bool HasWindow() const override { return true; }
  void PostMsgUpdate(int kind) override { updates.push_back(kind); }
  void OnDeletedMsgs(DelMsgInfo info) override { deleted.push_back(info.cid); }
  std::vector<int> updates;
  std::vector<std::string> deleted;
};

// A listed device named "old name". `restricted` sets status.hasText, and the first test expects
// such a device's page never to be asked.
DeviceInfo CentreDevice(const std::string& cid, bool restricted = false) {
  DeviceInfo device;
  device.cid = cid;
  device.type = 1;
  device.text1 = "old name";
  device.status.hasText = restricted;
  return device;
}

MessageSummary Summary(const std::string& cid, int64_t time) {
  MessageSummary summary;
  summary.cid = cid;
  summary.time = time;
  summary.deviceType = 1;
  return summary;
}

PushMessage CloudMessage(const std::string& cid, int64_t time, const std::string& name = {}) {
  PushMessage message;
  message.cid = cid;
  // The time is narrowed to 32 bits, as PushMessage holds it.
  message.time = static_cast<int32_t>(time);
  message.pushType = 1;
  message.userName = name;
  return message;
}

class MessageCentreBridgeTest : public ::testing::Test {
 protected:
  // Every function works on the fixture's own members (fake SDK, UI queue, device map) so the
  // tests can see what the bridge changed. runBurstOnUi is left unset, so bursts also go through
  // runOnUi.
  MessageCentreBridge::Port Port() {
    MessageCentreBridge::Port port;
    port.sdk = [this] { return &sdk_; };
    port.runOnUi = [this](std::function<void()> work) { ui_.Post(std::move(work)); };
    port.window = [] { return ui::WindowHandle{}; };
    port.findDevice = [this](const std::string& cid) -> const DeviceInfo* {
      const auto it = devices_.find(cid);
      return it == devices_.end() ? nullptr : &it->second;
    };
    port.listedCids = [this] {
      std::vector<std::string> cids;
      for (const auto& entry : devices_) cids.push_back(entry.first);
      return cids;
    };
    port.renameDevice = [this](const std::string& cid, const std::string& name) {
      devices_[cid].text1 = name;
      renamed_.push_back(cid + " " + name);
    };
    port.userName = [] { return std::string("user@host"); };
    port.pictureFolder = [] { return std::string(); };  // no picture downloads
    port.showDot = [this] { ++dots_; };
    return port;
  }
  void SetUp() override {
    // With `database` false and a store that returns 0 for every batch, no row is written and no
    // refusal is ever told.
    bridge_ = std::make_unique<MessageCentreBridge>(Port(), false, [](const std::list<MsgInfoRecord>&) { return 0; });
    auto centre = std::make_unique<RecordingCentre>();
    centre_ = centre.get();
    bridge_->SetCentre(std::move(centre));
    // Each test starts from a fresh sign-in, so its first summary list asks the system page and
    // each device's newest page.
    bridge_->SignedIn("user@host");
  }
  // Stop ends the request, picture and storage threads while sdk_ and ui_ still exist, so no
  // queued job reaches a destroyed member.
  void TearDown() override { bridge_->Stop(); }
  // The pages asked so far, then forgotten.
  std::vector<std::string> TakePagesAsked() {
    // Waiting first puts every batch already queued into the fake's call list. Only page requests
    // are kept, and the list is cleared for the next check.
    bridge_->WaitForRequests();
    std::vector<std::string> pages;
    for (const std::string& call : sdk_.Calls())
      if (call.rfind("GetMsgsByTime", 0) == 0 || call == "GetSysMsgs") pages.push_back(call);
    sdk_.ClearCalls();
    return pages;
  }
  void Summaries(std::vector<MessageSummary> summaries) {
    bridge_->OnSummaries(std::move(summaries));
    // OnSummaries hands the list to the UI thread. Running one queued job digests it there, and
    // the ASSERT fails the calling test if the job never came.
    ASSERT_TRUE(ui_.RunNext()) << "the summaries never reached the UI thread";
  }

  FakeQztApi sdk_;
  UiQueue ui_;
  // "cam" is an ordinary listed device and "locked" a restricted one.
  std::map<std::string, DeviceInfo> devices_{{"cam", CentreDevice("cam")}, {"locked", CentreDevice("locked", true)}};
  std::vector<std::string> renamed_;
  int dots_ = 0;
  RecordingCentre* centre_ = nullptr;
  std::unique_ptr<MessageCentreBridge> bridge_;
};

TEST_F(MessageCentreBridgeTest, ADevicesNewestPageIsAskedOncePerSignInAndAgainOnlyForANewerMessage) {
  // Two entries for cam and one for the restricted device. Only the system page and one page for
  // cam are asked.
  Summaries({Summary("cam", 100), Summary("cam", 90), Summary("locked", 100)});
  EXPECT_EQ(TakePagesAsked(), (std::vector<std::string>{"GetSysMsgs", "GetMsgsByTime cam 0"}))
      << "a restricted device's page is never asked";
  EXPECT_EQ(dots_, 0) << "the first list only seeds the newest times";

  // Same newest time as before: nothing new, so nothing is asked and no dot is shown.
  Summaries({Summary("cam", 100)});  // the list again, as a sign-in brings it
  EXPECT_TRUE(TakePagesAsked().empty());
  EXPECT_EQ(dots_, 0);

  // 120 is newer than the 100 already seen. The page is asked again, the dot shown once, and the
  // centre told kind 1.
  Summaries({Summary("cam", 120)});
  EXPECT_EQ(TakePagesAsked(), (std::vector<std::string>{"GetMsgsByTime cam 0"}));
  EXPECT_EQ(dots_, 1);
  EXPECT_EQ(centre_->updates, (std::vector<int>{1}));

  // SignedOut resets the ledger and SignedIn starts a new sign-in, so the same 120 asks both pages
  // again.
  bridge_->SignedOut();
  bridge_->SignedIn("user@host");
  Summaries({Summary("cam", 120)});
  EXPECT_EQ(TakePagesAsked(), (std::vector<std::string>{"GetSysMsgs", "GetMsgsByTime cam 0"}));
}

// The device list is asked off the caller's thread, which does not wait
// for the SDK, and ahead of the pages asked after it.
TEST_F(MessageCentreBridgeTest, TheDeviceListIsAskedOnTheRequestThreadInOrder) {
  bridge_->AskDeviceList();
  bridge_->AskPages({{"cam", 0}});
  bridge_->WaitForRequests();
  const std::vector<std::string> calls = sdk_.Calls();
  const auto list = std::find(calls.begin(), calls.end(), "RefreshDevList");
  const auto page = std::find(calls.begin(), calls.end(), "GetMsgsByTime cam 0");
  ASSERT_NE(list, calls.end());
  ASSERT_NE(page, calls.end());
  EXPECT_LT(list, page);
  // Counts the calls made on the test's own thread. 0 shows the list was sent from the request
  // thread.
  EXPECT_EQ(sdk_.CountOn("RefreshDevList", std::this_thread::get_id()), 0);
}

TEST_F(MessageCentreBridgeTest, APushShowsTheDotTellsTheCentreItsKindAndAsksTheSummaries) {
  const struct {
    int pushType;
    int kind;
  } cases[] = {{-1, 0}, {1, 1}, {4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pushType);
    PushMessage push = CloudMessage("cam", 100);
    push.pushType = c.pushType;
    centre_->updates.clear();
    sdk_.ClearCalls();
    const int dots = dots_;
    bridge_->OnPush(push);
    bridge_->WaitForRequests();
    // Checked before the UI job runs: OnPush itself sends no summary request.
    EXPECT_EQ(sdk_.Count("GetMsgContents"), 0) << "asked from the SDK's thread";
    ASSERT_TRUE(ui_.RunNext());
    EXPECT_EQ(centre_->updates, (std::vector<int>{c.kind}));
    EXPECT_EQ(dots_, dots + 1);
    bridge_->WaitForRequests();
    EXPECT_EQ(sdk_.Count("GetMsgContents"), 1) << "sent on the request thread, not the window's";
    // The answer clears the gate, so the next case's push sends a request of its own instead of
    // being held behind this one.
    Summaries({});  // answered: the next push asks again
  }
}

TEST_F(MessageCentreBridgeTest, ABurstOfPushesHasOneSummaryRequestOutAndOneMoreAfterItsAnswer) {
  // Each push posts one UI job. All n jobs are run so every push is handled before anything is
  // counted.
  auto push = [this](int n) {
    for (int i = 0; i < n; ++i) bridge_->OnPush(CloudMessage("cam", 100 + i));
    for (int i = 0; i < n; ++i) ASSERT_TRUE(ui_.RunNext());
  };
  // The summary requests sent since the last count; the calls are cleared after counting.
  auto asked = [this] {
    bridge_->WaitForRequests();
    const int count = sdk_.Count("GetMsgContents");
    sdk_.ClearCalls();
    return count;
  };
  push(10);
  EXPECT_EQ(asked(), 1) << "one request out for the whole burst";
  // Held like a push would be, since the burst's request has not been answered.
  bridge_->AskSummariesOnce();  // the tree is in: the sign-in's own ask
  EXPECT_EQ(asked(), 0) << "a request is out already";

  // The answer to the one request out. Pushes arrived meanwhile, so exactly one more request is
  // sent.
  Summaries({Summary("cam", 100)});
  EXPECT_EQ(asked(), 1) << "pushes came while it was out: one more follows the answer";
  Summaries({Summary("cam", 109)});
  EXPECT_EQ(asked(), 0) << "nothing came meanwhile";

  push(1);
  EXPECT_EQ(asked(), 1) << "nothing out: a push asks at once";
  // The request of the single push above is still out, so these three are held.
  push(3);
  EXPECT_EQ(asked(), 0);
  // The connection goes with the request out: its answer never comes, and
  // the next ask is not held for it.
  bridge_->ConnectionLost();
  push(1);
  EXPECT_EQ(asked(), 1);
}

TEST(SummaryRequestGateTest, AnUnansweredRequestHoldsTheNextOnlyUntilItsTimeOut) {
  SummaryRequestGate gate;
  EXPECT_TRUE(gate.Ask(0));
  // The times are plain millisecond values passed in. One millisecond short of the time-out still
  // holds the next request.
  EXPECT_FALSE(gate.Ask(SummaryRequestGate::kAnswerTimeoutMs - 1));
  EXPECT_TRUE(gate.Ask(SummaryRequestGate::kAnswerTimeoutMs)) << "an answer that never came holds nothing for ever";
  // A refused send leaves nothing out and nothing to follow.
  gate.Reset();
  EXPECT_FALSE(gate.InFlight());
  EXPECT_FALSE(gate.Answered(1));
  EXPECT_TRUE(gate.Ask(2));
}

TEST_F(MessageCentreBridgeTest, AStoredPageRenamesItsDeviceOnlyForANewNonEmptyName) {
  // An empty name and the listed name change nothing. "front door" twice gives one rename only,
  // since the second already matches.
  bridge_->OnDeviceMessages("cam", {CloudMessage("cam", 100, ""), CloudMessage("cam", 99, "old name"),
                                    CloudMessage("cam", 98, "front door"), CloudMessage("cam", 97, "front door")});
  ASSERT_TRUE(ui_.RunNext()) << "the stored page never reached the UI thread";
  EXPECT_EQ(renamed_, (std::vector<std::string>{"cam front door"}));
  // An unlisted device's page still reaches the UI thread (one job runs) but renames nothing.
  bridge_->OnDeviceMessages("gone", {CloudMessage("gone", 100, "someone")});
  ASSERT_TRUE(ui_.RunNext());
  EXPECT_EQ(renamed_.size(), 1u) << "an unlisted device was renamed";
}

TEST_F(MessageCentreBridgeTest, TheServersDeletionIsToldToTheCentreForListedDevicesOnly) {
  // A page for cam is out before the deletion arrives, so the ledger must apply the deletion when
  // that page's answer comes.
  bridge_->AskPages({{"cam", 0}});
  bridge_->WaitForRequests();
  DelMsgInfo deletion;
  deletion.cid = "gone";
  deletion.times = {100};
  deletion.deleteFlag = true;
  // The same deletion for an unlisted cid and then for cam: two UI jobs, but only cam reaches the
  // centre.
  bridge_->OnDeleted(deletion);
  deletion.cid = "cam";
  bridge_->OnDeleted(deletion);
  ASSERT_TRUE(ui_.RunNext());
  ASSERT_TRUE(ui_.RunNext());
  EXPECT_EQ(centre_->deleted, (std::vector<std::string>{"cam"}));
  // The page asked before the deletion and answered after it leaves the
  // deleted row out.
  std::vector<int64_t> stored;
  std::vector<PushMessage> page{CloudMessage("cam", 101), CloudMessage("cam", 100)};
  // The answer is stored through the ledger directly. The callback gets only the rows kept, so
  // time 100, deleted after the ask, is left out.
  bridge_->ledger().Store("cam", page, [&](const std::vector<PushMessage>& kept, bool) {
    for (const PushMessage& message : kept) stored.push_back(message.time);
  });
  EXPECT_EQ(stored, (std::vector<int64_t>{101}));
}

}  // namespace
}  // namespace tavrin
