// AsyncResolver: looks up a host name off the owning thread and reports the
// result on it; ResolveHostname: the same lookup, blocking.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "base/signal_slot.h"
#include "base/socket_address.h"

namespace tavrin::rtc {

class Thread;

// Blocking lookup of `hostname` (AF_INET, AF_INET6 or AF_UNSPEC). Fills
// `out` in the system's order and returns 0, or a non-zero error (EINVAL
// for an empty name). A literal address is returned as it is.
int ResolveHostname(std::string_view hostname, int family, std::vector<IPAddress>* out);

// Create, start and destroy on the owning thread. One lookup per object.
class AsyncResolver {
 public:
  explicit AsyncResolver(Thread* thread);
  // Cancels a running lookup: SignalDone is not emitted after destruction.
  ~AsyncResolver();
  AsyncResolver(const AsyncResolver&) = delete;
  AsyncResolver& operator=(const AsyncResolver&) = delete;

  // Starts looking up `address`'s host name (IPv4 and IPv6). An address that
  // already holds an IP completes at once (still through SignalDone, later
  // on the thread). A nil address or empty name fails with EINVAL.
  void Start(const SocketAddress& address);
  // Stops waiting: SignalDone will not be emitted for this lookup.
  void Cancel();

  // After SignalDone: 0 or the lookup's error.
  int GetError() const { return error_; }
  // The requested address with the first resolved IP of `family` set (the
  // host name and port kept); false when none of that family was found.
  bool GetResolvedAddress(int family, SocketAddress* out) const;
  const std::vector<IPAddress>& addresses() const { return addresses_; }
  const SocketAddress& address() const { return address_; }

  Signal<AsyncResolver*> SignalDone;

 private:
  struct State;
  void Finish(int error, std::vector<IPAddress> addresses);

  Thread* thread_;
  SocketAddress address_;
  int error_ = 0;
  std::vector<IPAddress> addresses_;
  std::shared_ptr<State> state_;
};

}  // namespace tavrin::rtc
