#include "client/main_window/reconnect_timers.h"

namespace tavrin {

int ReconnectTimers::TakeDue(int64_t nowMs) {
  int count = 0;
  while (!due_.empty() && due_.front() <= nowMs) {
    due_.pop_front();
    ++count;
  }
  return count;
}

}  // namespace tavrin
