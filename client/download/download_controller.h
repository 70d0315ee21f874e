// The download side of the history window, without any UI: the queue of
// per-device download tasks and requests, the "file_trans_req" resends, the
// receivers' and the device's transfer events, cancellation, and the rows of
// DownVInfo. The window forwards its messages and timers here; effects go
// out through DownloadHost (requests, boxes, timers, receivers) and
// DownloadListView (the download list window, when open).
//
// Threads: every operation runs on the owner's (UI) thread. Receiver events
// arrive on receiver and conversion threads and are posted to that thread
// through DownloadHost::Post before they touch any state here; row writes
// run in order on one worker that the controller joins.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/db/down_v_info_record.h"
#include "client/download/download_receiver.h"
#include "client/download/download_row_worker.h"
#include "client/download/file_recver_observer.h"

namespace tavrin {

class DB;

enum DownloadState {
  DOWNLOAD_TRANSCODING = 1,
  DOWNLOAD_FAILED = 2,
  DOWNLOAD_WAITING = 3,
  DOWNLOAD_STOPPED = 4,
  DOWNLOAD_FINISHED = 5,
  DOWNLOAD_CONVERT_FAILED = 6,
  DOWNLOAD_RECEIVING = 7,
};

struct DownloadEntry {
  int64_t start = 0;
  int64_t end = 0;
  int32_t state = DOWNLOAD_WAITING;
  int32_t mark = 0;  // 0 range transfer, 1 single file, 2 closed
};

struct DownloadTask {
  std::string cid;
  std::unique_ptr<DownloadReceiver> recver;
  std::vector<DownloadEntry> entries;
};

struct DownloadRequest {
  int32_t kind = 0;  // 0 range, 1 single file
  int64_t start = 0;
  int64_t end = 0;
  std::string cid;
  std::vector<DownloadEntry> entries;
};

// A recorded segment of the history list: its own Unix start and length.
struct RecordedSegment {
  int64_t start = 0;
  int64_t duration = 0;
};

// String-table ids of the boxes the controller asks for.
enum DownloadText {
  kTextDownloadFailed = 300,
  kTextNeedSameLan = 320,
  kTextRangeTooShort = 325,
  kTextConnectTimeout = 327,
  kTextFileNotExist = 330,
  kTextDeviceInitFailed = 331,
  kTextTransferFailed = 332,
  kTextRangeEmpty = 366,
  kTextDownloadDiskFull = 380,
  kTextDiskFull = 370,
  kTextVideoNotWritten = 371,
};

class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  virtual void FileTransReq(const std::string& cid, int64_t start, int64_t end) = 0;
  virtual void RefuseFilesTransReq(const std::string& cid, int64_t start, int64_t end) = 0;
  // A message box of text `textId` (and ": " and `detailId` when not 0);
  // timeoutMs 0 waits for the user.
  virtual void ShowMessage(int textId, int detailId, int timeoutMs) = 0;
  virtual void SetTimer(int id, int ms) = 0;
  virtual void KillTimer(int id) = 0;
  // Runs `task` later on the owner's thread.
  virtual void Post(std::function<void()> task) = 0;
  virtual void SetDownListDot(bool on) = 0;
  virtual std::unique_ptr<DownloadReceiver> MakeReceiver(FileRecverObserver* observer) = 0;
  virtual int64_t Now() = 0;
  // The download folder the settings name now: each transfer takes it when
  // the device accepts it, and rows are named for it when made.
  virtual std::string VideoPath() = 0;
};

class DownloadListView {
 public:
  virtual ~DownloadListView() = default;
  // percent: -1 when the event carries none.
  virtual void OnItemState(const std::string& cid, int64_t start, int64_t end, int state, int percent) = 0;
  virtual void OnRemoveItem(const std::string& cid, int64_t start, int64_t end) = 0;
  virtual void FailWaitingItems(const std::string& cid, int state) = 0;
};

class DownloadController : private FileRecverObserver {
 public:
  static constexpr int kResendTimerId = 2;
  static constexpr int kResendMs = 9000;
  static constexpr int kProgressMs = 1000;
  static constexpr int kTimeoutsBeforeGivingUp = 18;

  DownloadController(DownloadHost* host, DB* db, uint16_t receiverPort);
  ~DownloadController() override;

  void SetListView(DownloadListView* view) { list_ = view; }
  void SetSegments(std::vector<RecordedSegment> segments) { segments_ = std::move(segments); }
  void SetOpenDevice(std::string cid) { openCid_ = std::move(cid); }

  // The user kept a range on the timeline.
  void OnSliderKeep(int64_t start, int64_t end);
  void RequestRange(int64_t* start, int64_t* end, bool queued);
  void AddDownloadEntry(const std::string& cid, int64_t start, int64_t end, int state, int mark);
  void QueueRequest(const std::string& cid, int64_t start, int64_t end, int state,
                    const std::vector<DownloadEntry>& entries);
  void QueueRetry(const std::string& cid, int64_t start, int64_t end, int state);
  void SetEntryState(const std::string& cid, int state, int all, int64_t start, int64_t end, int mark);
  void SetQueuedEntryState(const std::string& cid, int state, int all, int64_t start, int64_t end, int mark);
  bool IsQueued(const std::string& cid, int64_t start, int64_t end) const;
  bool IsInTaskList(const std::string& cid, int64_t start, int64_t end) const;
  int GetEntryState(const std::string& cid, int64_t start, int64_t end) const;
  bool IsReceiving(const std::string& cid) const;

  // Timers of the window: the resend timer and the receivers' progress timers.
  void OnTimer(int id);
  void OnFileTransRsp(const std::string& cid, const std::string& address, int result);
  void OnDownloadTryNext(const std::string& cid);
  void OnDownloadNextRequest(const std::string& cid);
  void OnFileTransFinishRsp(const std::string& cid, int result);
  void OnFileTransStopReq(const std::string& cid);
  void OnFileRecvState(int64_t recverId, int w, int64_t begin, int percent);
  void OnSegmentBegin(int64_t recverId, int64_t begin);
  void OnFileConverted(int64_t recverId, int64_t start, int64_t end, bool ok, int writeError = 0);
  void OnFileRecvClosed(int64_t recverId);
  // The receiver ended its connection after the device's end of the range.
  void OnFileRecvRangeDone(int64_t recverId);
  void OnFileRecvTimeout(int code, int64_t recverId);
  void OnDownloadCancelItem(const std::string& cid, int64_t start, int64_t end);
  void OnDownloadAbortDevice(const std::string& cid);
  void OnDownloadRemoveItem(const std::string& cid, int64_t start, int64_t end);
  // Playback takes over: every transfer stops and its entries fail.
  void InterruptForPlayback();
  // The window closes; `askedAboutRunning`: the user agreed to stop a running download.
  void OnClose(bool askedAboutRunning);
  // After OnClose: removes the receiver's segment files left in the download
  // folder and in every folder a transfer went to since the last call.
  void RemoveReceiverTempFiles();
  // Leftovers of an earlier run of this device are shown as failed: rows
  // left waiting, receiving or converting (no conversion of this process
  // works on them), and the working folders of conversions that died.
  void ResetDownloadStates(const std::string& cid);

  bool transferActive() const { return transferActive_; }
  const std::list<DownloadTask>& tasks() const { return tasks_; }
  const std::list<DownloadRequest>& queue() const { return queue_; }
  // Waits until every row write so far is done (tests, shutdown).
  void FlushRows() { rows_.Flush(); }

 private:
  // FileRecverObserver: receiver and conversion threads; posted onward.
  void OnRecvState(int64_t recverId, int state, int64_t begin, int percent) override;
  void OnRecvClosed(int64_t recverId) override;
  void OnRecvTimeout(int64_t recverId, int code) override;
  void OnRecvSegmentBegin(int64_t recverId, int64_t begin) override;
  void OnConverted(int64_t recverId, int64_t start, int64_t end, bool ok, int writeError) override;
  void StartProgressTimer(int timerId) override;
  void KillProgressTimer(int timerId) override;
  void OnTimeMismatch(int64_t recverId, int64_t begin) override;
  void OnRecvRangeDone(int64_t recverId) override;
  void PostHere(std::function<void()> task);

  DownloadTask* TaskFor(const std::string& cid);
  const DownloadTask* TaskFor(const std::string& cid) const;
  DownloadTask* TaskWithReceiver(int64_t recverId);
  std::unique_ptr<DownloadReceiver> NewReceiver();
  void SendRequest(const std::string& cid, int64_t start, int64_t end);
  // Stops resending the request in flight; nothing is awaited after it.
  void StopResends();
  // Entries not finished, transcoding or stopped fail; returns their ranges.
  std::vector<std::pair<int64_t, int64_t>> FailUnfinishedEntries(DownloadTask& task);
  void TellList(const std::string& cid, int64_t start, int64_t end, int state, int percent = -1);
  DownVInfoRecord RowImage(const std::string& cid, int64_t start, int64_t end, int state) const;
  // A box runs the window's events: the window's close under it ends every
  // task (OnClose). False then, and what the caller held of a task is gone.
  bool ShowMessageKeepingTasks(int textId, int detailId, int timeoutMs);

  DownloadHost* const host_;
  DB* const db_;
  const uint16_t receiverPort_;
  // The folders transfers went to since the last clean-up.
  std::set<std::string> transferFolders_;
  DownloadListView* list_ = nullptr;
  std::string openCid_;
  std::vector<RecordedSegment> segments_;

  std::list<DownloadTask> tasks_;
  uint64_t closes_ = 0;  // OnClose calls, to tell a close under a box
  std::list<DownloadRequest> queue_;
  std::list<DownVInfoRecord> pendingRows_;
  std::string currentCid_;
  int64_t currentStart_ = 0;
  int64_t currentEnd_ = 0;
  bool responseMark_ = false;
  bool transferActive_ = false;
  int requestCount_ = 0;
  int timeoutCount_ = 0;
  // Posted receiver events run only while this lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  DownloadRowWorker rows_;
};

// The Unix time of `secondsOfDay` into the local day y-m-d, letting the
// C library find whether summer time applies (tm_isdst = -1); 86400 gives
// the next day's midnight.
int64_t SelectedRangeTime(int year, int month, int day, int secondsOfDay);

}  // namespace tavrin
