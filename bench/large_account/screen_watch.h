// ScreenWatch: when a place of the screen first shows something, as the X
// server has it. A thread of its own, on an X connection of its own, reads
// the place's pixels every kPollMs and notes the first look that holds more
// than one colour: a list whose rows are drawn, where before there was only
// its background, the parent's or the empty screen. What the process thinks
// it painted plays no part.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavrin::bench {

class ScreenWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPollMs = 2;

  explicit ScreenWatch(std::string display);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  // Watches the rectangle (root-window pixels) from now on; forgets what an
  // earlier watch saw.
  void Watch(int x, int y, int width, int height);
  void Stop();
  // The first look at the rectangle that held drawn content.
  std::optional<Clock::time_point> drawn() const;

 private:
  void Run();

  const std::string display_;
  mutable std::mutex stateLock_;  // guards the rectangle, the generation and drawn_
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int generation_ = 0;
  std::optional<Clock::time_point> drawn_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavrin::bench
