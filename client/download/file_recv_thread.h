// FileRecvThread: the receiver thread of a FileRecver. It connects, reads
// the stream through FrameStreamParser and writes whole frames to the
// segment file; only whole frames reach the file, so a frame cut short is
// simply not written. The segment's four times, the finish mode and the
// saved range are read and written by the owner's thread too: they live
// under timesLock_.
//
// Nothing received is dropped without a report: a segment that pauses (no
// data for the receive time-out) keeps its file, and the frames that follow
// are appended, whether the device goes on where it stopped or sends the
// segment again from its start (the frames already stored are then skipped).
// A device that goes on after a pause may have skipped frames meanwhile, so
// the frames up to 5 s of PTS past the last one stored before the pause (and
// the first beyond) are judged: one further past the latest frame stored than
// the longest step between the segment's frames stored before, plus a second,
// fails the segment rather than leaving a hole (a gap of the recording's own
// there fails it too). Later steps, however long, are taken for the
// recording's own: a camera may record a picture every few seconds, or leave
// a gap. A segment that ends short of its range is reported failed.
//
// A segment file that cannot be opened for a reason that stays (no
// permission, a read-only folder, a name too long, a full disk) ends the
// connection with the segment reported not written (or disk full). For a
// reason that may pass (a refused lock, too many open files) the frames wait
// for a reopen at each frame, within bounds; a segment whose end comes (the
// end check, the next segment, the device's close, the range's end) while it
// has no file is reported not written too, as is one whose waiting frames
// outgrew the bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/log_sampler.h"
#include "client/download/frame_stream_parser.h"

namespace tavrin {

class FileRecver;

class FileRecvThread : public FrameStreamSink {
 public:
  // A segment file may not grow past this; the connection is closed then.
  static constexpr int64_t kMaxSegmentFileBytes = int64_t{4} << 30;
  // Only valid times are beyond this (2013-04-29).
  static constexpr int64_t kMinValidTime = 1367213842;
  // Whole frames are written once this many bytes of them are waiting (and
  // at a pause and at the segment's end).
  static constexpr size_t kWriteBatch = 99999;
  // After a pause, the frames up to this far past the last one stored
  // before it (and the first beyond) are judged for skipped frames.
  static constexpr uint64_t kJudgedAfterPauseUs = 5000000;
  // A judged frame more than this past the latest frame stored (audio or
  // video: they interleave), beyond the longest step between the frames
  // stored outside pauses, shows frames were skipped.
  static constexpr uint64_t kStepToleranceAfterPauseUs = 1000000;

  FileRecvThread(FileRecver* owner, std::string address, uint16_t port);
  ~FileRecvThread() override;

  void Start();
  // Raises the stop flag and wakes a blocked receive.
  void Stop();
  void Join();
  void ShutdownSocket();
  // After Join: deletes the segment file still open, which is unfinished.
  void DiscardOpenFile();

  void SetNamedTimes(int64_t begin, int64_t end);
  void SetFinishMode(int mode);
  void EndOfRange();
  int Progress(int* percent);
  void TimeCheck(int64_t* begin, int64_t* end);

  // FrameStreamSink, on the receiver thread.
  void OnFrameHeader(const FrameHeader& header) override;
  void OnFrameData(const uint8_t* data, size_t len) override;
  void OnFrameComplete() override;
  void OnFrameAbandoned() override;

 private:
  void Run();
  bool ConnectSocket();
  void ReceiveLoop();
  // Handles one readable socket; false when the connection ended.
  bool ReceiveSome(std::vector<uint8_t>& buffer);
  // Feeds one read to the parser; false (after the reports) when it ended the connection.
  bool Parse(const uint8_t* data, size_t len);
  // The connection ended with a write or parse failure: logs why and tells the owner.
  void EndOnBadData(FrameStreamError error);
  // A segment header for the segment already open: the device sends it again.
  bool IsResentStart(int64_t seconds) const;
  // The receive time-out passed without data; false when the connection ended.
  bool OnSilence();
  // True when, in the seconds judged after a pause, a frame at `pts` lies
  // further past the latest one stored than the segment's steps allow.
  bool SkipsFramesAfterPause(uint64_t pts) const;
  // Notes a frame at framePts_ stored: the latest PTS, the longest step, and
  // the end of the seconds judged after a pause once a frame lies past them.
  void NoteFrameStored();
  // Forgets the frames of the open segment, which starts afresh.
  void ForgetStoredFrames();
  // After a pause the device went on at `pts`, past a hole: the segment's
  // file goes, the owner hears it failed, and its remaining frames are dropped.
  void GiveUpSegmentWithGap(uint64_t pts);
  // Wakes the receive loop to look at the finish mode and the range's end.
  void Wake();
  bool RangeSent() const;
  // Ends the open segment as a new segment header does.
  void EndSegmentForNext();
  void StartSegment(int64_t begin);
  void FinishFile();
  // Opens the segment file, making the folder when it is missing. On a
  // failure that stays, the file error is noted (bad_) and the connection ends.
  bool OpenFile(bool truncate);
  // A segment is open and not handed on, but no file holds it.
  bool SegmentWithoutFile() const;
  // The open segment's frames did not all reach a file: it fails, reported
  // not written, and the rest of it is dropped.
  void FailUnstoredSegment();
  void CloseFile();
  void DeleteOpenFile();
  bool WritePending();
  // Remembers a failed write or open of the segment file and why.
  void NoteFileError(int error);
  bool DiskFull() const;
  void EndCheck();
  bool ResumeCheck();
  std::string NewSegmentPath(int64_t begin) const;
  int ProgressLocked(int64_t end, int* percent) const;

  FileRecver* const owner_;
  const std::string address_;
  const uint16_t port_;
  // The owner's save folder when this connection was made: a later change
  // is for the next connection.
  const std::string saveDir_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  int wakeFd_ = -1;  // an eventfd the owner's thread writes to wake the loop

  std::mutex socketLock_;  // guards fd_ against ShutdownSocket from the owner's thread
  int fd_ = -1;

  // Receiver thread only.
  FrameStreamParser parser_;
  std::vector<uint8_t> frame_;    // the frame in progress: record, then data
  std::vector<uint8_t> pending_;  // whole frames not yet written
  int file_ = -1;
  std::string segmentPath_;  // the current segment's file
  // Begins of the segments this connection delivered whole, and whether
  // the frames coming are dropped up to the next segment header (such a
  // segment sent again, or one given up).
  static constexpr size_t kMaxCompletedSegments = 4096;
  std::set<int64_t> completedBegins_;
  bool skipping_ = false;
  // The frame in progress is not stored (skipped segment, or a frame the
  // device sent again).
  bool skipFrame_ = false;
  // Frames stored for the open segment and the latest PTS among them; after
  // the device starts the segment again, up to resendSkipLeft_ frames no
  // later than resendMarkPts_ are the ones already stored.
  int64_t segmentFrames_ = 0;
  uint64_t lastPts_ = 0;
  int64_t resendSkipLeft_ = 0;
  uint64_t resendMarkPts_ = 0;
  // The longest step between successive frames stored outside the seconds
  // judged after a pause (0 while fewer than two are stored).
  uint64_t longestStepUs_ = 0;
  // The open segment paused after frames were stored, and the frames up to
  // kJudgedAfterPauseUs past pauseMarkPts_ (the latest stored before the
  // pause) must follow on from lastPts_.
  bool pausedSegment_ = false;
  uint64_t pauseMarkPts_ = 0;
  LogSampler skipLog_;
  LogSampler pauseLog_;
  uint64_t framePts_ = 0;  // the PTS of the frame in progress
  int64_t fileBytes_ = 0;
  bool bad_ = false;
  int fileErrno_ = 0;  // why the segment file could not be written, when it could not
  // The segment was handed on: its late frames are not written.
  bool finished_ = false;
  bool reopenFailed_ = false;
  int openErrno_ = 0;  // why the open segment's file last failed to open

  mutable std::mutex timesLock_;  // guards the fields below
  int64_t beginTime_ = 0;
  int64_t endTime_ = 0;
  int64_t namedBegin_ = 0;
  int64_t namedEnd_ = 0;
  int finishMode_ = -1;
  bool finishPending_ = false;
  bool rangeSent_ = false;
  int64_t savedBegin_ = 0;
  int64_t savedEnd_ = 0;
};

}  // namespace tavrin
