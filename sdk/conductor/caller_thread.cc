#include "sdk/conductor/caller_thread.h"

namespace tavrin {

CallerThread::~CallerThread() { Detach(); }

bool CallerThread::Attach() {
  if (attached_ || rtc::Thread::Current() != nullptr) return false;
  // Nothing is posted to the caller: the worker only invokes back, and a
  // caller blocked in an invoke serves those itself. No wake-up is needed.
  attached_ = WrapCurrent([] {});
  return attached_;
}

void CallerThread::Detach() {
  if (!attached_) return;
  UnwrapCurrent();
  attached_ = false;
}

}  // namespace tavrin
