// long_op.cc: progress arithmetic and entry checks of the long whole-card
// operations.
#include "long_op.h"

#include "sorv.h"
#include "work.h"

namespace tavrin {

// Integer percent, with any progress shown as at least 1 and capped at 99 while running. For
// example, 2 of 300 gives 0, raised to 1, and 300 of 300 gives 100, reported as 99.
int SorvLongOp::Progress() const {
  const uint32_t t = total.load();
  const uint32_t d = done.load();
  if (!running.load() || t == 0) return -1;
  uint64_t pct = uint64_t{d} * 100 / t;
  if (pct == 0 && d > 0) pct = 1;
  return pct > 99 ? 99 : static_cast<int>(pct);
}

int SorvMountedCheck() {
  SorvWork_t* wk = SorvWorkGet();
  if (!SorvInitFlagGet() || !wk || !wk->wkUsedFlag) return SORV_ERR_NOT_INIT;
  return 0;
}

// Formatting is refused as busy before the open-handle check runs.
int SorvWholeCardCheck() {
  if (int r = SorvMountedCheck()) return r;
  if (SorvWorkGet()->wkFormatFlag.load()) return SORV_ERR_BUSY;
  return SorvBusyCheck();
}

}  // namespace tavrin
