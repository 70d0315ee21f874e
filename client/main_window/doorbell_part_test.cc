// DoorbellPart: which rings reach the popup, and that the window makes way
// before the popup is filled and the ring is taken; another client's answer
// is told to the user from the UI thread.
#include "client/main_window/doorbell_part.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "client/main_window/bell_call.h"
#include "client/testing/blank_owner_window.h"

namespace tavrin {
namespace {

// The name "name of" plus the cid keeps each device's popup text distinct.
DeviceInfo DeviceOfType(const std::string& cid, int type) {
  DeviceInfo device;
  device.cid = cid;
  device.type = type;
  device.text1 = "name of " + cid;
  return device;
}

// A ring is unanswered unless the caller says otherwise.
DoorBellCallerInfo Ring(const std::string& cid, int time, bool answered = false) {
  DoorBellCallerInfo caller;
  caller.cid = cid;
  caller.time = time;
  caller.answered = answered;
  return caller;
}

class DoorbellPartTest : public ::testing::Test {
 protected:
  // Fake port that records each step as a string, so a test compares the order in which the steps
  // happen.
  DoorbellPart::Port Port() {
    DoorbellPart::Port port;
    // Queues work rather than running it, so a test can see that nothing happened on the calling
    // thread before RunUi.
    port.runOnUi = [this](std::function<void()> work) { queued_.push_back(std::move(work)); };
    // Points into devices_, which no test changes, so the pointer stays valid.
    port.findDevice = [this](const std::string& cid) -> const DeviceInfo* {
      const auto it = devices_.find(cid);
      return it == devices_.end() ? nullptr : &it->second;
    };
    port.makeWayForRing = [this] { steps_.push_back("make way"); };
    port.pictureFolder = [] { return std::string("/pictures/"); };
    // Records the popup's cid at the moment the ring is taken, which shows the popup was filled
    // before ringTaken ran.
    port.ringTaken = [this](const std::string& cid, int time) {
      steps_.push_back("taken " + cid + " " + std::to_string(time) + ", popup for " + part_->popup()->cid());
    };
    port.tell = [this](int textId) { steps_.push_back("tell " + std::to_string(textId)); };
    return port;
  }
  // Moves the queue out first, so work queued while this runs waits for the next RunUi. The
  // moved-from vector is cleared because its contents are unspecified.
  void RunUi() {
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& work : queued) work();
  }

  testing::BlankOwnerWindow owner_;
  std::map<std::string, DeviceInfo> devices_{{"door", DeviceOfType("door", 4)}, {"cam", DeviceOfType("cam", 1)}};
  std::vector<std::function<void()>> queued_;
  std::vector<std::string> steps_;
  // Declared after owner_ and the fakes, which are therefore built before the part that refers to
  // them.
  std::unique_ptr<DoorbellPart> part_ = std::make_unique<DoorbellPart>(Port(), owner_, [](const std::string&) {});
};

TEST_F(DoorbellPartTest, AnUnansweredRingOfAListedDoorbellFillsThePopupAfterTheWindowMadeWay) {
  part_->OnRing(Ring("door", 1700000000));
  EXPECT_TRUE(steps_.empty()) << "acted on the SDK's thread";
  RunUi();
  EXPECT_EQ(steps_, (std::vector<std::string>{"make way", "taken door 1700000000, popup for door"}));
  EXPECT_FALSE(part_->popup()->IsWindowAlive()) << "the popup opens from the window's posted message";
}

// No case reaches makeWayForRing, so steps_ stays empty and the popup keeps an empty cid.
TEST_F(DoorbellPartTest, RingsThatReachNoPopup) {
  const struct {
    const char* what;
    DoorBellCallerInfo ring;
  } cases[] = {
      {"answered already", Ring("door", 1, true)},
      {"not a doorbell", Ring("cam", 1)},
      {"not listed", Ring("gone", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    part_->OnRing(c.ring);
    RunUi();
    EXPECT_TRUE(steps_.empty());
    EXPECT_EQ(part_->popup()->cid(), "");
  }
}

// The id expected in "tell" is the text id that OnAnsweredElsewhere passes to tell.
TEST_F(DoorbellPartTest, AnotherClientsAnswerIsToldFromTheUiThread) {
  part_->OnAnsweredElsewhere();
  EXPECT_TRUE(steps_.empty());
  RunUi();
  EXPECT_EQ(steps_, (std::vector<std::string>{"tell 344"}));
}

}  // namespace
}  // namespace tavrin
