// Posted and sent numbered messages, payload ownership when a window goes
// away before delivery, and window timers.
#include "ui/messages.h"
#include "ui/ui_test_support.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tavrin::ui::testing {
namespace {

// A payload that counts its live instances, so a lost one shows.
struct Payload {
  static inline std::atomic<int> live{0};
  explicit Payload(std::string t) : text(std::move(t)) { ++live; }
  ~Payload() { --live; }
  std::string text;
};

constexpr UINT WM_TEST = WM_USER + 14;

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestData();
    Payload::live = 0;
    ASSERT_NE(window.Create(nullptr, "m"), 0u);
    // The receiver frees what it is handed, as the client's windows do.
    window.onMessage = [this](UINT msg, WPARAM w, LPARAM, bool& handled) {
      if (msg != WM_TEST) return;
      auto* payload = reinterpret_cast<Payload*>(w);
      received.push_back(payload ? payload->text : "");
      delete payload;
      handled = true;
    };
  }
  SampleWindow window;
  std::vector<std::string> received;
};

TEST_F(MessagesTest, PostedMessagesArriveInOrderWithTheirValues) {
  const WindowHandle h = window.GetHWND();
  EXPECT_TRUE(PostMessage(h, WM_USER + 1, 2, -3));
  EXPECT_TRUE(window.PostMessage(WM_USER + 2, WPARAM(-1), LPARAM(1) << 40));
  EXPECT_TRUE(window.messages.empty());  // nothing before the queue runs
  ASSERT_TRUE(PumpUntil([&] { return window.messages.size() == 2; }));
  EXPECT_EQ(window.messages[0].msg, WM_USER + 1);
  EXPECT_EQ(window.messages[0].wParam, 2u);
  EXPECT_EQ(window.messages[0].lParam, -3);
  EXPECT_EQ(window.messages[1].wParam, WPARAM(-1));
  EXPECT_EQ(window.messages[1].lParam, LPARAM(1) << 40);
}

TEST_F(MessagesTest, PayloadsFromWorkerThreadsAreDeliveredAndFreedByTheReceiver) {
  const WindowHandle h = window.GetHWND();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([h, t] {
      for (int i = 0; i < 25; ++i) {
        auto* p = new Payload(std::to_string(t) + "_" + std::to_string(i));
        PostMessage(h, WM_TEST, reinterpret_cast<WPARAM>(p), 0, DeleteWParam<Payload>);
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 100; }));
  EXPECT_EQ(Payload::live, 0);
  // Each thread's messages keep their order.
  std::vector<int> next(4, 0);
  for (const auto& text : received) {
    const int t = text[0] - '0';
    EXPECT_EQ(text, std::to_string(t) + "_" + std::to_string(next[t]++));
  }
}

TEST_F(MessagesTest, PayloadForAWindowDestroyedBeforeDeliveryIsFreed) {
  const WindowHandle h = window.GetHWND();
  ASSERT_TRUE(PostMessage(h, WM_TEST, reinterpret_cast<WPARAM>(new Payload("first")), 0,
                          DeleteWParam<Payload>));
  window.Close(1);  // queued behind "first", ahead of the rest
  ASSERT_TRUE(PostMessage(h, WM_TEST, reinterpret_cast<WPARAM>(new Payload("w")), 0, DeleteWParam<Payload>));
  ASSERT_TRUE(PostMessage(h, WM_USER + 3, 0, reinterpret_cast<LPARAM>(new Payload("l")),
                          DeleteLParam<Payload>));
  ASSERT_TRUE(PostMessage(h, WM_USER + 4, reinterpret_cast<WPARAM>(new Payload("a")),
                          reinterpret_cast<LPARAM>(new Payload("b")), DeleteBoth<Payload, Payload>));
  EXPECT_EQ(Payload::live, 5);
  ASSERT_TRUE(PumpUntil([&] { return !window.IsWindowAlive(); }));
  Pump(10);
  EXPECT_EQ(received, std::vector<std::string>{"first"});
  EXPECT_EQ(Payload::live, 0);
  EXPECT_FALSE(IsWindow(h));
  // Posting to a window that is gone, or to none, fails and frees at once.
  EXPECT_FALSE(PostMessage(h, WM_TEST, reinterpret_cast<WPARAM>(new Payload("late")), 0, DeleteWParam<Payload>));
  EXPECT_FALSE(PostMessage(0, WM_TEST, 0, reinterpret_cast<LPARAM>(new Payload("none")), DeleteLParam<Payload>));
  EXPECT_EQ(Payload::live, 0);
}

TEST_F(MessagesTest, UndeliveredPayloadsAreFreedWhenTheWindowObjectIsDeleted) {
  auto* other = new SampleWindow;
  ASSERT_NE(other->Create(nullptr, "o"), 0u);
  const WindowHandle h = other->GetHWND();
  for (int i = 0; i < 3; ++i)
    PostMessage(h, WM_TEST, reinterpret_cast<WPARAM>(new Payload("x")), 0, DeleteWParam<Payload>);
  delete other;  // before the queue ran
  EXPECT_EQ(Payload::live, 3);
  Pump(10);
  EXPECT_EQ(Payload::live, 0);
}

// Inside a window class, PostMessage with a handle goes to that window.
TEST_F(MessagesTest, MemberPostWithAHandleReachesTheOtherWindow) {
  SampleWindow other;
  ASSERT_NE(other.Create(nullptr, "o"), 0u);
  EXPECT_TRUE(window.PostMessage(other.GetHWND(), WM_USER + 21, 0, 0));
  EXPECT_TRUE(window.PostMessage(WM_USER + 26, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return other.messages.size() == 1 && window.messages.size() == 1; }));
  EXPECT_EQ(other.messages[0].msg, WM_USER + 21);
  EXPECT_EQ(window.messages[0].msg, WM_USER + 26);
}

TEST_F(MessagesTest, SendMessageFromAWorkerWaitsForTheResult) {
  struct Answering : SampleWindow {
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
      SampleWindow::HandleCustomMessage(msg, w, l, handled);
      handled = true;
      return LRESULT(w + l);
    }
  } answering;
  ASSERT_NE(answering.Create(nullptr, "a"), 0u);
  const WindowHandle h = answering.GetHWND();
  std::atomic<LRESULT> result{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = SendMessage(h, WM_USER + 13, 40, 2);
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(answering.SendMessage(WM_USER + 13, 1, 1), 2);  // on the UI thread: at once
  EXPECT_EQ(SendMessage(987654, WM_USER, 1, 1), 0);         // no such window
}

TEST_F(MessagesTest, TimersFireUntilKilledAndEndWithTheWindow) {
  int ticks1 = 0, ticks2 = 0;
  window.onMessage = [&](UINT msg, WPARAM id, LPARAM, bool& handled) {
    if (msg != WM_TIMER) return;
    handled = true;
    if (id == 1 && ++ticks1 == 3) window.KillTimer(1);  // killed from its own tick
    if (id == 2) ++ticks2;
  };
  ASSERT_TRUE(window.SetTimer(1, 5));
  const WindowHandle h = window.GetHWND();
  std::thread([h] { SetTimer(h, 2, 5); }).join();  // a worker starts a window timer
  ASSERT_TRUE(PumpUntil([&] { return ticks1 >= 3 && ticks2 >= 3; }));
  Pump(40);
  EXPECT_EQ(ticks1, 3);
  EXPECT_FALSE(window.HasTimer(1));
  EXPECT_TRUE(window.HasTimer(2));
  EXPECT_FALSE(window.KillTimer(1));
  // Setting an id again restarts it rather than adding a second one.
  ASSERT_TRUE(window.SetTimer(2, 1000));
  const int before = ticks2;
  Pump(50);
  EXPECT_EQ(ticks2, before);
  window.Close();
  ASSERT_TRUE(PumpUntil([&] { return !window.IsWindowAlive(); }));
  EXPECT_FALSE(window.HasTimer(2));
  EXPECT_FALSE(SetTimer(h, 3, 5));
}

}  // namespace
}  // namespace tavrin::ui::testing
