// HostLookup: one asynchronous IPv4 host-name lookup whose answer comes back
// on the thread that started it. The signalling connection and the DNS
// resolver start lookups through HostLookupFactory, so tests can answer them
// themselves; the program's factory uses the base layer's resolver.
#pragma once

#include <functional>
#include <memory>

#include "base/socket_address.h"

namespace tavrin {

namespace rtc {
class Thread;
}

class HostLookup {
 public:
  // error 0 and `resolved` holding the host name, port and IPv4 address, or
  // a non-zero error (an errno-style number) and the address as given.
  using Callback = std::function<void(int error, const rtc::SocketAddress& resolved)>;

  // Destroying a lookup cancels it: its callback is not called afterwards.
  // It may be destroyed from inside its own callback.
  virtual ~HostLookup() = default;
  // Starts the lookup of `address`'s host name. The callback runs later on
  // the starting thread, never inside Start.
  virtual void Start(const rtc::SocketAddress& address, Callback done) = 0;
};

class HostLookupFactory {
 public:
  virtual ~HostLookupFactory() = default;
  virtual std::unique_ptr<HostLookup> Create() = 0;
};

// Lookups through the system resolver (the first IPv4 answer), on `thread`,
// which must be the thread that calls Start.
std::unique_ptr<HostLookupFactory> CreateSystemLookupFactory(rtc::Thread* thread);

}  // namespace tavrin
