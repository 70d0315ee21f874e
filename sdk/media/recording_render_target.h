// RecordingRenderTarget: a RenderTarget for tests that keeps a copy of the
// newest picture, counts what it was given, measures the longest wait
// between pictures and can show each picture to an observer. DeliverFrame
// comes on an engine render thread, the test reads on its own: frameLock_
// guards the copy, and WaitForFrames blocks until enough pictures arrived.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "sdk/include/render_target.h"

namespace tavrin {

class RecordingRenderTarget : public RenderTarget {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;  // tight rows of width * 4 bytes
  };

  void DeliverFrame(const RenderFrame& frame) override {
    if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width * 4) return;
    std::lock_guard<std::mutex> guard(frameLock_);
    last_.width = frame.width;
    last_.height = frame.height;
    const size_t row = static_cast<size_t>(frame.width) * 4;
    last_.argb.resize(row * static_cast<size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y)
      std::memcpy(last_.argb.data() + row * static_cast<size_t>(y), frame.pixels + static_cast<size_t>(frame.stride) * static_cast<size_t>(y), row);
    ++frames_;
    const auto now = std::chrono::steady_clock::now();
    if (watchingGaps_ && now - lastPicture_ > longestGap_) longestGap_ = now - lastPicture_;
    lastPicture_ = now;
    if (observer_) observer_(last_);
    arrived_.notify_all();
  }
  void Clear() override {
    std::lock_guard<std::mutex> guard(frameLock_);
    ++clears_;
  }

  // True once `count` pictures arrived in all, false when `timeout` passed first.
  bool WaitForFrames(int64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(frameLock_);
    return arrived_.wait_for(lock, timeout, [&] { return frames_ >= count; });
  }
  Picture Last() const {
    std::lock_guard<std::mutex> guard(frameLock_);
    return last_;
  }
  int64_t frames() const {
    std::lock_guard<std::mutex> guard(frameLock_);
    return frames_;
  }
  // Called with every picture from now on, on the render thread (an empty
  // function stops it).
  void SetPictureObserver(std::function<void(const Picture&)> observer) {
    std::lock_guard<std::mutex> guard(frameLock_);
    observer_ = std::move(observer);
  }
  // From now on, the longest time without a picture, up to the moment
  // LongestGap asks: pictures that stopped for good count too.
  void WatchGaps() {
    std::lock_guard<std::mutex> guard(frameLock_);
    watchingGaps_ = true;
    lastPicture_ = std::chrono::steady_clock::now();
    longestGap_ = {};
  }
  std::chrono::milliseconds LongestGap() const {
    std::lock_guard<std::mutex> guard(frameLock_);
    if (!watchingGaps_) return std::chrono::milliseconds(0);
    const auto sinceLast = std::chrono::steady_clock::now() - lastPicture_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longestGap_, sinceLast));
  }
  int64_t clears() const {
    std::lock_guard<std::mutex> guard(frameLock_);
    return clears_;
  }

 private:
  mutable std::mutex frameLock_;  // guards everything below
  std::condition_variable arrived_;
  Picture last_;
  int64_t frames_ = 0;
  int64_t clears_ = 0;
  std::function<void(const Picture&)> observer_;
  bool watchingGaps_ = false;
  std::chrono::steady_clock::time_point lastPicture_;
  std::chrono::steady_clock::duration longestGap_{};
};

}  // namespace tavrin
