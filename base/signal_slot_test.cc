// Tests of Signal and SignalReceiver: order, disconnection on either side's
// destruction, and changes made by slots while the signal is emitting.
#include "base/signal_slot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrin::rtc {
namespace {

struct Log {
  std::vector<std::string> entries;
};

class Receiver : public SignalReceiver {
 public:
  Receiver(Log* log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnValue(int v) { log_->entries.push_back(name_ + ":" + std::to_string(v)); }
  void OnText(const std::string& s, int n) { log_->entries.push_back(name_ + ":" + s + std::to_string(n)); }

 private:
  Log* log_;
  std::string name_;
};

TEST(SignalSlotTest, SlotsRunInConnectionOrderWithTheArguments) {
  Log log;
  Receiver a(&log, "a"), b(&log, "b");
  Signal<int> sig;
  sig.Connect(&a, &Receiver::OnValue);
  sig.Connect(&b, &Receiver::OnValue);
  sig(1);
  Signal<const std::string&, int> text;
  text.Connect(&b, &Receiver::OnText);
  text.Emit("x", 2);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"a:1", "b:1", "b:x2"}));
}

TEST(SignalSlotTest, DestroyedReceiverIsDisconnectedAndDestroyedSignalForgotten) {
  Log log;
  Signal<int> sig;
  auto a = std::make_unique<Receiver>(&log, "a");
  Receiver b(&log, "b");
  sig.Connect(a.get(), &Receiver::OnValue);
  sig.Connect(&b, &Receiver::OnValue);
  a.reset();
  EXPECT_EQ(sig.ConnectionCount(), 1u);
  sig(5);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"b:5"}));
  {
    Signal<int> shortLived;
    shortLived.Connect(&b, &Receiver::OnValue);
  }
  b.DisconnectAll();  // must not touch the destroyed signal
  sig(6);
  EXPECT_EQ(log.entries.size(), 1u);
}

TEST(SignalSlotTest, SlotsMayDisconnectOrDestroyReceiversWhileEmitting) {
  Log log;
  Signal<int> sig;
  auto victim = std::make_unique<Receiver>(&log, "victim");
  Receiver self(&log, "self");
  struct Killer : SignalReceiver {
    std::unique_ptr<Receiver>* victim;
    Signal<int>* sig;
    void OnValue(int) {
      victim->reset();         // a later slot's receiver dies mid-emission
      sig->Disconnect(this);   // and this slot removes itself
    }
  } killer;
  killer.victim = &victim;
  killer.sig = &sig;
  sig.Connect(&self, &Receiver::OnValue);
  sig.Connect(&killer, &Killer::OnValue);
  sig.Connect(victim.get(), &Receiver::OnValue);
  // A slot connected during emission runs from the next emission on.
  Receiver late(&log, "late");
  sig.Connect(&late, [&](int v) {
    if (v == 1) sig.Connect(&late, &Receiver::OnValue);
  });
  sig(1);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"self:1"}));
  sig(2);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"self:1", "self:2", "late:2"}));
  EXPECT_EQ(sig.ConnectionCount(), 3u);
}

}  // namespace
}  // namespace tavrin::rtc
