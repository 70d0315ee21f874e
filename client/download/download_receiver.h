// The receiver operations the download controller uses; FileRecver is the
// real one, tests script fakes.
#pragma once

#include <cstdint>
#include <string>

#include "client/file_recv_port.h"

namespace tavrin {

class DownloadReceiver {
 public:
  virtual ~DownloadReceiver() = default;
  virtual int64_t id() const = 0;
  virtual int GetTimerId() const = 0;
  virtual void SetIp(const char* address) = 0;
  virtual void SetPort(uint16_t port) = 0;
  // The folder segments are stored and converted in, from the next Connect on.
  virtual void SetSaveDir(std::string dir) = 0;
  virtual std::string GetSaveDir() const = 0;
  virtual bool Connect() = 0;
  virtual void Close() = 0;
  virtual void CloseSocket() = 0;
  virtual void Stop() = 0;
  virtual void SetNamedTimes(const int64_t& begin, const int64_t& end) = 0;
  virtual void SetFinishMode(int mode) = 0;
  // The device has sent the whole range: the open segment is finished once
  // whole, then the connection ends (OnRecvRangeDone) and no time-outs follow.
  virtual void EndOfRange() = 0;
  virtual int GetProgress(int* percent) = 0;
  virtual void GetTimes(int64_t* begin, int64_t* end) = 0;
};

}  // namespace tavrin
