// The resend allowance: earned at half the media bytes, spent whole or not
// at all, and capped at half of what the last second sent.
#include "engine/retransmission_budget.h"

#include <gtest/gtest.h>

namespace tavrin::webrtc {
namespace {

TEST(RetransmissionBudget, EarnsHalfTheMediaAndSpendsOnlyWhatItHas) {
  RetransmissionBudget budget;
  EXPECT_FALSE(budget.TrySpend(1, 0));  // nothing sent, nothing to resend with
  budget.OnMediaSent(1000, 0);
  EXPECT_EQ(budget.Available(0), 500u);
  EXPECT_TRUE(budget.TrySpend(400, 10));
  EXPECT_FALSE(budget.TrySpend(101, 10));  // refused whole, nothing taken
  EXPECT_TRUE(budget.TrySpend(100, 10));
  EXPECT_EQ(budget.Available(10), 0u);
  budget.OnMediaSent(1, 20);  // half a byte: kept, not rounded away
  budget.OnMediaSent(1, 20);
  EXPECT_TRUE(budget.TrySpend(1, 20));
}

TEST(RetransmissionBudget, AQuietSpellSavesNoMoreThanHalfTheLastSecond) {
  RetransmissionBudget budget;
  // Ten seconds of 10 KB every 100 ms with no resends: only the last
  // second's share is kept.
  for (int64_t t = 0; t < 10000; t += 100) budget.OnMediaSent(10000, t);
  EXPECT_EQ(budget.Available(9900), 50000u);
  // As the sending stops, the allowance shrinks with the window.
  EXPECT_EQ(budget.Available(10450), 25000u);
  EXPECT_EQ(budget.Available(10850), 5000u);
  EXPECT_EQ(budget.Available(10900), 0u);
  EXPECT_EQ(budget.Available(60000), 0u);
  budget.OnMediaSent(2000, 60000);
  EXPECT_EQ(budget.Available(60000), 1000u);
}

}  // namespace
}  // namespace tavrin::webrtc
