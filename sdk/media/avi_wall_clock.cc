/*
 * Supplies one process-wide AviWallClock that reads time() in whole seconds.
 */
#include "sdk/media/avi_wall_clock.h"

#include <ctime>

namespace tavrin {
namespace {

class SystemClock : public AviWallClock {
 public:
  int64_t NowSeconds() override { return static_cast<int64_t>(time(nullptr)); }
};

}  // namespace

AviWallClock* SystemAviWallClock() {
  static SystemClock clock;
  return &clock;
}

}  // namespace tavrin
