// read_ahead.h: a read handle's helper thread, which reads the next run of
// clusters from the card while the caller still works through the current
// one, so copying the card's bytes overlaps the caller's use of them.
#ifndef SORV_SRC_READ_AHEAD_H_
#define SORV_SRC_READ_AHEAD_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin {

class SorvReadAhead {
 public:
  SorvReadAhead() = default;
  SorvReadAhead(const SorvReadAhead&) = delete;
  SorvReadAhead& operator=(const SorvReadAhead&) = delete;
  // Waits for the read in flight and ends the thread.
  ~SorvReadAhead();

  // Runs `read` (reads of the card into a buffer the caller leaves alone
  // until Wait) on the helper thread, started on first use. One at a time:
  // a started one must be waited for first. False when no thread could be
  // started.
  bool Start(std::function<bool()> read);
  // True from Start until Wait.
  bool pending() const { return pending_; }
  // Waits for the read Start began: what it returned. Only after this
  // may its buffer be used or freed.
  bool Wait();

 private:
  void Loop();

  std::thread thread_;
  bool pending_ = false;  // the caller's side only
  std::mutex lock_;        // guards what follows
  std::condition_variable changed_;
  bool asked_ = false;
  bool done_ = false;
  bool ok_ = false;
  bool stop_ = false;
  std::function<bool()> read_;
};

}  // namespace tavrin

#endif  // SORV_SRC_READ_AHEAD_H_
