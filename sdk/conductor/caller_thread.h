// CallerThread: makes the thread that creates the conductor (the user
// interface's thread) a message-queue thread without starting one, so it can
// make synchronous calls into "WorkerThread" and serve the ones made back to
// it while it waits. A thread that already has a current rtc::Thread keeps
// it; then this object stays inert.
#pragma once

#include "base/thread.h"

namespace tavrin {

class CallerThread : public rtc::Thread {
 public:
  CallerThread() : rtc::Thread("CallerThread") {}
  ~CallerThread() override;

  // On the creating thread. True when this object became its current thread.
  bool Attach();
  // On the same thread; undoes Attach (nothing when it did not attach).
  void Detach();
  bool attached() const { return attached_; }

 private:
  bool attached_ = false;
};

}  // namespace tavrin
