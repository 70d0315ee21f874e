// NtpObserver: receives the network time NtpClient learned.
#pragma once

namespace tavrin {

class NtpObserver {
 public:
  // Unix seconds from the first valid answer of a query; called on the NTP
  // client's own thread, at most once per 10 minutes.
  virtual void OnNtpTime(int seconds) = 0;

 protected:
  virtual ~NtpObserver() = default;
};

}  // namespace tavrin
