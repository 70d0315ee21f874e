// Tests of the host name lookup: blocking and asynchronous, results on the
// owning thread, failures, and cancellation. Only names that resolve
// locally ("localhost") or fail before any query is sent are used.
#include "base/async_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/event.h"
#include "base/thread.h"

namespace tavrin::rtc {
namespace {

// A label longer than 63 bytes cannot be encoded, so the lookup fails in
// the local resolver library without asking any server.
const std::string kUnencodableName = std::string(70, 'a') + ".test";

TEST(ResolveHostnameTest, LocalNamesLiteralsAndFailures) {
  std::vector<IPAddress> ips;
  ASSERT_EQ(ResolveHostname("localhost", AF_INET, &ips), 0);
  ASSERT_FALSE(ips.empty());
  EXPECT_TRUE(IPIsLoopback(ips[0]));
  EXPECT_EQ(ResolveHostname("127.0.0.9", AF_INET, &ips), 0);
  EXPECT_EQ(ips, (std::vector<IPAddress>{IPAddress(0x7F000009u)}));
  EXPECT_NE(ResolveHostname("127.0.0.9", AF_INET6, &ips), 0);
  EXPECT_NE(ResolveHostname("", AF_INET, &ips), 0);
  EXPECT_TRUE(ips.empty());
  EXPECT_NE(ResolveHostname(kUnencodableName, AF_INET, &ips), 0);
}

class Waiter : public SignalReceiver {
 public:
  void OnDone(AsyncResolver* r) {
    onOwner = r == resolver.get() && owner->IsCurrent();
    error = r->GetError();
    SocketAddress a;
    if (r->GetResolvedAddress(AF_INET, &a)) resolved = a;
    ++calls;
    done.Set();
  }
  Thread* owner = nullptr;
  std::unique_ptr<AsyncResolver> resolver;
  std::atomic<bool> onOwner{false};
  std::atomic<int> calls{0};
  int error = -1;          // written on the owner before done is set
  SocketAddress resolved;  // likewise
  Event done;
};

class AsyncResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(thread_.Start()); }
  void Start(Waiter* w, const SocketAddress& a) {
    w->owner = &thread_;
    thread_.Invoke<void>([&] {
      w->resolver = std::make_unique<AsyncResolver>(&thread_);
      w->resolver->SignalDone.Connect(w, &Waiter::OnDone);
      w->resolver->Start(a);
    });
  }
  void TearDown() override { thread_.Stop(); }
  Thread thread_{"resolver-owner"};
};

TEST_F(AsyncResolverTest, ResolvesOnTheOwningThreadKeepingNameAndPort) {
  Waiter w;
  Start(&w, SocketAddress("localhost", 4321));
  ASSERT_TRUE(w.done.Wait(10000));
  EXPECT_TRUE(w.onOwner);
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(w.resolved.hostname(), "localhost");
  EXPECT_EQ(w.resolved.port(), 4321);
  EXPECT_TRUE(w.resolved.IsLoopbackIP());
  thread_.Invoke<void>([&] { w.resolver.reset(); });
}

TEST_F(AsyncResolverTest, FailuresAndLiteralsStillReportThroughTheSignal) {
  struct Case {
    SocketAddress address;
    bool ok;
  };
  const Case cases[] = {
      {SocketAddress(kUnencodableName, 80), false},
      {SocketAddress("", 80), false},
      {SocketAddress("127.0.0.5", 80), true},
  };
  for (const Case& c : cases) {
    Waiter w;
    Start(&w, c.address);
    ASSERT_TRUE(w.done.Wait(10000)) << c.address.ToString();
    EXPECT_EQ(w.error == 0, c.ok) << c.address.ToString();
    EXPECT_EQ(w.resolved.IsNil(), !c.ok) << c.address.ToString();
    thread_.Invoke<void>([&] { w.resolver.reset(); });
  }
}

TEST_F(AsyncResolverTest, CancelledOrDestroyedLookupsNeverReport) {
  Waiter cancelled, destroyed, witness;
  // Cancel in the same task as the start, before any result can be handled.
  thread_.Invoke<void>([&] {
    cancelled.resolver = std::make_unique<AsyncResolver>(&thread_);
    cancelled.resolver->SignalDone.Connect(&cancelled, &Waiter::OnDone);
    cancelled.resolver->Start(SocketAddress("localhost", 1));
    cancelled.resolver->Cancel();
    destroyed.resolver = std::make_unique<AsyncResolver>(&thread_);
    destroyed.resolver->SignalDone.Connect(&destroyed, &Waiter::OnDone);
    destroyed.resolver->Start(SocketAddress("localhost", 2));
    destroyed.resolver.reset();
  });
  // A later lookup on the same thread finishing shows the others had time.
  Start(&witness, SocketAddress("localhost", 3));
  ASSERT_TRUE(witness.done.Wait(10000));
  thread_.Invoke<void>([] {});  // drain anything queued behind it
  EXPECT_EQ(cancelled.calls, 0);
  EXPECT_EQ(destroyed.calls, 0);
  thread_.Invoke<void>([&] {
    cancelled.resolver.reset();
    witness.resolver.reset();
  });
}

}  // namespace
}  // namespace tavrin::rtc
