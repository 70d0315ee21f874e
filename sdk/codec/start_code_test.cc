/*
 * Table and trace tests of the start-code search and the fragmenting built on it, including the
 * limit on the number of fragments.
 */
#include "sdk/codec/start_code.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::webrtc {
namespace {

// Each case checks one rule: a code can start nowhere in the last four bytes, three-byte codes are
// never found, and the skips over non-zero bytes never step past a code.
TEST(FindStartCodeTest, FindsOnlyFourByteCodesBeforeTheLastFourBytes) {
  struct Case {
    std::vector<uint8_t> data;
    int32_t expected;
  } cases[] = {
      {{}, -1},
      {{0, 0, 0, 1}, -1},                       // starts in the last four bytes
      {{0, 0, 0, 1, 0x65}, 0},
      {{0, 0, 1, 0x65, 0x88, 0x11}, -1},        // three-byte code only
      {{0x12, 0, 0, 0, 1, 0x67}, 1},
      {{0, 0, 0, 0, 0, 1, 0x41, 7}, 2},         // a run of zeros before the 1
      {{0, 1, 0, 0, 0, 1, 0x41}, 2},
      {{0, 0, 2, 0, 0, 0, 1, 9}, 3},
      {{9, 9, 9, 0, 0, 0, 1}, -1},              // code ends the buffer
      {{0, 0, 0, 2, 0, 0, 0, 1, 0x68}, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindStartCode(c.data.data(), static_cast<uint32_t>(c.data.size())), c.expected)
        << ::testing::PrintToString(c.data);
  }
  EXPECT_EQ(FindStartCode(nullptr, 8), -1);
}

TEST(FragmentAtStartCodesTest, OneFragmentPerStartCodeUpToTheNextOne) {
  const std::vector<uint8_t> data = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3,
                                     0, 0, 1, 9,  /* three-byte: stays inside */
                                     0, 0, 0, 1, 0x65, 4, 5, 6};
  RTPFragmentationHeader header;
  // The codes sit at 0, 7 and 17 in 25 bytes, so the offsets are 4, 11 and 21 and the lengths are
  // 7-4=3, 17-11=6 and 25-21=4. The three-byte code at 13 stays inside the second fragment.
  ASSERT_EQ(FragmentAtStartCodes(data.data(), data.size(), &header), 3);
  EXPECT_EQ(header.fragmentationOffset[0], 4u);
  EXPECT_EQ(header.fragmentationLength[0], 3u);
  EXPECT_EQ(header.fragmentationOffset[1], 11u);
  EXPECT_EQ(header.fragmentationLength[1], 6u);
  EXPECT_EQ(header.fragmentationOffset[2], 21u);
  EXPECT_EQ(header.fragmentationLength[2], 4u);
  EXPECT_EQ(header.fragmentationPlType[2], 0);

  const std::vector<uint8_t> none = {0, 0, 1, 0x65, 1, 2};
  EXPECT_EQ(FragmentAtStartCodes(none.data(), none.size(), &header), 0);
  EXPECT_EQ(header.fragmentationVectorSize, 0);
}

// Each unit is 6 bytes, and there are 8 more units than the limit allows.
TEST(FragmentAtStartCodesTest, StopsAtTheLimitAndTheLastRunsToTheEnd) {
  // A 1080p picture with one slice per macroblock row has 68 slices.
  static_assert(kMaxStartCodeFragments >= 68 + 3);
  std::vector<uint8_t> data;
  for (int i = 0; i < kMaxStartCodeFragments + 8; ++i)
    data.insert(data.end(), {0, 0, 0, 1, 0x41, static_cast<uint8_t>(i)});
  RTPFragmentationHeader header;
  ASSERT_EQ(FragmentAtStartCodes(data.data(), data.size(), &header), kMaxStartCodeFragments);
  const size_t last = kMaxStartCodeFragments - 1;
  // The last fragment is number 263. It starts at 263*6+4 and runs to the end, so it holds the 8
  // surplus units as well.
  EXPECT_EQ(header.fragmentationOffset[last], last * 6 + 4);
  EXPECT_EQ(header.fragmentationLength[last], data.size() - (last * 6 + 4));
}

}  // namespace
}  // namespace tavrin::webrtc
