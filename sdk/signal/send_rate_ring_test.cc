// Tests of the send-rate ring: 200 accepted sends in any 1000 ms, with
// 32-bit ticks that may wrap.
#include "sdk/signal/send_rate_ring.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tavrin {
namespace {

// From several start ticks, the last ones just before the 32-bit wrap so the
// window straddles it.
class SendRateRingTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SendRateRingTest, TwoHundredPerSecond) {
  const uint32_t t0 = GetParam();
  SendRateRing ring;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ring.Check(t0 + static_cast<uint32_t>(i))) << i;
  EXPECT_FALSE(ring.Check(t0 + 200));
  EXPECT_FALSE(ring.Check(t0 + 999));
  // 1000 ms after the oldest accepted send.
  EXPECT_TRUE(ring.Check(t0 + 1000));
  // The oldest is now t0 + 1: one more slot opens each millisecond.
  EXPECT_FALSE(ring.Check(t0 + 1000));
  EXPECT_TRUE(ring.Check(t0 + 1001));
  EXPECT_FALSE(ring.Check(t0 + 1001));
  // Refusals recorded nothing: after a quiet second all 200 are free again.
  const uint32_t later = t0 + 5000;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ring.Check(later)) << i;
  EXPECT_FALSE(ring.Check(later + 999));
}

INSTANTIATE_TEST_SUITE_P(Ticks, SendRateRingTest,
                         ::testing::Values(1000u, UINT32_MAX - 100u, UINT32_MAX - 1000u, UINT32_MAX));

TEST(SendRateRingBasics, SparseSendsAreNeverRefused) {
  SendRateRing ring;
  for (uint32_t t = 0; t < 100000; t += 6) ASSERT_TRUE(ring.Check(t)) << t;
}

}  // namespace
}  // namespace tavrin
