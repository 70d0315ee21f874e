// Tests of the helpers: digests and CRC-32 against published vectors, the
// OS random source, Event and RecursiveLock.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/crc32.h"
#include "base/crypto_random.h"
#include "base/event.h"
#include "base/message_digest.h"
#include "base/recursive_lock.h"

namespace tavrin::rtc {
namespace {

TEST(DigestTest, KnownVectors) {
  // Digests are checked as lowercase hex, which tests HexEncode as well.
  EXPECT_EQ(HexEncode(ComputeSha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(HexEncode(ComputeSha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(HexEncode(ComputeMd5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexEncode(ComputeMd5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // RFC 2202 test case 2.
  const std::string data = "what do ya want for nothing?";
  EXPECT_EQ(HexEncode(ComputeHmacSha1("Jefe", data.data(), data.size())),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(Crc32Test, KnownVectorsAndChaining) {
  // An empty input yields 0, since the all-ones initial value and final XOR cancel.
  EXPECT_EQ(ComputeCrc32(""), 0u);
  EXPECT_EQ(ComputeCrc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(ComputeCrc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  // Continuing the CRC of "12345" with "6789" must equal the one-shot CRC of "123456789".
  EXPECT_EQ(UpdateCrc32(ComputeCrc32("12345"), "6789", 4), 0xCBF43926u);
}

TEST(RandomTest, ValuesVaryAndStayInRange) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 64; ++i) seen.insert(CreateRandomUint64());
  EXPECT_EQ(seen.size(), 64u);  // a repeat among 64 draws of 2^64 means a broken source
  std::set<uint32_t> below;
  // All ten values must appear; any one is missed in 2000 draws with probability 0.9^2000, which
  // is negligible.
  for (int i = 0; i < 2000; ++i) {
    const uint32_t v = CreateRandomBelow(10);
    ASSERT_LT(v, 10u);
    below.insert(v);
  }
  EXPECT_EQ(below.size(), 10u);
  // A bound of 0 returns 0 instead of dividing by zero.
  EXPECT_EQ(CreateRandomBelow(0), 0u);
  const std::string s = CreateRandomString(32);
  EXPECT_EQ(s.size(), 32u);
  // Every character must come from the 64-character alphabet CreateRandomString draws from.
  EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), std::string::npos);
  // Two 32-character draws match only if the source is broken.
  EXPECT_NE(s, CreateRandomString(32));
}

TEST(EventTest, AutoAndManualReset) {
  Event autoReset;
  EXPECT_FALSE(autoReset.Wait(0));
  autoReset.Set();
  EXPECT_TRUE(autoReset.Wait(0));
  EXPECT_FALSE(autoReset.Wait(0));  // consumed by the wait
  // A manual-reset event, created set, stays set across waits until Reset.
  Event manual(true, true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
  Event crossThread;
  // A Set from another thread must wake a wait with no limit.
  std::thread t([&] { crossThread.Set(); });
  EXPECT_TRUE(crossThread.Wait(Event::kForever));
  t.join();
}

TEST(RecursiveLockTest, ReentrantForTheHolderExclusiveForOthers) {
  RecursiveLock lock;
  ScopedLock outer(&lock);
  {
    ScopedLock inner(&lock);  // same thread: no deadlock
    std::atomic<bool> otherGot{true};
    // Another thread's TryLock must fail while this thread holds the lock twice.
    std::thread t([&] { otherGot = lock.TryLock(); });
    t.join();
    EXPECT_FALSE(otherGot);
  }
}

}  // namespace
}  // namespace tavrin::rtc
