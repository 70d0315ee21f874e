#include "client/download/file_recv_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/disk_full.h"
#include "base/qzt_log.h"
#include "client/download/file_recver.h"

namespace tavrin {
namespace {

// Reads go on until the socket would block; this much at most per wake-up,
// so the loop still looks at its wake-up and stop flag in a long burst.
constexpr size_t kReadSize = 256u << 10;
constexpr size_t kMaxReadPerWake = 8u << 20;
// Whole frames kept while no segment file can be opened.
constexpr size_t kMaxPendingWithoutFile = 4u << 20;
constexpr int64_t kLargeEnough = 204800;
// Once the range is sent and no segment is open, this much quiet ends the
// connection (a segment header still on its way would come within it).
constexpr int kRangeEndQuietMs = 1000;

int64_t Diff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// An open of the segment file that failed for a reason that passes: a later
// reopen may work. Any other (no permission, a read-only folder, a name too
// long, a file where the folder should be, a full disk) stays.
bool OpenMayWorkLater(int error) {
  return error == EINTR || error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOMEM;
}

}  // namespace

FileRecvThread::FileRecvThread(FileRecver* owner, std::string address, uint16_t port)
    : owner_(owner), address_(std::move(address)), port_(port), saveDir_(owner->saveDir_) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) QZT_LOG(2) << "no wake-up for the receiver: the range's end waits for a time-out";
}

FileRecvThread::~FileRecvThread() {
  Stop();
  Join();
  if (file_ >= 0) ::close(file_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void FileRecvThread::Wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) QZT_LOG(1) << "receiver wake-up lost";
}

void FileRecvThread::EndOfRange() {
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    rangeSent_ = true;
  }
  Wake();
}

bool FileRecvThread::RangeSent() const {
  std::lock_guard<std::mutex> guard(timesLock_);
  return rangeSent_;
}

void FileRecvThread::Start() { thread_ = std::thread([this] { Run(); }); }

void FileRecvThread::Stop() {
  stop_ = true;
  ShutdownSocket();
}

void FileRecvThread::Join() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(socketLock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FileRecvThread::ShutdownSocket() {
  std::lock_guard<std::mutex> guard(socketLock_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void FileRecvThread::DiscardOpenFile() {
  if (file_ >= 0) DeleteOpenFile();
}

void FileRecvThread::Run() {
  if (!ConnectSocket()) {
    if (!stop_) owner_->owner_->OnRecvClosed(owner_->id());
    return;
  }
  ReceiveLoop();
}

bool FileRecvThread::ConnectSocket() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  if (inet_pton(AF_INET, address_.c_str(), &to.sin_addr) != 1) return false;
  for (int attempt = 0; attempt < owner_->connectTries_ && !stop_; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    const int rcvbuf = 0x80000;
    const timeval sendTimeout{15, 0};
    const timeval recvTimeout{owner_->receiveTimeoutMs_ / 1000, (owner_->receiveTimeoutMs_ % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &recvTimeout, sizeof recvTimeout) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0) {
      ::close(fd);
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(socketLock_);
      fd_ = fd;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    QZT_LOG(2) << "Connect dev failed: " << attempt;
    std::lock_guard<std::mutex> guard(socketLock_);
    ::close(fd_);
    fd_ = -1;
  }
  return false;
}

// The loop waits on the socket and on the owner's wake-up. A wake-up
// finishes a segment that is whole once the finish mode asks for it (its
// frames may all have come before the device said so); after the range's
// end, a quiet connection with no segment file open ends without a
// time-out, failing a segment still without its file.
void FileRecvThread::ReceiveLoop() {
  std::vector<uint8_t> buffer(kReadSize);
  FileRecverObserver* owner = owner_->owner_;
  const int64_t id = owner_->id();
  while (!stop_) {
    const bool ending = RangeSent() && file_ < 0;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, ending ? kRangeEndQuietMs : owner_->receiveTimeoutMs_);
    if (stop_) return;
    if (ready < 0) {
      if (errno == EINTR) continue;
      QZT_LOG(2) << "poll error:" << errno;
      DeleteOpenFile();
      owner->OnRecvClosed(id);
      return;
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      if (::read(wakeFd_, &count, sizeof count) < 0 && errno != EAGAIN) QZT_LOG(1) << "wake-up unread";
      // The end check after a reopen, as a frame's completion makes it.
      if (SegmentWithoutFile()) OpenFile(false);
      if (file_ >= 0 || SegmentWithoutFile()) EndCheck();
      if (bad_) {
        EndOnBadData(FrameStreamError::kNone);
        return;
      }
    }
    if (ready == 0) {
      if (ending) {
        if (SegmentWithoutFile()) FailUnstoredSegment();  // no file will come for it now
        owner->OnRecvRangeDone(id);
        return;
      }
      if (!OnSilence()) return;
      if (bad_) {
        EndOnBadData(FrameStreamError::kNone);
        return;
      }
      continue;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReceiveSome(buffer)) return;
  }
}

bool FileRecvThread::ReceiveSome(std::vector<uint8_t>& buffer) {
  FileRecverObserver* owner = owner_->owner_;
  const int64_t id = owner_->id();
  ssize_t n = 0;
  // Everything queued is taken in one wake-up: a poll per read would cost a
  // system call for every buffer of a fast transfer.
  for (size_t taken = 0; taken < kMaxReadPerWake; taken += static_cast<size_t>(n)) {
    n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (stop_) return false;
    if (n <= 0) break;
    if (!Parse(buffer.data(), static_cast<size_t>(n))) return false;
  }
  if (n > 0) return true;  // more may be queued: the next poll says so at once
  if (n == 0) {
    QZT_LOG(2) << "recv error:" << 0;
    if (file_ >= 0) {
      int64_t begin, end, namedBegin, namedEnd;
      {
        std::lock_guard<std::mutex> guard(timesLock_);
        begin = beginTime_, end = endTime_, namedBegin = namedBegin_, namedEnd = namedEnd_;
      }
      if (Diff(begin, namedBegin) < 2 && Diff(end, namedEnd) < 3) {
        CloseFile();
        FinishFile();
      } else {
        // Short of its range: not finished, and the owner hears so.
        DeleteOpenFile();
        owner->OnRecvState(id, kRecvFailed, begin, 0);
      }
    } else if (SegmentWithoutFile()) {
      FailUnstoredSegment();
    }
    if (bad_) {
      EndOnBadData(FrameStreamError::kNone);  // the last writes failed: says why
      return false;
    }
    owner->OnRecvClosed(id);
    return false;
  }
  const int err = errno;
  if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) return true;
  QZT_LOG(2) << "recv error:" << (err == ECONNRESET ? kRecvErrorReset : err);
  DeleteOpenFile();
  owner->OnRecvClosed(id);
  return false;
}

bool FileRecvThread::Parse(const uint8_t* data, size_t len) {
  const FrameStreamError error = parser_.Feed(data, len, *this);
  if (error == FrameStreamError::kNone && !bad_) return true;
  EndOnBadData(error);
  return false;
}

void FileRecvThread::EndOnBadData(FrameStreamError error) {
  FileRecverObserver* owner = owner_->owner_;
  const int64_t id = owner_->id();
  int64_t begin;
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    begin = beginTime_;
  }
  const std::string path = segmentPath_;
  DeleteOpenFile();
  if (fileErrno_ != 0) {
    // The segment cannot be stored: say why, rather than blaming the data.
    QZT_LOG(2) << (DiskFull() ? "disk full: " : "") << "segment file not written: " << path << ": "
               << std::strerror(fileErrno_);
    if (begin != 0) owner->OnRecvState(id, DiskFull() ? kRecvDiskFull : kRecvNotWritten, begin, 0);
  } else {
    QZT_LOG(2) << "bad data. " << (bad_ ? "segment file too large" : FrameStreamErrorText(error));
  }
  owner->OnRecvClosed(id);
}

bool FileRecvThread::OnSilence() {
  FileRecverObserver* owner = owner_->owner_;
  const int64_t id = owner_->id();
  if (RangeSent()) {
    // The range is over but its last segment never came whole.
    int64_t begin;
    {
      std::lock_guard<std::mutex> guard(timesLock_);
      begin = beginTime_;
    }
    DeleteOpenFile();
    owner->OnRecvState(id, kRecvFailed, begin, 0);
    owner->OnRecvRangeDone(id);
    return false;
  }
  owner->OnRecvTimeout(id, kRecvErrorTimedOut);
  if (file_ < 0) return true;
  bool finish = false;
  int64_t end;
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    finish = Diff(endTime_, namedEnd_) < 3;
    end = endTime_;
  }
  if (finish) {
    CloseFile();
    FinishFile();
    return true;
  }
  // A pause, not the end: what arrived stays in the file, and the frames
  // that follow are appended to it (IsResentStart for a device that starts
  // the segment again) as long as they follow on from it.
  if (!WritePending()) return true;
  if (segmentFrames_ > 0) {
    pausedSegment_ = true;
    pauseMarkPts_ = lastPts_;
  }
  if (pauseLog_.Take()) QZT_LOG(1) << "transfer paused at " << end << "; the frames received are kept";
  return true;
}

bool FileRecvThread::IsResentStart(int64_t seconds) const {
  // Whole or not, the frames stored are the segment's first ones: its copy
  // only adds what is past them.
  if (finished_ || segmentFrames_ == 0) return false;
  std::lock_guard<std::mutex> guard(timesLock_);
  return seconds == beginTime_;
}

void FileRecvThread::OnFrameHeader(const FrameHeader& header) {
  skipFrame_ = true;
  if (bad_) return;  // the connection ends after this read: nothing more is stored
  const int64_t seconds = static_cast<int64_t>(header.record.PTS / 1000000);
  if (header.kind == 1 && IsResentStart(seconds)) {
    // The device starts the open segment again: the frames stored stay, and
    // their copies are skipped up to the first frame not stored yet.
    resendSkipLeft_ = segmentFrames_;
    resendMarkPts_ = lastPts_;
    QZT_LOG(1) << "segment " << seconds << " sent again from its start; " << segmentFrames_
               << " frames already stored";
  } else if (header.kind == 1) {
    EndSegmentForNext();
    // A segment this connection already delivered whole, sent again: its
    // frames are dropped up to the next segment header.
    skipping_ = completedBegins_.count(seconds) != 0;
    if (skipping_) {
      if (skipLog_.Take()) QZT_LOG(1) << "segment " << seconds << " already received, skipped";
    } else {
      StartSegment(seconds);
    }
  }
  if (skipping_) return;
  if (resendSkipLeft_ > 0) {
    if (header.record.PTS <= resendMarkPts_) {
      --resendSkipLeft_;
      return;
    }
    resendSkipLeft_ = 0;  // past what is stored: the segment goes on from here
  }
  if (SkipsFramesAfterPause(header.record.PTS)) {
    GiveUpSegmentWithGap(header.record.PTS);
    return;
  }
  skipFrame_ = false;
  framePts_ = header.record.PTS;
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    endTime_ = seconds;
  }
  frame_.resize(kFrameRecordSize);
  PackFrameRecord(header.record, frame_.data());
}

void FileRecvThread::OnFrameData(const uint8_t* data, size_t len) {
  if (skipFrame_) return;
  frame_.insert(frame_.end(), data, data + len);
}

void FileRecvThread::OnFrameAbandoned() {
  QZT_LOG(2) << "frame cut short: dropped";
  frame_.clear();
}

void FileRecvThread::OnFrameComplete() {
  if (skipFrame_) return;
  pending_.insert(pending_.end(), frame_.begin(), frame_.end());
  frame_.clear();
  if (finished_ || bad_) {
    pending_.clear();
    return;
  }
  NoteFrameStored();
  if (SegmentWithoutFile() && !OpenFile(false)) {
    if (bad_) return;  // it cannot be written: the connection ends after this read
    if (!reopenFailed_) {
      QZT_LOG(2) << "no file 3:" << segmentPath_;
      reopenFailed_ = true;  // once per segment
    }
    if (pending_.size() > kMaxPendingWithoutFile) {
      // Frames would be lost: the segment can no longer be stored whole.
      QZT_LOG(2) << "no file to write:" << segmentPath_;
      FailUnstoredSegment();
      return;
    }
    EndCheck();  // at its end, a segment still without a file fails
    return;
  }
  if (file_ < 0) {
    // Frames before any segment header: kept for it, within bounds.
    if (pending_.size() > kMaxPendingWithoutFile) pending_.clear();
    return;
  }
  if (pending_.size() >= kWriteBatch) WritePending();
  if (!ResumeCheck()) EndCheck();
}

bool FileRecvThread::SkipsFramesAfterPause(uint64_t pts) const {
  return pausedSegment_ && pts > lastPts_ + longestStepUs_ + kStepToleranceAfterPauseUs;
}

void FileRecvThread::NoteFrameStored() {
  // A step across a pause may hide skipped frames, so it never widens what
  // the judged frames are allowed. With one frame stored no step is known:
  // the judged frames get the tolerance alone, as a failed row can be
  // downloaded again but a hole stored would go unseen.
  if (segmentFrames_ > 0 && !pausedSegment_ && framePts_ > lastPts_)
    longestStepUs_ = std::max(longestStepUs_, framePts_ - lastPts_);
  ++segmentFrames_;
  lastPts_ = std::max(lastPts_, framePts_);
  if (pausedSegment_ && lastPts_ > pauseMarkPts_ + kJudgedAfterPauseUs) pausedSegment_ = false;
}

void FileRecvThread::ForgetStoredFrames() {
  segmentFrames_ = 0;
  lastPts_ = 0;
  longestStepUs_ = 0;
  pausedSegment_ = false;
}

void FileRecvThread::GiveUpSegmentWithGap(uint64_t pts) {
  FileRecverObserver* owner = owner_->owner_;
  int64_t begin;
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    begin = beginTime_;
  }
  QZT_LOG(2) << "segment " << begin << " went on after a pause " << (pts - lastPts_) / 1000
             << " ms past the last frame stored (before it, frames were at most " << longestStepUs_ / 1000
             << " ms apart): frames are missing, the segment failed";
  DeleteOpenFile();
  finished_ = true;
  skipping_ = true;  // the rest of it is dropped; a new segment header ends that
  owner->KillProgressTimer(owner_->GetTimerId());
  owner->OnRecvState(owner_->id(), kRecvFailed, begin, 0);
}

bool FileRecvThread::ResumeCheck() {
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    if (!finishPending_ || finishMode_ != 1 || savedBegin_ == 0 || savedEnd_ == 0 ||
        Diff(savedBegin_, beginTime_) >= 3)
      return false;
    finishPending_ = false;
    savedBegin_ = savedEnd_ = 0;
    finishMode_ = -1;
  }
  // The owner gave the segment up: its file goes; the frame just completed
  // starts it afresh.
  ForgetStoredFrames();
  ::close(file_);
  file_ = -1;
  ::unlink(segmentPath_.c_str());
  OpenFile(true);
  return true;
}

void FileRecvThread::EndCheck() {
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    if (!finishPending_ || finishMode_ != 0 || endTime_ != namedEnd_) return;
    finishPending_ = false;
    finishMode_ = -1;
  }
  if (file_ < 0) {
    if (SegmentWithoutFile()) FailUnstoredSegment();
    return;
  }
  CloseFile();
  FinishFile();
}

void FileRecvThread::EndSegmentForNext() {
  const bool withoutFile = SegmentWithoutFile();
  if (file_ >= 0 || withoutFile) {
    CloseFile();
    bool resumed = false;
    {
      std::lock_guard<std::mutex> guard(timesLock_);
      if (finishMode_ == 1 && savedBegin_ != 0 && savedEnd_ != 0 && Diff(savedBegin_, beginTime_) < 3) {
        resumed = true;
        finishPending_ = false;
        savedBegin_ = savedEnd_ = 0;
        finishMode_ = -1;
      }
    }
    if (resumed) {
      ::unlink(segmentPath_.c_str());
    } else if (withoutFile) {
      FailUnstoredSegment();
    } else {
      FinishFile();
    }
  }
}

void FileRecvThread::StartSegment(int64_t begin) {
  EndSegmentForNext();
  segmentPath_ = NewSegmentPath(begin);
  pending_.clear();
  finished_ = false;
  reopenFailed_ = false;
  openErrno_ = 0;
  ForgetStoredFrames();
  resendSkipLeft_ = 0;
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    beginTime_ = begin;
    endTime_ = begin;
  }
  FileRecverObserver* owner = owner_->owner_;
  QZT_LOG(0) << " m_beginTime=" << begin;
  owner->OnRecvSegmentBegin(owner_->id(), begin);
  owner->StartProgressTimer(owner_->GetTimerId());
  if (!OpenFile(true)) QZT_LOG(2) << "file create or open error!" << (DiskFull() ? " (disk full)" : "");
  QZT_LOG(0) << "recv start.";
  owner->OnRecvState(owner_->id(), kRecvBegan, begin, 0);
}

void FileRecvThread::FinishFile() {
  CloseFile();
  if (bad_) {
    // Not all of it reached the file: it is never handed on. The receive
    // loop reports why once this returns.
    ::unlink(segmentPath_.c_str());
    pending_.clear();
    finished_ = true;
    owner_->owner_->KillProgressTimer(owner_->GetTimerId());
    return;
  }
  int64_t begin, end, namedBegin, namedEnd;
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    finishPending_ = false;
    begin = beginTime_, end = endTime_, namedBegin = namedBegin_, namedEnd = namedEnd_;
  }
  pending_.clear();
  finished_ = true;
  FileRecverObserver* owner = owner_->owner_;
  owner->KillProgressTimer(owner_->GetTimerId());
  if (begin == 0 || end == 0) return;
  const std::string path = segmentPath_;
  const bool valid = end > kMinValidTime && namedEnd > kMinValidTime && namedBegin > kMinValidTime &&
                     Diff(begin, namedBegin) < 3;
  if (valid && Diff(end, namedEnd) < 4) {
    int percent = 0;
    {
      std::lock_guard<std::mutex> guard(timesLock_);
      ProgressLocked(end, &percent);
    }
    owner->OnRecvState(owner_->id(), kRecvComplete, begin, percent);
    if (completedBegins_.size() >= kMaxCompletedSegments) completedBegins_.erase(completedBegins_.begin());
    completedBegins_.insert(begin);
    struct stat st;
    const bool largeEnough = ::stat(path.c_str(), &st) == 0 && st.st_size >= kLargeEnough;
    owner_->StartConversion(largeEnough, path, begin, end, namedBegin, namedEnd);
    return;
  }
  // Short, or not the segment asked for: the file goes and the owner hears of it.
  ::unlink(path.c_str());
  owner->OnRecvState(owner_->id(), kRecvFailed, begin, 0);
}

std::string FileRecvThread::NewSegmentPath(int64_t begin) const {
  // Numbered: a conversion may still read the file of an earlier segment
  // with the same begin, which a new one must not truncate.
  static std::atomic<uint64_t> nextSegmentFile{1};
  return saveDir_ + std::to_string(begin) + "_" + std::to_string(nextSegmentFile++) + ".tmp";
}

bool FileRecvThread::OpenFile(bool truncate) {
  if (segmentPath_.empty()) return false;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(segmentPath_.c_str(), flags, 0644);
  int error = fd < 0 ? errno : 0;
  if (error == ENOENT) {
    // The video folder is new, or was deleted: it is made (again).
    std::error_code made;
    std::filesystem::create_directories(saveDir_, made);
    fd = ::open(segmentPath_.c_str(), flags, 0644);
    error = fd < 0 ? errno : 0;
    if (error == ENOENT && made) error = made.value();  // why there is no folder
  }
  if (fd < 0) {
    openErrno_ = error;
    if (!OpenMayWorkLater(error)) NoteFileError(error);  // waiting for a reopen would not help
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // shared with nobody; it may be let go later
    openErrno_ = errno;
    ::close(fd);
    return false;
  }
  struct stat st;
  fileBytes_ = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  file_ = fd;
  WritePending();
  return true;
}

bool FileRecvThread::WritePending() {
  if (file_ < 0 || pending_.empty()) return true;
  if (fileBytes_ + static_cast<int64_t>(pending_.size()) > kMaxSegmentFileBytes) {
    bad_ = true;
    pending_.clear();
    return false;
  }
  size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(file_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      NoteFileError(n < 0 ? errno : EIO);
      pending_.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  fileBytes_ += static_cast<int64_t>(done);
  pending_.clear();
  return true;
}

void FileRecvThread::NoteFileError(int error) {
  fileErrno_ = error;
  bad_ = true;
}

bool FileRecvThread::DiskFull() const {
  return IsDiskFullError(fileErrno_);
}

void FileRecvThread::CloseFile() {
  if (file_ < 0) return;
  WritePending();
  // A file system that reserves space late reports its failure here.
  if (::close(file_) != 0 && errno != EINTR) NoteFileError(errno);
  file_ = -1;
}

void FileRecvThread::DeleteOpenFile() {
  if (file_ < 0) return;
  ::close(file_);
  file_ = -1;
  pending_.clear();
  ::unlink(segmentPath_.c_str());
}

bool FileRecvThread::SegmentWithoutFile() const {
  return file_ < 0 && !finished_ && !segmentPath_.empty();
}

void FileRecvThread::FailUnstoredSegment() {
  FileRecverObserver* owner = owner_->owner_;
  int64_t begin;
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    begin = beginTime_;
  }
  QZT_LOG(2) << "segment file not written: " << segmentPath_ << ": "
             << std::strerror(openErrno_ != 0 ? openErrno_ : EIO);
  pending_.clear();
  finished_ = true;
  skipping_ = true;  // the rest of it is dropped; a new segment header ends that
  owner->KillProgressTimer(owner_->GetTimerId());
  owner->OnRecvState(owner_->id(), kRecvNotWritten, begin, 0);
}

void FileRecvThread::SetNamedTimes(int64_t begin, int64_t end) {
  std::lock_guard<std::mutex> guard(timesLock_);
  namedBegin_ = begin;
  namedEnd_ = end;
}

void FileRecvThread::SetFinishMode(int mode) {
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    finishMode_ = mode;
    savedBegin_ = namedBegin_;
    savedEnd_ = namedEnd_;
    finishPending_ = true;
  }
  Wake();  // a segment already whole is finished now, not at the next frame
}

int FileRecvThread::ProgressLocked(int64_t end, int* percent) const {
  if (beginTime_ <= kMinValidTime || end <= kMinValidTime || namedBegin_ <= kMinValidTime ||
      namedEnd_ <= kMinValidTime)
    return -1;
  if (Diff(beginTime_, namedBegin_) >= 3) {
    *percent = 0;
    return -1;
  }
  if (namedEnd_ == namedBegin_) {
    *percent = 0;
    return 0;
  }
  *percent = static_cast<int>(static_cast<double>(end - namedBegin_) * 100.0 /
                              static_cast<double>(namedEnd_ - namedBegin_));
  return 0;
}

int FileRecvThread::Progress(int* percent) {
  std::lock_guard<std::mutex> guard(timesLock_);
  return ProgressLocked(endTime_, percent);
}

void FileRecvThread::TimeCheck(int64_t* begin, int64_t* end) {
  int64_t mismatch = 0;
  {
    std::lock_guard<std::mutex> guard(timesLock_);
    if (Diff(beginTime_, namedBegin_) < 3) {
      *begin = namedBegin_;
      *end = namedEnd_;
    } else if (beginTime_ != 0 && endTime_ != 0) {
      mismatch = beginTime_;
      *begin = beginTime_;
      *end = endTime_;
    } else {
      QZT_LOG(2) << "m_beginTime == 0 || m_endTime == 0.";
      *begin = namedBegin_;
      *end = namedEnd_;
    }
  }
  if (mismatch != 0) {
    QZT_LOG(2) << "Time not match.";
    owner_->owner_->OnTimeMismatch(owner_->id(), mismatch);
  }
}

}  // namespace tavrin
