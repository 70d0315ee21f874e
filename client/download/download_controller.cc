/*
 * Turns the ranges a user picks into transfer requests to a device, with one request in flight at
 * a time, and follows each range from waiting through receiving and converting to finished or
 * failed. Each device (cid) has a DownloadTask holding its receiver and its range entries. Further
 * requests wait in queue_ and are sent one by one when a range ends or fails. Receiver callbacks
 * come from other threads and are posted to the owner's thread through PostHere, which drops them
 * once the controller is going. Entry states are mirrored to the list window through list_ and to
 * database rows, mostly through rows_, whose queued writes are flushed before a synchronous read.
 */
#include "client/download/download_controller.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/disk_full.h"
#include "base/qzt_log.h"
#include "client/db/db.h"
#include "client/download/conversion_output.h"
#include "client/download/video_file_path.h"

namespace tavrin {
namespace {

// Absolute difference: entries are matched to reported times within 2 or 3 seconds, not exactly.
int64_t Diff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// A segment that is downloaded for the range: it overlaps it and lasts 5 s or more.
bool TakenForRange(const RecordedSegment& segment, int64_t start, int64_t end) {
  const int64_t s = segment.start, e = segment.start + segment.duration;
  // Overlap is strict and the segment must last 5 s. With the range 100..200, a segment 195..199
  // (4 s) is left out, and so is one at 200..210, because it starts at the end.
  return e > start && s < end && e >= s + 5;
}

void CopyText(char* out, size_t size, const std::string& text) {
  // Copies at most size-1 bytes and always ends with a NUL, cutting longer text; size must be at
  // least 1.
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

int64_t SelectedRangeTime(int year, int month, int day, int secondsOfDay) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // Wall-clock fields, so 03:00 on a day that skips an hour is 03:00.
  tm.tm_hour = secondsOfDay / 3600;
  tm.tm_min = secondsOfDay % 3600 / 60;
  tm.tm_sec = secondsOfDay % 60;
  // tm_isdst -1 lets mktime work out whether summer time applies. For example, 3661 seconds gives
  // 01:01:01.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

DownloadController::DownloadController(DownloadHost* host, DB* db, uint16_t receiverPort)
    : host_(host), db_(db), receiverPort_(receiverPort) {}

DownloadController::~DownloadController() {
  *alive_ = false;
  for (DownloadTask& task : tasks_) task.recver.reset();  // joins receivers and conversions
  // Rows queued by the handlers reach the database before the controller is gone.
  rows_.Flush();
}

// --- Receiver events: carried to the owner's thread.

void DownloadController::PostHere(std::function<void()> task) {
  std::weak_ptr<bool> alive = alive_;
  host_->Post([alive, task = std::move(task)] {
    const auto live = alive.lock();
    // The weak pointer fails once alive_ itself is destroyed, and *live is false once the
    // destructor has begun.
    if (live && *live) task();
  });
}

void DownloadController::OnRecvState(int64_t recverId, int state, int64_t begin, int percent) {
  PostHere([=, this] { OnFileRecvState(recverId, state, begin, percent); });
}
void DownloadController::OnRecvClosed(int64_t recverId) {
  PostHere([=, this] { OnFileRecvClosed(recverId); });
}
void DownloadController::OnRecvTimeout(int64_t recverId, int code) {
  PostHere([=, this] { OnFileRecvTimeout(code, recverId); });
}
void DownloadController::OnRecvSegmentBegin(int64_t recverId, int64_t begin) {
  PostHere([=, this] { OnSegmentBegin(recverId, begin); });
}
void DownloadController::OnConverted(int64_t recverId, int64_t start, int64_t end, bool ok, int writeError) {
  PostHere([=, this] { OnFileConverted(recverId, start, end, ok, writeError); });
}
void DownloadController::StartProgressTimer(int timerId) {
  PostHere([=, this] { host_->SetTimer(timerId, kProgressMs); });
}
void DownloadController::KillProgressTimer(int timerId) {
  PostHere([=, this] { host_->KillTimer(timerId); });
}
void DownloadController::OnRecvRangeDone(int64_t recverId) {
  PostHere([=, this] { OnFileRecvRangeDone(recverId); });
}
void DownloadController::OnTimeMismatch(int64_t recverId, int64_t begin) {
  OnSegmentBegin(recverId, begin);  // already on the owner's thread (GetTimes)
}

// --- Helpers.

DownloadTask* DownloadController::TaskFor(const std::string& cid) {
  for (DownloadTask& task : tasks_)
    if (task.cid == cid) return &task;
  return nullptr;
}

const DownloadTask* DownloadController::TaskFor(const std::string& cid) const {
  for (const DownloadTask& task : tasks_)
    if (task.cid == cid) return &task;
  return nullptr;
}

DownloadTask* DownloadController::TaskWithReceiver(int64_t recverId) {
  // Id 0 stands for no receiver and never matches a task.
  if (recverId == 0) return nullptr;
  for (DownloadTask& task : tasks_)
    if (task.recver && task.recver->id() == recverId) return &task;
  return nullptr;
}

// The host makes the receiver with this controller as its listener, and the port is set before it
// is used.
std::unique_ptr<DownloadReceiver> DownloadController::NewReceiver() {
  std::unique_ptr<DownloadReceiver> recver = host_->MakeReceiver(this);
  recver->SetPort(receiverPort_);
  return recver;
}

void DownloadController::SendRequest(const std::string& cid, int64_t start, int64_t end) {
  host_->FileTransReq(cid, start, end);
  currentCid_ = cid;
  currentStart_ = start;
  currentEnd_ = end;
  responseMark_ = false;
  host_->KillTimer(kResendTimerId);
  // The timer is killed before being set, so only one resend timer runs. It re-sends this request
  // until OnFileTransRsp marks the answer.
  host_->SetTimer(kResendTimerId, kResendMs);
}

void DownloadController::TellList(const std::string& cid, int64_t start, int64_t end, int state,
                                  int percent) {
  if (list_ != nullptr) list_->OnItemState(cid, start, end, state, percent);
}

DownVInfoRecord DownloadController::RowImage(const std::string& cid, int64_t start, int64_t end,
                                             int state) const {
  DownVInfoRecord row{};
  CopyText(row.DevCid, sizeof row.DevCid, cid);
  row.StartTime = start;
  row.EndTime = end;
  row.State = state;
  row.CreateTime = host_->Now();
  // The path is built from the video folder the settings name at this moment.
  CopyText(row.FilePath, sizeof row.FilePath, MakeVideoFilePath(host_->VideoPath(), cid, start, end));
  return row;
}

// --- Requests.

void DownloadController::OnSliderKeep(int64_t start, int64_t end) {
  // Ranges under 10 s are refused: 100..109 is refused, 100..110 is not.
  if (end < start + 10) {
    host_->ShowMessage(kTextRangeTooShort, 0, 0);
    return;
  }
  // A range without a recording is not asked for: the device would have
  // nothing to send for it.
  if (std::none_of(segments_.begin(), segments_.end(),
                   [&](const RecordedSegment& segment) { return TakenForRange(segment, start, end); })) {
    host_->ShowMessage(kTextRangeEmpty, 0, 0);
    return;
  }
  ++requestCount_;
  // The first request of the window goes out at once. Later ones are queued and sent when the
  // device is free.
  if (requestCount_ == 1) {
    RequestRange(&start, &end, false);
    SendRequest(openCid_, start, end);
    return;
  }
  RequestRange(&start, &end, true);
  const std::string cid = openCid_;
  // Posted, so the try runs on the owner's thread after this handler returns; it sends only when
  // the device is idle.
  host_->Post([this, cid, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) OnDownloadTryNext(cid);
  });
}

void DownloadController::RequestRange(int64_t* start, int64_t* end, bool queued) {
  std::vector<DownloadEntry> local;
  int64_t lo = 0, hi = 0;
  bool any = false;
  for (const RecordedSegment& segment : segments_) {
    if (!TakenForRange(segment, *start, *end)) continue;
    const int64_t s = segment.start, e = segment.start + segment.duration;
    // The request covers every taken segment whole. For 100..200 with segments 90..130 and
    // 150..210, *start becomes 90 and *end 210.
    lo = any ? std::min(lo, s) : s;
    hi = any ? std::max(hi, e) : e;
    any = true;
    if (queued) {
      local.push_back({s, e, DOWNLOAD_WAITING, 0});
    } else {
      AddDownloadEntry(openCid_, s, e, DOWNLOAD_WAITING, 0);
    }
  }
  if (!pendingRows_.empty()) {
    // Rows gathered by AddDownloadEntry are inserted at once, in one call, directly on db_.
    db_->InsertDownVInfoList(pendingRows_);
    pendingRows_.clear();
  }
  if (any) {
    *start = lo;
    *end = hi;
  }
  if (queued) QueueRequest(openCid_, *start, *end, DOWNLOAD_WAITING, local);
}

void DownloadController::AddDownloadEntry(const std::string& cid, int64_t start, int64_t end, int state,
                                          int mark) {
  if (DownloadTask* task = TaskFor(cid)) {
    for (DownloadEntry& entry : task->entries) {
      // A range already held (same start, end within 2 s) only has its state and mark changed, and
      // gets no second row.
      if (entry.start == start && Diff(entry.end, end) < 3) {
        entry.state = state;
        entry.mark = mark;
        return;
      }
    }
  }
  // The row is written as waiting whatever `state` is.
  pendingRows_.push_back(RowImage(cid, start, end, DOWNLOAD_WAITING));
  if (DownloadTask* task = TaskFor(cid)) {
    task->entries.push_back({start, end, state, mark});
    // A task that lost its receiver gets a new one.
    if (!task->recver) {
      task->recver = NewReceiver();
      host_->SetDownListDot(true);
    }
    return;
  }
  tasks_.push_back({cid, NewReceiver(), {{start, end, state, mark}}});
  host_->SetDownListDot(true);
}

void DownloadController::QueueRequest(const std::string& cid, int64_t start, int64_t end, int state,
                                      const std::vector<DownloadEntry>& entries) {
  std::list<DownVInfoRecord> rows;
  for (const DownloadEntry& entry : entries) rows.push_back(RowImage(cid, entry.start, entry.end, state));
  // Queued rows go through rows_, while the entries wait in the queue until their request is sent.
  if (!rows.empty()) rows_.Run([db = db_, rows] { db->InsertDownVInfoList(rows); });
  queue_.push_back({0, start, end, cid, entries});
  host_->SetDownListDot(true);
}

void DownloadController::QueueRetry(const std::string& cid, int64_t start, int64_t end, int state) {
  // A retry is kind 1 with one entry of mark 1, which OnFileTransStopReq closes alone instead of
  // failing the task's other entries.
  queue_.push_back({1, start, end, cid, {{start, end, state, 1}}});
}

void DownloadController::SetEntryState(const std::string& cid, int state, int all, int64_t start,
                                       int64_t end, int mark) {
  DownloadTask* task = TaskFor(cid);
  if (task == nullptr) return;
  for (DownloadEntry& entry : task->entries) {
    // all == 1 picks every waiting entry; otherwise it picks the exact range, unless that range is
    // finished.
    if (all == 1 ? entry.state == DOWNLOAD_WAITING
                 : (entry.start == start && entry.end == end && entry.state != DOWNLOAD_FINISHED)) {
      entry.state = state;
      entry.mark = mark;
    }
  }
}

void DownloadController::SetQueuedEntryState(const std::string& cid, int state, int all, int64_t start,
                                             int64_t end, int mark) {
  for (DownloadRequest& request : queue_) {
    if (request.cid != cid) continue;
    for (DownloadEntry& entry : request.entries) {
      if (all == 1 ? entry.state == DOWNLOAD_WAITING
                   : (entry.start == start && entry.end == end && entry.state != DOWNLOAD_FINISHED)) {
        entry.state = state;
        entry.mark = mark;
      }
    }
  }
}

bool DownloadController::IsQueued(const std::string& cid, int64_t start, int64_t end) const {
  for (const DownloadRequest& request : queue_) {
    if (request.cid != cid) continue;
    for (const DownloadEntry& entry : request.entries)
      if (entry.start == start && entry.end == end) return true;
  }
  return false;
}

bool DownloadController::IsInTaskList(const std::string& cid, int64_t start, int64_t end) const {
  const DownloadTask* task = TaskFor(cid);
  if (task == nullptr) return false;
  for (const DownloadEntry& entry : task->entries)
    if (entry.start == start && entry.end == end) return true;
  return false;
}

int DownloadController::GetEntryState(const std::string& cid, int64_t start, int64_t end) const {
  // Tasks are searched before the queue. Times may differ by up to 1 s, and -1 means the range is
  // in neither.
  for (const DownloadTask& task : tasks_) {
    if (task.cid != cid) continue;
    for (const DownloadEntry& entry : task.entries)
      if (Diff(entry.start, start) < 2 && Diff(entry.end, end) < 2) return entry.state;
  }
  for (const DownloadRequest& request : queue_) {
    if (request.cid != cid) continue;
    for (const DownloadEntry& entry : request.entries)
      if (Diff(entry.start, start) < 2 && Diff(entry.end, end) < 2) return entry.state;
  }
  return -1;
}

bool DownloadController::IsReceiving(const std::string& cid) const {
  const DownloadTask* task = TaskFor(cid);
  if (task == nullptr) return false;
  // Entries with mark 2 have had their end or failure handled, so they do not keep the device
  // busy.
  for (const DownloadEntry& entry : task->entries)
    if (entry.state == DOWNLOAD_RECEIVING && entry.mark != 2) return true;
  return false;
}

void DownloadController::OnTimer(int id) {
  if (id == kResendTimerId) {
    // The answer came, so the timer stops itself on its next tick instead of re-sending.
    if (responseMark_) {
      host_->KillTimer(kResendTimerId);
      return;
    }
    host_->FileTransReq(currentCid_, currentStart_, currentEnd_);
    QZT_LOG(0) << "Retrans 1100";
    return;
  }
  for (DownloadTask& task : tasks_) {
    if (!task.recver || task.recver->GetTimerId() != id) continue;
    int percent = 0;
    task.recver->GetProgress(&percent);
    if (percent < 0) {
      QZT_LOG(2) << "Percent is error : " << percent;
      return;
    }
    if (percent > 100) {
      QZT_LOG(2) << "Percent is error : " << percent;
      // Values above 100 are shown as 99 and values below 0 are dropped; both are logged.
      percent = 99;
    }
    int64_t begin = 0, end = 0;
    task.recver->GetTimes(&begin, &end);
    const int64_t recverId = task.recver->id();
    // Posted, so the state change runs after this timer callback has returned.
    PostHere([=, this] { OnFileRecvState(recverId, kRecvProgress, begin, percent); });
    return;
  }
}

void DownloadController::OnFileTransRsp(const std::string& cid, const std::string& address, int result) {
  // Only the answer to the request in flight stops its resends: another
  // device's answer must not silence them.
  if (cid == currentCid_) responseMark_ = true;
  DownloadTask* task = TaskFor(cid);
  // Accepted: the receiver connects to the device's address. It is named for the first range that
  // the device has not ended and that is not already receiving, and only that range becomes
  // receiving.
  if (result == 0) {
    if (task == nullptr) return;
    if (!task->recver) task->recver = NewReceiver();
    // The transfer starts: it goes to the folder the settings name now.
    const std::string folder = host_->VideoPath();
    // Remembered, so RemoveReceiverTempFiles also cleans this folder if the settings change later.
    transferFolders_.insert(folder);
    task->recver->SetSaveDir(folder);
    task->recver->SetIp(address.c_str());
    task->recver->Connect();
    for (DownloadEntry& entry : task->entries) {
      if (entry.mark != 2 && entry.state != DOWNLOAD_RECEIVING) {
        task->recver->SetNamedTimes(entry.start, entry.end);
        entry.state = DOWNLOAD_RECEIVING;
        break;
      }
    }
    host_->KillTimer(task->recver->GetTimerId());
    host_->SetTimer(task->recver->GetTimerId(), kProgressMs);
    return;
  }
  int detail = 0;
  if (result == 1) detail = kTextFileNotExist;
  if (result == 2) detail = kTextDeviceInitFailed;
  // Any other result shows the message with no detail.
  if (result == 3 || result == 4) detail = kTextTransferFailed;
  const bool kept = ShowMessageKeepingTasks(kTextDownloadFailed, detail, 5000);
  QZT_LOG(2) << "Dev is not prepared: " << result;
  // The message box runs the window's events. A close during it cleared the tasks and the queue,
  // so nothing is left to fail.
  if (!kept) return;
  if (task != nullptr) {
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->cid != cid) {
        ++it;
        continue;
      }
      // This device's queued requests join its task, so the failing below covers them too and they
      // are not sent later.
      task->entries.insert(task->entries.end(), it->entries.begin(), it->entries.end());
      it = queue_.erase(it);
    }
  }
  SetEntryState(cid, DOWNLOAD_FAILED, 1, 0, 0, 2);
  // Rows still waiting in the database become failed, matching the entries.
  rows_.Run([db = db_, cid] { db->ResetDownVInfoState(cid.c_str(), DOWNLOAD_WAITING, DOWNLOAD_FAILED); });
  if (list_ != nullptr) list_->FailWaitingItems(cid, DOWNLOAD_FAILED);
}

void DownloadController::OnDownloadTryNext(const std::string& cid) {
  // A request still waiting for the device's answer keeps the device busy
  // too: sending the next one now would re-aim the first one's receiver.
  const bool awaitingAnswer = cid == currentCid_ && !responseMark_;
  if (!IsReceiving(cid) && !awaitingAnswer) OnDownloadNextRequest(cid);
}

void DownloadController::StopResends() {
  host_->KillTimer(kResendTimerId);
  responseMark_ = true;  // nothing is awaited any more
}

void DownloadController::OnDownloadNextRequest(const std::string& cid) {
  // The next request is this device's, not whichever device queued first.
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const DownloadRequest& r) { return r.cid == cid; });
  if (it == queue_.end()) return;
  // Moved out before sending, so the next try cannot find the same request again.
  DownloadRequest request = std::move(*it);
  queue_.erase(it);
  SendRequest(cid, request.start, request.end);
  std::vector<DownloadEntry> add = request.entries;
  // A retry's stored entry is put back as waiting, with mark 1.
  if (request.kind == 1) add = {{request.start, request.end, DOWNLOAD_WAITING, 1}};
  if (DownloadTask* task = TaskFor(cid)) {
    for (const DownloadEntry& entry : add) {
      // An entry of the same range is replaced, not doubled.
      std::erase_if(task->entries, [&](const DownloadEntry& e) { return e.start == entry.start && e.end == entry.end; });
      task->entries.push_back(entry);
    }
    if (!task->recver) task->recver = NewReceiver();
    return;
  }
  tasks_.push_back({cid, NewReceiver(), add});
}

// --- Transfer events.

void DownloadController::OnFileRecvState(int64_t recverId, int w, int64_t begin, int percent) {
  // Set before the checks, so even a report that is then ignored marks a transfer active.
  transferActive_ = true;
  if (recverId == 0 || begin == 0 || percent < 0) return;
  DownloadTask* task = TaskWithReceiver(recverId);
  if (task == nullptr) return;
  for (DownloadEntry& entry : task->entries) {
    if (Diff(entry.start, begin) >= 2) continue;
    // A range the user stopped stays stopped: a progress report still on
    // its way (the device ends the segment a moment later) must not show it
    // receiving again.
    if (entry.state == DOWNLOAD_STOPPED && (w == kRecvBegan || w == kRecvProgress)) continue;
    int rowState = 0;
    bool notStored = false;
    switch (w) {
      case kRecvBegan: entry.state = DOWNLOAD_RECEIVING; rowState = DOWNLOAD_RECEIVING; TellList(task->cid, entry.start, entry.end, 7); break;
      case kRecvProgress: entry.state = DOWNLOAD_RECEIVING; TellList(task->cid, entry.start, entry.end, 7, percent); break;
      case kRecvComplete: entry.state = DOWNLOAD_TRANSCODING; rowState = DOWNLOAD_TRANSCODING; TellList(task->cid, entry.start, entry.end, 1); break;
      case kRecvFailed: entry.state = DOWNLOAD_STOPPED; rowState = DOWNLOAD_STOPPED; TellList(task->cid, entry.start, entry.end, 4); break;
      case kRecvDiskFull:
      case kRecvNotWritten:
        entry.state = DOWNLOAD_FAILED;
        rowState = DOWNLOAD_FAILED;
        TellList(task->cid, entry.start, entry.end, DOWNLOAD_FAILED);
        notStored = true;
        break;
      default: continue;
    }
    // Progress reports change no row, because rowState stays 0, so the database is not written on
    // every tick.
    if (rowState != 0) {
      rows_.Run([db = db_, cid = task->cid, s = entry.start, e = entry.end, rowState] {
        db->SetDownVInfoStateByTime(cid.c_str(), s, e, rowState);
      });
    }
    // Told once the row is written, and last: the box runs the window's
    // events, which may close the window (ending the task) or change entries.
    if (notStored) {
      if (w == kRecvDiskFull) {
        host_->ShowMessage(kTextDownloadDiskFull, 0, 0);
      } else {
        host_->ShowMessage(kTextDownloadFailed, kTextVideoNotWritten, 5000);
      }
      // Only the first matching entry gets its message. The return ends the loop, whose entries
      // may have changed while the box was shown.
      return;
    }
  }
}

void DownloadController::OnSegmentBegin(int64_t recverId, int64_t begin) {
  // Only the calling receiver's own task: one camera's segment start never
  // touches another's entries or re-aims its receiver.
  DownloadTask* task = TaskWithReceiver(recverId);
  if (task == nullptr) return;
  for (DownloadEntry& entry : task->entries) {
    // The entry starting at `begin` becomes the receiving one and names the receiver's file. Any
    // other receiving entry falls back to waiting, so only one range per task is receiving.
    if (entry.start == begin) {
      task->recver->SetNamedTimes(entry.start, entry.end);
      entry.state = DOWNLOAD_RECEIVING;
      TellList(task->cid, entry.start, entry.end, 7);
    } else if (entry.state == DOWNLOAD_RECEIVING) {
      entry.state = DOWNLOAD_WAITING;
    }
  }
}

void DownloadController::OnFileTransFinishRsp(const std::string& cid, int result) {
  DownloadTask* task = TaskFor(cid);
  if (task == nullptr || !task->recver) return;
  int64_t s = 0, e = 0;
  task->recver->GetTimes(&s, &e);
  // The receiver's current range picks the entry, within 2 s of its start.
  auto entry = std::find_if(task->entries.begin(), task->entries.end(),
                            [&](const DownloadEntry& x) { return Diff(x.start, s) < 3; });
  if (entry == task->entries.end()) return;
  // A segment already reported short or failed stays so: "done" from the
  // device does not make it Transcoding.
  const bool alreadyFailed = entry->state == DOWNLOAD_STOPPED;
  // 0 is done, 5 is a user cancel, and anything else is a failure.
  int state = result == 0 ? DOWNLOAD_TRANSCODING : result == 5 ? DOWNLOAD_STOPPED : DOWNLOAD_FAILED;
  if (result == 0 && alreadyFailed) state = DOWNLOAD_STOPPED;
  // On success only a receiving entry moves on, so one already Transcoding (kRecvComplete came
  // first) or Stopped stays as it is. A failure always takes effect.
  const bool advance = result != 0 || entry->state == DOWNLOAD_RECEIVING;
  if (advance) entry->state = state;
  if (result != 0) {
    host_->KillTimer(task->recver->GetTimerId());
    TellList(cid, s, e, state);
  }
  DownVInfoRecord row = RowImage(cid, s, e, entry->state);
  // FinishTime records when the device's answer came.
  row.FinishTime = host_->Now();
  // The row's earlier writes land first, so its look-up sees them.
  rows_.Flush();
  const int64_t id = db_->GetDownVInfo(cid.c_str(), s, e);
  if (id > 0) {
    // The row is saved only when the look-up finds it.
    db_->SaveDownVInfo(row);
  } else {
    QZT_LOG(2) << "not exist in db:" << s;
  }
  if (result == 5) {
    task->recver->SetFinishMode(1);
    QZT_LOG(0) << "delete User canceled file.";
    db_->DeleteDownVInfo(cid.c_str(), s, e);
    // A cancelled range is deleted from the database. The list is told to drop it only when no row
    // was found.
    if (id <= 0 && list_ != nullptr) list_->OnRemoveItem(cid, s, e);
  } else {
    task->recver->SetFinishMode(0);
  }
  // Mark 2 means this entry's end is handled, so IsReceiving and OnFileTransRsp pass it by.
  entry->mark = 2;
}

void DownloadController::OnFileTransStopReq(const std::string& cid) {
  DownloadTask* task = TaskFor(cid);
  if (task == nullptr || !task->recver) return;
  int64_t s = 0, e = 0;
  task->recver->GetTimes(&s, &e);
  auto entry = std::find_if(task->entries.begin(), task->entries.end(),
                            [&](const DownloadEntry& x) { return Diff(x.start, s) < 3; });
  if (entry == task->entries.end()) {
    QZT_LOG(2) << "How can it be:not in the downloadlist.";
    task->recver->SetFinishMode(0);
    return;
  }
  // Mark 0 entries came with the first request, so its end fails all of them still waiting or
  // receiving. Mark 1 is a retry of one range, which alone is closed; it becomes Transcoding when
  // it was receiving and ended within 2 s of the receiver's end.
  if (entry->mark == 0) {
    std::vector<std::pair<int64_t, int64_t>> failed;
    for (DownloadEntry& x : task->entries) {
      if ((x.state == DOWNLOAD_WAITING || x.state == DOWNLOAD_RECEIVING) && x.mark == 0) {
        x.state = DOWNLOAD_FAILED;
        x.mark = 2;
        TellList(cid, x.start, x.end, DOWNLOAD_FAILED);
        failed.emplace_back(x.start, x.end);
      }
    }
    if (!failed.empty())
      rows_.Run([db = db_, cid, failed] { db->SetDownVInfoState(cid.c_str(), failed, DOWNLOAD_FAILED); });
  } else if (entry->mark == 1) {
    entry->mark = 2;
    if (entry->state == DOWNLOAD_RECEIVING && Diff(entry->end, e) < 3) entry->state = DOWNLOAD_TRANSCODING;
    TellList(cid, entry->start, entry->end, entry->state);
    rows_.Run([db = db_, cid, s = entry->start, e = entry->end, state = entry->state] {
      db->SetDownVInfoStateByTime(cid.c_str(), s, e, state);
    });
  } else {
    QZT_LOG(0) << "May be the last one.";
  }
  // Posted, so this device's next request goes out after this handler returns.
  PostHere([this, cid] { OnDownloadNextRequest(cid); });
  task->recver->SetFinishMode(0);
  // The range is sent: the receiver finishes its last segment at once and
  // ends the connection, rather than waiting out its time-outs.
  task->recver->EndOfRange();
}

void DownloadController::OnFileRecvRangeDone(int64_t recverId) {
  DownloadTask* task = TaskWithReceiver(recverId);
  if (task == nullptr) return;
  transferActive_ = false;
  timeoutCount_ = 0;
  // The range ended normally, so the time-out count starts again for the next one.
  host_->KillTimer(task->recver->GetTimerId());
}

void DownloadController::OnFileConverted(int64_t recverId, int64_t start, int64_t end, bool ok, int writeError) {
  DownloadTask* task = TaskWithReceiver(recverId);
  if (task == nullptr) return;
  auto entry = std::find_if(task->entries.begin(), task->entries.end(), [&](const DownloadEntry& x) {
    return Diff(x.start, start) < 3 && Diff(x.end, end) < 3;
  });
  if (entry == task->entries.end()) return;
  const int state = ok ? DOWNLOAD_FINISHED : DOWNLOAD_CONVERT_FAILED;
  TellList(task->cid, entry->start, entry->end, state);
  // Kept before erase, which invalidates `entry`.
  const int64_t entryStart = entry->start;
  DownVInfoRecord row = RowImage(task->cid, entry->start, entry->end, state);
  row.FinishTime = host_->Now();
  rows_.Run([db = db_, row] { db->SaveDownVInfo(row); });
  // A converted entry leaves the task whether it succeeded or not; its state lives on in the row.
  task->entries.erase(entry);
  // The row says failed; a write that failed is why, and the user can act on
  // it. Told last: the window may close under the box, ending the task.
  if (!ok && writeError != 0) {
    QZT_LOG(2) << "conversion not saved, error " << writeError << ": " << entryStart;
    // The detail tells a full disk apart from any other write error.
    host_->ShowMessage(kTextDownloadFailed, IsDiskFullError(writeError) ? kTextDiskFull : kTextVideoNotWritten, 5000);
  }
}

std::vector<std::pair<int64_t, int64_t>> DownloadController::FailUnfinishedEntries(DownloadTask& task) {
  std::vector<std::pair<int64_t, int64_t>> failed;
  for (DownloadEntry& x : task.entries) {
    // Finished, converting and stopped entries keep their state. The rest fail, and their ranges
    // come back for one database write.
    if (x.state == DOWNLOAD_FINISHED || x.state == DOWNLOAD_TRANSCODING || x.state == DOWNLOAD_STOPPED) continue;
    x.state = DOWNLOAD_FAILED;
    TellList(task.cid, x.start, x.end, DOWNLOAD_FAILED);
    failed.emplace_back(x.start, x.end);
  }
  return failed;
}

void DownloadController::OnFileRecvClosed(int64_t recverId) {
  transferActive_ = false;
  if (recverId == 0) return;
  QZT_LOG(2) << "side socket closed.";
  DownloadTask* task = TaskWithReceiver(recverId);
  if (task == nullptr) return;
  // The progress timer stops first, so no report arrives for a receiver being shut.
  host_->KillTimer(task->recver->GetTimerId());
  // The receiver is stopped but kept, unlike after a time-out, where it is released.
  task->recver->Stop();
  task->recver->SetFinishMode(0);
  task->recver->CloseSocket();
  const auto failed = FailUnfinishedEntries(*task);
  if (!failed.empty())
    rows_.Run([db = db_, cid = task->cid, failed] { db->SetDownVInfoState(cid.c_str(), failed, DOWNLOAD_FAILED); });
  // This device's queued requests are failed in the rows and the list but stay in the queue.
  for (DownloadRequest& request : queue_) {
    if (request.cid != task->cid) continue;
    for (DownloadEntry& x : request.entries) {
      x.state = DOWNLOAD_FAILED;
      rows_.Run([db = db_, cid = task->cid, s = x.start, e = x.end] {
        db->SetDownVInfoStateByTime(cid.c_str(), s, e, DOWNLOAD_FAILED);
      });
      TellList(task->cid, x.start, x.end, DOWNLOAD_FAILED);
    }
  }
}

void DownloadController::OnFileRecvTimeout(int code, int64_t recverId) {
  if (recverId == 0) return;
  QZT_LOG(2) << "socket error: " << code;
  // Only timed-out errors count, and only once the count passes kTimeoutsBeforeGivingUp;
  // OnFileRecvRangeDone sets it back to 0.
  if (code != kRecvErrorTimedOut) return;
  if (++timeoutCount_ <= kTimeoutsBeforeGivingUp) return;
  host_->ShowMessage(kTextConnectTimeout, 0, 5000);
  DownloadTask* task = TaskWithReceiver(recverId);
  if (task == nullptr) return;
  host_->KillTimer(task->recver->GetTimerId());
  task->recver->SetFinishMode(0);
  task->recver->Stop();
  // Released; the next accepted response for this device makes a new receiver.
  task->recver.reset();
  transferActive_ = false;
  const auto failed = FailUnfinishedEntries(*task);
  for (const auto& range : failed) {
    // Each failed range is taken out of the queued requests, and a request left with no entries is
    // dropped.
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->cid == task->cid) {
        auto same = std::find_if(it->entries.begin(), it->entries.end(),
                                 [&](const DownloadEntry& q) { return q.start == range.first && q.end == range.second; });
        if (same != it->entries.end()) {
          it->entries.erase(same);
          if (it->entries.empty()) {
            it = queue_.erase(it);
            continue;
          }
        }
      }
      ++it;
    }
  }
  if (!failed.empty())
    rows_.Run([db = db_, cid = task->cid, failed] { db->SetDownVInfoState(cid.c_str(), failed, DOWNLOAD_FAILED); });
  for (DownloadRequest& request : queue_) {
    if (request.cid != task->cid) continue;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (DownloadEntry& x : request.entries) {
      x.state = DOWNLOAD_FAILED;
      TellList(task->cid, x.start, x.end, DOWNLOAD_FAILED);
      ranges.emplace_back(x.start, x.end);
    }
    if (!ranges.empty())
      rows_.Run([db = db_, cid = task->cid, ranges] { db->SetDownVInfoState(cid.c_str(), ranges, DOWNLOAD_FAILED); });
    // Only the first remaining queued request of this device is failed.
    break;
  }
}

void DownloadController::OnDownloadCancelItem(const std::string& cid, int64_t start, int64_t end) {
  DownloadTask* task = TaskFor(cid);
  if (task == nullptr || !task->recver) return;
  const bool found = std::any_of(task->entries.begin(), task->entries.end(), [&](const DownloadEntry& x) {
    return Diff(x.start, start) < 3 && Diff(x.end, end) < 3;
  });
  if (!found) return;
  int64_t s = 0, e = 0;
  task->recver->GetTimes(&s, &e);
  // The entry is left as it is here; only the device is asked to refuse the range.
  host_->RefuseFilesTransReq(cid, start, end);
  QZT_LOG(0) << "Cancel Files Trans ++++++++++++++++==";
  if (Diff(s, start) < 3) QZT_LOG(0) << "Cancel downing item";
}

void DownloadController::OnDownloadAbortDevice(const std::string& cid) {
  StopResends();
  transferActive_ = false;
  if (DownloadTask* task = TaskFor(cid)) {
    if (task->recver) {
      task->recver->SetFinishMode(1);
      task->recver->Close();
      task->recver.reset();
    }
    // Entries and this device's queued requests go without any row being written.
    task->entries.clear();
  }
  std::erase_if(queue_, [&](const DownloadRequest& r) { return r.cid == cid; });
}

void DownloadController::OnDownloadRemoveItem(const std::string& cid, int64_t start, int64_t end) {
  if (DownloadTask* task = TaskFor(cid))
    std::erase_if(task->entries, [&](const DownloadEntry& x) { return x.start == start && x.end == end; });
}

void DownloadController::InterruptForPlayback() {
  // Playback takes the device: seeks and play times may go out again.
  transferActive_ = false;
  StopResends();
  for (DownloadTask& task : tasks_) {
    if (!task.recver) continue;
    host_->KillTimer(task.recver->GetTimerId());
    task.recver->SetFinishMode(1);
    task.recver->Stop();
    // Waiting entries fail with mark 2, and their rows become failed along with the receiving
    // ones.
    SetEntryState(task.cid, DOWNLOAD_FAILED, 1, 0, 0, 2);
    rows_.Run([db = db_, cid = task.cid] {
      db->ResetDownVInfoState(cid.c_str(), DOWNLOAD_WAITING, DOWNLOAD_FAILED);
      db->ResetDownVInfoState(cid.c_str(), DOWNLOAD_RECEIVING, DOWNLOAD_FAILED);
    });
    if (list_ != nullptr) list_->FailWaitingItems(task.cid, DOWNLOAD_FAILED);
    task.entries.clear();
    // The whole queue, for every device, is emptied at the first task with a receiver.
    queue_.clear();
    task.recver.reset();
  }
}

bool DownloadController::ShowMessageKeepingTasks(int textId, int detailId, int timeoutMs) {
  const uint64_t closes = closes_;
  host_->ShowMessage(textId, detailId, timeoutMs);
  // OnClose increments closes_. A different count after the box means the window closed while it
  // was shown and the tasks are gone.
  return closes_ == closes;
}

void DownloadController::OnClose(bool askedAboutRunning) {
  // Counted first, so a ShowMessageKeepingTasks in progress sees the close.
  ++closes_;
  // A reopened window starts with no transfer and no resends.
  transferActive_ = false;
  StopResends();
  for (DownloadTask& task : tasks_) {
    if (!task.recver) continue;
    host_->KillTimer(task.recver->GetTimerId());
    // Rows of ranges still waiting, receiving or converting become failed; finished ones keep
    // theirs.
    task.recver->Stop();
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const DownloadEntry& x : task.entries)
      if (x.state == DOWNLOAD_WAITING || x.state == DOWNLOAD_RECEIVING || x.state == DOWNLOAD_TRANSCODING)
        ranges.emplace_back(x.start, x.end);
    if (!ranges.empty())
      rows_.Run([db = db_, cid = task.cid, ranges] { db->SetDownVInfoState(cid.c_str(), ranges, DOWNLOAD_FAILED); });
  }
  for (DownloadRequest& request : queue_) {
    // When the user was asked about running downloads, queued ranges that this task already
    // finished, failed to convert or is converting are left out, so their rows are not marked
    // failed.
    if (askedAboutRunning) {
      if (const DownloadTask* task = TaskFor(request.cid)) {
        std::erase_if(request.entries, [&](const DownloadEntry& q) {
          return std::any_of(task->entries.begin(), task->entries.end(), [&](const DownloadEntry& x) {
            return x.start == q.start && x.end == q.end &&
                   (x.state == DOWNLOAD_FINISHED || x.state == DOWNLOAD_CONVERT_FAILED ||
                    x.state == DOWNLOAD_TRANSCODING);
          });
        });
      }
    }
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const DownloadEntry& x : request.entries) ranges.emplace_back(x.start, x.end);
    if (!ranges.empty())
      rows_.Run([db = db_, cid = request.cid, ranges] { db->SetDownVInfoState(cid.c_str(), ranges, DOWNLOAD_FAILED); });
  }
  queue_.clear();
  tasks_.clear();  // each receiver joins its thread and conversions
  // The next range picked counts as the first again and goes out at once.
  requestCount_ = 0;
}

void DownloadController::RemoveReceiverTempFiles() {
  // Includes the current folder and every folder a transfer used since, so temp files left where
  // the settings pointed earlier are removed too.
  transferFolders_.insert(host_->VideoPath());
  for (const std::string& folder : transferFolders_) DeleteReceiverTempFiles(folder);
  transferFolders_.clear();
}

void DownloadController::ResetDownloadStates(const std::string& cid) {
  if (cid.empty()) return;
  // Conversions of this process keep their rows converting; any other row
  // in that state lost its conversion with the process that ran it. Its
  // downloaded source stays where it is.
  std::vector<std::pair<int64_t, int64_t>> converting;
  // Only a task that still has its receiver counts its converting entries.
  if (const DownloadTask* task = TaskFor(cid); task != nullptr && task->recver) {
    for (const DownloadEntry& x : task->entries)
      if (x.state == DOWNLOAD_TRANSCODING) converting.emplace_back(x.start, x.end);
  }
  // Runs on the rows_ runner. Every converting row is failed first, then this process's own
  // converting ranges are set back, so the order of these calls matters.
  rows_.Run([db = db_, cid, converting, videoPath = host_->VideoPath()] {
    db->ResetDownVInfoState(cid.c_str(), DOWNLOAD_RECEIVING, DOWNLOAD_FAILED);
    db->ResetDownVInfoState(cid.c_str(), DOWNLOAD_WAITING, DOWNLOAD_FAILED);
    db->ResetDownVInfoState(cid.c_str(), 0, DOWNLOAD_FAILED);
    db->ResetDownVInfoState(cid.c_str(), DOWNLOAD_TRANSCODING, DOWNLOAD_FAILED);
    for (const auto& [s, e] : converting) db->SetDownVInfoStateByTime(cid.c_str(), s, e, DOWNLOAD_TRANSCODING);
    // After the rows, the working folders in the video folder that no live conversion holds are
    // removed.
    RemoveStaleConversionFolders(videoPath);
  });
}

}  // namespace tavrin
