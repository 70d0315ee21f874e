// What ends the camera program: a "quit" line or the end of standard input,
// or SIGTERM or SIGINT (what kill, a service manager, a container stop or
// Ctrl-C send). The two signals are blocked in every thread and read from a
// signalfd by Wait, so no handler runs and the program's quit path runs on
// the thread that waits, as it does for the quit line.
#pragma once

namespace tavrin {

class QuitRequest {
 public:
  enum class Reason { kQuitLine, kEndOfInput, kSignal, kError };

  // Blocks the signals in the calling thread and so in every thread it
  // starts afterwards: construct it first in main, before any thread.
  QuitRequest();
  ~QuitRequest();
  QuitRequest(const QuitRequest&) = delete;
  QuitRequest& operator=(const QuitRequest&) = delete;

  // Waits for the first of them; `*signal` is its number for kSignal.
  Reason Wait(int* signal);
  // From now on a further signal ends the program at once, with the
  // signal's default action: the way out when the quit path hangs.
  void StopWatching();

 private:
  int signalFd_ = -1;
};

}  // namespace tavrin
