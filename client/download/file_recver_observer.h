// What a FileRecver tells its owner. Every call but OnTimeMismatch comes from
// the receiver's own thread or from a conversion thread: the owner carries
// it to its own thread (the window's message queue) before touching its
// state. recverId tells the owner's receivers apart.
#pragma once

#include <cstdint>

namespace tavrin {

// Receive-side error codes, as the owner knows them.
inline constexpr int kRecvErrorReset = 10054;
inline constexpr int kRecvErrorTimedOut = 10060;

// The state field of OnRecvState.
// kRecvDiskFull: the segment could not be stored, the download folder's disk
// being full; like kRecvFailed, the segment's file is gone.
// kRecvNotWritten: the segment could not be stored for another reason (the
// folder refuses the file, a write failed, no file could be opened by its
// end); the segment's file is gone.
enum RecvState {
  kRecvBegan = 0,
  kRecvProgress = 1,
  kRecvComplete = 2,
  kRecvFailed = 3,
  kRecvDiskFull = 4,
  kRecvNotWritten = 5,
};

class FileRecverObserver {
 public:
  virtual ~FileRecverObserver() = default;
  virtual void OnRecvState(int64_t recverId, int state, int64_t begin, int percent) = 0;
  // The connection ended (closed, reset, failed or never made).
  virtual void OnRecvClosed(int64_t recverId) = 0;
  virtual void OnRecvTimeout(int64_t recverId, int code) = 0;
  // A segment began: the owner hands this receiver the range that starts
  // there (SetNamedTimes) and marks it as receiving.
  virtual void OnRecvSegmentBegin(int64_t recverId, int64_t begin) = 0;
  // The conversion of a complete segment ended; start and end are the range
  // the receiver was given for it. When it failed, writeError is the errno
  // of a write to the video folder that failed (a full disk), else 0.
  virtual void OnConverted(int64_t recverId, int64_t start, int64_t end, bool ok, int writeError) = 0;
  virtual void StartProgressTimer(int timerId) = 0;
  virtual void KillProgressTimer(int timerId) = 0;
  // On the caller's thread, from GetTimes: the segment received is not the
  // one asked for.
  virtual void OnTimeMismatch(int64_t recverId, int64_t begin) = 0;
  // After EndOfRange: the range's last segment was handed on (or given up)
  // and the connection ended quietly.
  virtual void OnRecvRangeDone(int64_t /*recverId*/) {}
};

}  // namespace tavrin
