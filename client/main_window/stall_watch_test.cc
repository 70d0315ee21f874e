// StallWatch: a view stalls after more than eight unchanged reports; two
// stalls ask for retries, the third gives up, and moving bytes reset the
// count of unchanged reports.
#include "client/main_window/stall_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin {
namespace {

using Verdict = StallWatch::Verdict;

// The verdicts of `reports` reports of the same byte count.
std::vector<Verdict> Same(StallWatch& watch, int64_t bytes, int reports) {
  std::vector<Verdict> verdicts;
  for (int i = 0; i < reports; ++i) verdicts.push_back(watch.Sample(bytes));
  return verdicts;
}

TEST(StallWatchTest, TheNinthUnchangedReportIsAStallAndTheThirdStallGivesUp) {
  StallWatch watch;
  // The first report of 0 bytes already equals the start.
  std::vector<Verdict> verdicts = Same(watch, 0, 9);
  EXPECT_EQ(verdicts.back(), Verdict::kRetry);
  verdicts.pop_back();
  for (Verdict verdict : verdicts) EXPECT_EQ(verdict, Verdict::kFlowing);
  EXPECT_EQ(Same(watch, 0, 9).back(), Verdict::kRetry);
  EXPECT_EQ(Same(watch, 0, 9).back(), Verdict::kGiveUp);
  // Given up: the count of stalls starts again.
  EXPECT_EQ(Same(watch, 0, 1).back(), Verdict::kRetry) << "still stalled: the next unchanged report retries at once";
}

TEST(StallWatchTest, BytesWithinTheSameKilobyteCountAsUnchangedAndNewOnesResetTheCount) {
  StallWatch watch;
  watch.Sample(4096);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(watch.Sample(4096 + 100 * i), Verdict::kFlowing);
  EXPECT_EQ(watch.Sample(5120), Verdict::kFlowing);  // a new kilobyte
  for (int i = 0; i < 8; ++i) EXPECT_EQ(watch.Sample(5120), Verdict::kFlowing);
  EXPECT_EQ(watch.Sample(5120), Verdict::kRetry);
}

}  // namespace
}  // namespace tavrin
