// The first-picture record's bounds: a sender that changes before the first
// picture, and more distinct pictures than it remembers.
#include "engine/first_picture_record.h"

#include <gtest/gtest.h>

namespace tavrin::webrtc {
namespace {

TEST(FirstPictureRecordTest, AnEarlierSendersPicturesAreAllPassedOver) {
  FirstPictureRecord record;
  // The old sender's stamps are far ahead of the new one's: compared on one
  // clock they would look newer than the first picture decoded.
  record.OnPacket(900000);
  record.OnPacket(909000);
  record.OnNewSender();
  record.OnPacket(0);
  record.OnPacket(9000);
  record.OnDecoded(9000);
  EXPECT_EQ(record.passedOver(), 3u);
  EXPECT_EQ(record.waitMs(), 100);  // measured on the new sender's clock
  // Settled: a later sender or picture changes nothing.
  record.OnNewSender();
  record.OnPacket(18000);
  record.OnDecoded(18000);
  EXPECT_EQ(record.passedOver(), 3u);
  EXPECT_EQ(record.waitMs(), 100);
}

TEST(FirstPictureRecordTest, PicturesBeyondWhatItRemembersStillCount) {
  FirstPictureRecord record;
  const uint32_t pictures = FirstPictureRecord::kMaxTracked + 44;
  for (uint32_t i = 0; i < pictures; ++i) {
    record.OnPacket(i * 3000);
    record.OnPacket(i * 3000);  // a picture's second packet
  }
  record.OnDecoded(pictures * 3000);
  EXPECT_EQ(record.passedOver(), pictures);
  EXPECT_EQ(record.waitMs(), static_cast<int64_t>(pictures) * 3000 / 90);
}

}  // namespace
}  // namespace tavrin::webrtc
