// read_ahead.cc: the read handle's helper thread for runs of clusters.
#include "read_ahead.h"

#include <system_error>
#include <utility>

namespace tavrin {

SorvReadAhead::~SorvReadAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();  // a read asked for is finished first
}

bool SorvReadAhead::Start(std::function<bool()> read) {
  if (pending_) return false;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&SorvReadAhead::Loop, this);
    } catch (const std::system_error&) {
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    read_ = std::move(read);
    done_ = false;
    asked_ = true;
  }
  changed_.notify_all();
  pending_ = true;
  return true;
}

bool SorvReadAhead::Wait() {
  if (!pending_) return false;
  pending_ = false;
  std::unique_lock<std::mutex> g(lock_);
  changed_.wait(g, [this] { return done_; });
  return ok_;
}

void SorvReadAhead::Loop() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    changed_.wait(g, [this] { return asked_ || stop_; });
    if (!asked_) return;
    asked_ = false;
    std::function<bool()> read = std::move(read_);
    g.unlock();
    const bool ok = read();
    g.lock();
    ok_ = ok;
    done_ = true;
    changed_.notify_all();
  }
}

}  // namespace tavrin
