// FileRecver: receives a device's recorded segments over TCP (the device
// listens; the client connects and sends nothing) and stores each segment as
// "<save dir><begin seconds>_<n>.tmp" (n: a number of this process, so no
// two segment files share a name), frame records and data, then converts it
// to AVI on the one conversion worker, in order. The connection is made on
// the receiver's own thread, so the caller never waits for the ten connect
// tries.
//
// Threads: every operation is called on the owner's thread. The receiver
// thread and the conversion worker are joined by Close (and so by the
// destructor), the worker after the queued conversions ran; nothing they use
// outlives the FileRecver.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/download/download_receiver.h"
#include "client/download/file_recver_observer.h"

namespace tavrin {

class FileRecvThread;

class FileRecver : public DownloadReceiver {
 public:
  explicit FileRecver(FileRecverObserver* owner);
  ~FileRecver() override;
  FileRecver(const FileRecver&) = delete;
  FileRecver& operator=(const FileRecver&) = delete;

  void SetIp(const char* address) override;
  void SetPort(uint16_t port) override { port_ = port; }
  // Must end with '/'; one is added when missing. Taken by the next Connect.
  void SetSaveDir(std::string dir) override;
  std::string GetSaveDir() const override { return saveDir_; }
  int GetTimerId() const override { return timerId_; }
  int64_t id() const override { return id_; }

  // Starts the receiver thread, which connects. False (and OnRecvClosed)
  // when the address is empty or not a usable IPv4 address; a connection
  // that fails later also ends in OnRecvClosed.
  bool Connect() override;
  // Stops the thread, closes the socket, waits for the thread and the
  // conversions, and deletes an unfinished segment file of ours.
  void Close() override;
  // Wakes a receive blocked in the kernel, so the thread sees its stop flag.
  void CloseSocket() override;
  void Stop() override;
  void SetNamedTimes(const int64_t& begin, const int64_t& end) override;
  void SetFinishMode(int mode) override;
  void EndOfRange() override;
  // -1 without a thread; otherwise 0 with *percent set when it is known.
  int GetProgress(int* percent) override;
  void GetTimes(int64_t* begin, int64_t* end) override;

  // For tests: shorter time-outs and fewer connect tries.
  void SetReceiveTimeoutMs(int ms) { receiveTimeoutMs_ = ms; }
  void SetConnectTries(int tries) { connectTries_ = tries; }

 private:
  friend class FileRecvThread;
  // Conversion of a finished segment, queued for the conversion worker.
  void StartConversion(bool largeEnough, const std::string& tmpPath, int64_t begin, int64_t end,
                       int64_t namedBegin, int64_t namedEnd);
  // Runs the queued conversions to their end and joins the worker.
  void JoinConversions();
  void ConversionWork();

  FileRecverObserver* const owner_;
  const int64_t id_;
  const int timerId_;
  std::string address_;
  uint16_t port_ = kDefaultFileRecvPort;
  std::string saveDir_;
  int receiveTimeoutMs_ = 10000;
  int connectTries_ = 10;
  std::unique_ptr<FileRecvThread> receiver_;
  std::shared_ptr<std::atomic<bool>> conversionAbort_;

  std::mutex conversionsLock_;  // guards conversions_ and conversionsClosing_
  std::condition_variable conversionsWake_;
  std::deque<std::function<void()>> conversions_;
  bool conversionsClosing_ = false;
  std::thread conversionWorker_;  // started with the first conversion
};

}  // namespace tavrin
