// long_op.h: the running flag and progress counters of the long whole-card
// operations (check, recovery), read and cleared by their Stop and
// ProgressGet exports from another thread, and the entry checks they share.
#ifndef SORV_SRC_LONG_OP_H_
#define SORV_SRC_LONG_OP_H_

#include <atomic>
#include <cstdint>

namespace tavrin {

struct SorvLongOp {
  std::atomic<uint8_t> running{0};
  std::atomic<uint32_t> done{0};
  std::atomic<uint32_t> total{0};

  void Start(uint32_t t) {
    done.store(0);
    total.store(t);
    running.store(1);
  }
  void Stop() {
    running.store(0);
    done.store(0);
    total.store(0);
  }
  // -1 when not running or nothing to count; else 1..99.
  int Progress() const;
};

// Initialised with a work record (the card's status may be non-zero): 0,
// else -25.
int SorvMountedCheck();
// Mounted, no format running, no handle open: 0 or -25, -7, -12, -13.
int SorvWholeCardCheck();

}  // namespace tavrin

#endif  // SORV_SRC_LONG_OP_H_
