#include <gtest/gtest.h>

#include <vector>

#include "engine/fragmentation_header.h"
#include "engine/i420_video_frame.h"

namespace tavrin::webrtc {
namespace {

TEST(I420VideoFrameTest, CreateFrameCopiesPlanesFromWideStridesIntoTightOnes) {
  // 5x3 picture whose source rows carry junk bytes past their width.
  const int w = 5, h = 3;
  std::vector<uint8_t> y(8 * h, 0xEE), u(4 * 2, 0xEE), v(4 * 2, 0xEE);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * 8 + c] = static_cast<uint8_t>(r * 10 + c);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      u[r * 4 + c] = static_cast<uint8_t>(100 + r * 10 + c);
      v[r * 4 + c] = static_cast<uint8_t>(200 + r * 10 + c);
    }
  I420VideoFrame frame;
  ASSERT_EQ(frame.CreateFrame(y.data(), 8, u.data(), 4, v.data(), 4, w, h), 0);
  EXPECT_EQ(frame.stride(kYPlane), 5);
  EXPECT_EQ(frame.stride(kUPlane), 3);
  EXPECT_EQ(frame.allocated_size(kVPlane), 6u);
  EXPECT_EQ(frame.buffer(kYPlane)[2 * 5 + 4], 24);
  EXPECT_EQ(frame.buffer(kUPlane)[1 * 3 + 2], 112);
  EXPECT_EQ(frame.buffer(kVPlane)[0], 200);
}

TEST(I420VideoFrameTest, RejectsBadSizesAndStridesAndHoldsNothingAfterwards) {
  struct Case {
    int w, h, sy, su, sv;
  } cases[] = {{0, 4, 4, 2, 2},  {4, 0, 4, 2, 2},  {4, 4, 3, 2, 2}, {5, 4, 5, 2, 3},
               {-2, 4, 4, 2, 2}, {I420VideoFrame::kMaxDimension + 1, 2, 20000, 10000, 10000}};
  for (const Case& c : cases) {
    I420VideoFrame frame;
    ASSERT_EQ(frame.CreateEmptyFrame(4, 4, 4, 2, 2), 0);
    EXPECT_EQ(frame.CreateEmptyFrame(c.w, c.h, c.sy, c.su, c.sv), -1) << c.w << "x" << c.h;
    EXPECT_TRUE(frame.IsZeroSize());
    EXPECT_EQ(frame.buffer(kYPlane), nullptr);
  }
}

TEST(I420VideoFrameTest, CopiesShareBufferAndARewriteNeverChangesAHeldCopy) {
  I420VideoFrame frame;
  ASSERT_EQ(frame.CreateEmptyFrame(4, 2, 4, 2, 2), 0);
  frame.buffer(kYPlane)[0] = 7;
  I420VideoFrame held = frame;
  EXPECT_EQ(held.buffer(kYPlane), frame.buffer(kYPlane));
  ASSERT_EQ(frame.CreateEmptyFrame(4, 2, 4, 2, 2), 0);  // shared: must not reuse
  EXPECT_NE(held.buffer(kYPlane), frame.buffer(kYPlane));
  frame.buffer(kYPlane)[0] = 9;
  EXPECT_EQ(held.buffer(kYPlane)[0], 7);
  const uint8_t* own = frame.buffer(kYPlane);
  ASSERT_EQ(frame.CreateEmptyFrame(2, 2, 2, 1, 1), 0);  // sole owner, fits: reused
  EXPECT_EQ(frame.buffer(kYPlane), own);
}

TEST(RTPFragmentationHeaderTest, ResizeKeepsEntriesAndCopyIsDeep) {
  RTPFragmentationHeader header;
  header.VerifyAndAllocateFragmentationHeader(2);
  header.fragmentationOffset[1] = 40;
  header.fragmentationLength[1] = 9;
  header.VerifyAndAllocateFragmentationHeader(3);
  EXPECT_EQ(header.fragmentationVectorSize, 3);
  EXPECT_EQ(header.fragmentationOffset[1], 40u);
  EXPECT_EQ(header.fragmentationOffset[2], 0u);
  RTPFragmentationHeader copy = header;
  copy.fragmentationLength[1] = 1;
  EXPECT_EQ(header.fragmentationLength[1], 9u);
  header.VerifyAndAllocateFragmentationHeader(0);
  EXPECT_EQ(header.fragmentationOffset, nullptr);
  EXPECT_EQ(copy.fragmentationVectorSize, 3);
}

}  // namespace
}  // namespace tavrin::webrtc
