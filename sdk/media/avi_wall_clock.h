// The wall clock the AVI recording writer reads: seconds since 1970 (UTC).
// Tests install a fake one to cross hours and durations instantly.
#pragma once

#include <cstdint>

namespace tavrin {

class AviWallClock {
 public:
  virtual ~AviWallClock() = default;
  virtual int64_t NowSeconds() = 0;
};

// The system's clock (time()).
AviWallClock* SystemAviWallClock();

}  // namespace tavrin
