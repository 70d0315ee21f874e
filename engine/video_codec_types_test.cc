/*
 * Tests how I420VideoFrame copies planes, checks sizes, shares buffers between copies and wraps
 * planes owned elsewhere, and how RTPFragmentationHeader resizes and copies. The frame tests call
 * CreateFrame, CreateEmptyFrame and CreateFrameOver, then check strides, sizes and buffer
 * addresses. Comparing addresses is how they tell a reused buffer from a fresh one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/fragmentation_header.h"
#include "engine/i420_video_frame.h"

namespace tavrin::webrtc {
namespace {

TEST(I420VideoFrameTest, CreateFrameCopiesPlanesFromWideStridesIntoTightOnes) {
  // 5x3 picture whose source rows carry junk bytes past their width.
  const int w = 5, h = 3;
  // Source strides are 8 for Y and 4 for U and V, wider than the rows, so the 0xEE padding would
  // show up if it were copied.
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
  // The tight strides are the plane widths: 5 for Y, and (5+1)/2 = 3 for chroma. A 3-wide, (3+1)/2
  // = 2-high chroma plane holds 3*2 = 6 bytes.
  EXPECT_EQ(frame.stride(kYPlane), 5);
  EXPECT_EQ(frame.stride(kUPlane), 3);
  EXPECT_EQ(frame.allocated_size(kVPlane), 6u);
  // Row 2, column 4 at the tight stride of 5 is index 14; its source value was 2*10+4 = 24.
  EXPECT_EQ(frame.buffer(kYPlane)[2 * 5 + 4], 24);
  // U row 1, column 2 at stride 3 is index 5, written as 100+10+2 = 112.
  EXPECT_EQ(frame.buffer(kUPlane)[1 * 3 + 2], 112);
  EXPECT_EQ(frame.buffer(kVPlane)[0], 200);
}

TEST(I420VideoFrameTest, RejectsBadSizesAndStridesAndHoldsNothingAfterwards) {
  // Each case breaks one rule: zero width, zero height, a Y stride of 3 below width 4, a U stride
  // of 2 below the chroma width of 3 for width 5, a negative width, and a width past
  // kMaxDimension.
  struct Case {
    int w, h, sy, su, sv;
  } cases[] = {{0, 4, 4, 2, 2},  {4, 0, 4, 2, 2},  {4, 4, 3, 2, 2}, {5, 4, 5, 2, 3},
               {-2, 4, 4, 2, 2}, {I420VideoFrame::kMaxDimension + 1, 2, 20000, 10000, 10000}};
  for (const Case& c : cases) {
    I420VideoFrame frame;
    // The frame first gets a valid layout, so the checks below show that a refused call also drops
    // what the frame held.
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
  // The held copy still shares the buffer, so recreating the frame must allocate a new buffer
  // rather than write over the copy's pixels.
  ASSERT_EQ(frame.CreateEmptyFrame(4, 2, 4, 2, 2), 0);  // shared: must not reuse
  EXPECT_NE(held.buffer(kYPlane), frame.buffer(kYPlane));
  frame.buffer(kYPlane)[0] = 9;
  EXPECT_EQ(held.buffer(kYPlane)[0], 7);
  const uint8_t* own = frame.buffer(kYPlane);
  // Now frame alone owns its buffer and the smaller 2x2 layout fits in it, so the same address
  // comes back.
  ASSERT_EQ(frame.CreateEmptyFrame(2, 2, 2, 1, 1), 0);  // sole owner, fits: reused
  EXPECT_EQ(frame.buffer(kYPlane), own);
}

// A frame over planes that live elsewhere shows them without a copy, keeps
// their owner alive while any copy holds the frame, and is never written: a
// writer gets a buffer of its own.
TEST(I420VideoFrameTest, FrameOverForeignPlanesKeepsTheirOwnerAndIsNeverWritten) {
  // One buffer holds Y (stride 8, 4 rows), then U and V (stride 4, 2 rows each), every byte set to
  // 7.
  auto planes = std::make_shared<std::vector<uint8_t>>(8 * 4 + 4 * 2 * 2, 7);
  std::weak_ptr<std::vector<uint8_t>> alive = planes;
  uint8_t* y = planes->data();
  uint8_t* u = y + 8 * 4;
  uint8_t* v = u + 4 * 2;
  I420VideoFrame copy;
  {
    I420VideoFrame frame;
    ASSERT_EQ(frame.CreateFrameOver(planes, y, 8, u, 4, v, 4, 6, 4), 0);
    // After this reset the frame holds the only reference to the planes.
    planes.reset();
    EXPECT_EQ(frame.buffer(kYPlane), y);
    EXPECT_EQ(frame.buffer(kVPlane), v);
    EXPECT_EQ(frame.stride(kUPlane), 4);
    copy = frame;
  }
  // The inner frame is gone by here, so only copy's reference keeps the planes alive.
  EXPECT_FALSE(alive.expired()) << "the copy still holds the planes";
  I420VideoFrame writer = copy;
  // Recreating a copy of a frame over foreign planes gives it its own buffer. The address check
  // and copy's pixels staying 7 both show that nothing was written into the planes.
  ASSERT_EQ(writer.CreateEmptyFrame(6, 4, 6, 3, 3), 0);
  EXPECT_NE(writer.buffer(kYPlane), y);
  std::fill(writer.buffer(kYPlane), writer.buffer(kYPlane) + 6 * 4, uint8_t{0});
  EXPECT_EQ(copy.buffer(kYPlane)[0], 7);
  // Bad layouts and a missing owner are refused and leave nothing held.
  I420VideoFrame refused;
  // A null owner is refused, and so is a Y stride of 5 below the width of 6.
  EXPECT_EQ(refused.CreateFrameOver(nullptr, y, 8, u, 4, v, 4, 6, 4), -1);
  EXPECT_EQ(refused.CreateFrameOver(std::make_shared<int>(0), y, 5, u, 4, v, 4, 6, 4), -1);
  EXPECT_TRUE(refused.IsZeroSize());
  // ResetSize drops the last reference, so the weak pointer expires.
  copy.ResetSize();
  EXPECT_TRUE(alive.expired());
}

TEST(RTPFragmentationHeaderTest, ResizeKeepsEntriesAndCopyIsDeep) {
  RTPFragmentationHeader header;
  header.VerifyAndAllocateFragmentationHeader(2);
  header.fragmentationOffset[1] = 40;
  header.fragmentationLength[1] = 9;
  // Growing from 2 to 3 entries keeps entry 1 as it was and zeroes the new entry 2.
  header.VerifyAndAllocateFragmentationHeader(3);
  EXPECT_EQ(header.fragmentationVectorSize, 3);
  EXPECT_EQ(header.fragmentationOffset[1], 40u);
  EXPECT_EQ(header.fragmentationOffset[2], 0u);
  // The copy gets its own arrays, so changing its entry leaves header's at 9.
  RTPFragmentationHeader copy = header;
  copy.fragmentationLength[1] = 1;
  EXPECT_EQ(header.fragmentationLength[1], 9u);
  // A size of 0 frees the arrays; the copy made earlier keeps its 3 entries.
  header.VerifyAndAllocateFragmentationHeader(0);
  EXPECT_EQ(header.fragmentationOffset, nullptr);
  EXPECT_EQ(copy.fragmentationVectorSize, 3);
}

}  // namespace
}  // namespace tavrin::webrtc
