// The frame-rate limit of the send path: captures faster than the codec's
// rate are thinned to it over real time, slower ones pass whole, and
// capture times that wander around the period lose no picture.
#include "engine/frame_rate_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace tavrin::webrtc {
namespace {

struct Case {
  const char* name;
  double captureFps;
  int jitterMs;  // alternating early and late by this much
  uint32_t maxFramerate;
  double expectedFps;
};

TEST(FrameRateLimiter, EncodedRateOverTenSeconds) {
  const Case cases[] = {
      {"30 captured, 10 sent", 30, 0, 10, 10},
      {"30 captured with jitter", 30, 6, 10, 10},
      {"25 captured, 10 sent", 25, 0, 10, 10},
      {"10 captured with jitter", 10, 8, 10, 10},
      {"5 captured under 10", 5, 0, 10, 5},
      {"30 captured, 15 sent", 30, 3, 15, 15},
      {"no limit", 30, 0, 0, 30},
  };
  for (const Case& c : cases) {
    FrameRateLimiter limiter;
    limiter.SetMaxFramerate(c.maxFramerate);
    const int frames = static_cast<int>(std::lround(10 * c.captureFps));
    int admitted = 0;
    for (int i = 0; i < frames; ++i) {
      const int jitter = (i % 2 == 0 ? 1 : -1) * c.jitterMs;
      const int64_t ms = 1000000 + static_cast<int64_t>(std::lround(i * 1000 / c.captureFps)) + jitter;
      if (limiter.Admit(ms)) ++admitted;
    }
    EXPECT_NEAR(admitted / 10.0, c.expectedFps, c.expectedFps * 0.05) << c.name;
  }
}

TEST(FrameRateLimiter, AStalledCaptureResumesAtOnceAndTheFirstPictureAlwaysPasses) {
  FrameRateLimiter limiter;
  limiter.SetMaxFramerate(10);
  EXPECT_TRUE(limiter.Admit(5000));
  EXPECT_FALSE(limiter.Admit(5033));
  EXPECT_TRUE(limiter.Admit(9000));  // after four seconds without pictures
  EXPECT_FALSE(limiter.Admit(9033));
  EXPECT_TRUE(limiter.Admit(4000));  // a capture clock that went back
  limiter.SetMaxFramerate(5);        // a new rate starts a new grid
  EXPECT_TRUE(limiter.Admit(4033));
  EXPECT_FALSE(limiter.Admit(4133));
  EXPECT_TRUE(limiter.Admit(4233));
}

}  // namespace
}  // namespace tavrin::webrtc
