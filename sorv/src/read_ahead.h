// read_ahead.h: a read handle's helper thread, which reads the next run of
// clusters from the card while the caller still works through the current
// one, so copying the card's bytes overlaps the caller's use of them.
#ifndef SORV_SRC_READ_AHEAD_H_
#define SORV_SRC_READ_AHEAD_H_

#include <condition_variable>
#include <cstdint>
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

  // Starts reading [addr, addr + len) of the card into buf on the helper
  // thread (started on first use). One read at a time: a started one must
  // be waited for first. False when no thread could be started.
  bool Start(uint64_t addr, uint8_t* buf, uint64_t len);
  // True from Start until Wait.
  bool pending() const { return pending_; }
  // Waits for the read Start began: true when it read every byte. Only
  // after it returns may buf be used or freed.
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
  uint64_t addr_ = 0;
  uint64_t len_ = 0;
  uint8_t* buf_ = nullptr;
};

}  // namespace tavrin

#endif  // SORV_SRC_READ_AHEAD_H_
