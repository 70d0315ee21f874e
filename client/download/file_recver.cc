/*
 * Implements FileRecver: Connect checks the address and starts a FileRecvThread, the forwarding
 * calls reach that thread only while one exists, and finished segments are converted in order on
 * one worker thread that is started on demand. Close has to stop and join the receiver before it
 * drains and joins the conversions, because the receiver is what queues them.
 */
#include "client/download/file_recver.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "base/qzt_log.h"
#include "client/download/covert2avi.h"
#include "client/download/file_recv_thread.h"

namespace tavrin {
namespace {

// Shared by every instance and atomic, so each FileRecver gets its own id and timer id even when
// several are made on different threads.
std::atomic<int64_t> nextRecverId{1};
std::atomic<int> nextTimerId{0x4000};

// Only a unicast IPv4 address names a device; "" and 0.0.0.0 would reach
// this machine.
bool UsableAddress(const std::string& text) {
  in_addr address{};
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  // ntohl turns the address into host order so it can be compared with INADDR_ANY and
  // INADDR_BROADCAST.
  const uint32_t host = ntohl(address.s_addr);
  return host != INADDR_ANY && host != INADDR_BROADCAST;
}

}  // namespace

FileRecver::FileRecver(FileRecverObserver* owner)
    : owner_(owner),
      id_(nextRecverId++),
      timerId_(nextTimerId++),
      conversionAbort_(std::make_shared<std::atomic<bool>>(false)) {}

FileRecver::~FileRecver() { Close(); }

void FileRecver::SetIp(const char* address) { address_ = address != nullptr ? address : ""; }

void FileRecver::SetSaveDir(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  saveDir_ = std::move(dir);
}

bool FileRecver::Connect() {
  // A second Connect first ends the previous thread and its conversions, so at most one receiver
  // runs at a time.
  Close();
  if (!UsableAddress(address_)) {
    QZT_LOG(2) << "Connect dev failed: no usable address";
    owner_->OnRecvClosed(id_);
    return false;
  }
  receiver_ = std::make_unique<FileRecvThread>(this, address_, port_);
  receiver_->Start();
  return true;
}

void FileRecver::Close() {
  if (receiver_) {
    receiver_->Stop();
    receiver_->Join();
    // This runs only after Join, so the thread can no longer be writing the file it deletes.
    receiver_->DiscardOpenFile();
    receiver_.reset();
  }
  JoinConversions();
}

void FileRecver::CloseSocket() {
  if (receiver_) receiver_->ShutdownSocket();
}

void FileRecver::Stop() {
  if (receiver_) receiver_->Stop();
}

void FileRecver::SetNamedTimes(const int64_t& begin, const int64_t& end) {
  if (receiver_) receiver_->SetNamedTimes(begin, end);
}

void FileRecver::SetFinishMode(int mode) {
  if (receiver_) receiver_->SetFinishMode(mode);
}

void FileRecver::EndOfRange() {
  if (receiver_) receiver_->EndOfRange();
}

int FileRecver::GetProgress(int* percent) {
  if (!receiver_) return -1;
  receiver_->Progress(percent);
  return 0;
}

void FileRecver::GetTimes(int64_t* begin, int64_t* end) {
  if (!receiver_) {
    QZT_LOG(2) << "Wrong try.";
    return;
  }
  receiver_->TimeCheck(begin, end);
}

void FileRecver::StartConversion(bool largeEnough, const std::string& tmpPath, int64_t begin,
                                 int64_t end, int64_t namedBegin, int64_t namedEnd) {
  std::lock_guard<std::mutex> guard(conversionsLock_);
  // The lambda holds copies of the path and times because it runs later on the worker, possibly
  // after this call's arguments are gone.
  conversions_.push_back([this, largeEnough, tmpPath, begin, end, namedBegin, namedEnd,
                          abort = conversionAbort_] {
    bool ok = false;
    int writeError = 0;
    if (largeEnough) ok = Covert2AVI(tmpPath, begin, end, abort, nullptr, {}, nullptr, &writeError);
    owner_->OnConverted(id_, namedBegin, namedEnd, ok, writeError);
    // A segment whose conversion failed is what was received: it stays.
    if (ok || !largeEnough) ::unlink(tmpPath.c_str());
  });
  // JoinConversions moves the old worker out, which leaves this member unjoinable, so the first
  // conversion after a Close starts a new worker.
  if (!conversionWorker_.joinable()) conversionWorker_ = std::thread([this] { ConversionWork(); });
  conversionsWake_.notify_one();
}

void FileRecver::ConversionWork() {
  std::unique_lock<std::mutex> lock(conversionsLock_);
  for (;;) {
    conversionsWake_.wait(lock, [this] { return conversionsClosing_ || !conversions_.empty(); });
    // While closing, the worker keeps running queued conversions and returns only once the queue
    // is empty.
    if (conversions_.empty()) return;  // closing, and nothing left to convert
    std::function<void()> conversion = std::move(conversions_.front());
    conversions_.pop_front();
    // The lock is released during a conversion so StartConversion can keep queueing meanwhile.
    lock.unlock();
    conversion();
    lock.lock();
  }
}

void FileRecver::JoinConversions() {
  // The receiver thread, which queues conversions, has ended (Close).
  std::thread worker;
  {
    std::lock_guard<std::mutex> guard(conversionsLock_);
    conversionsClosing_ = true;
    worker = std::move(conversionWorker_);
  }
  conversionsWake_.notify_all();
  if (worker.joinable()) worker.join();
  std::lock_guard<std::mutex> guard(conversionsLock_);
  // Clearing the flag matters: otherwise a later worker would exit as soon as its queue emptied
  // and leave the next conversions unrun.
  conversionsClosing_ = false;
}

}  // namespace tavrin
