// AsyncResolver: one asynchronous IPv4 host-name lookup whose answer comes
// back on the thread that started it. The base layer has no resolver yet, so
// this is a small adapter over the thread's Asio reactor; tests inject their
// own through AsyncResolverFactory.
#pragma once

#include <functional>
#include <memory>

#include "sdk/net/socket_address.h"

namespace tavrin {

namespace rtc {
class Thread;
}

class AsyncResolver {
 public:
  // error 0 and `resolved` holding the host name, port and IPv4 address, or
  // a non-zero error (an errno-style number) and the address as given.
  using Callback = std::function<void(int error, const SocketAddress& resolved)>;

  // Destroying a resolver cancels it: its callback is not called afterwards.
  // It may be destroyed from inside its own callback.
  virtual ~AsyncResolver() = default;
  // Starts the lookup of `address`'s host name. The callback runs later on
  // the starting thread, never inside Start.
  virtual void Start(const SocketAddress& address, Callback done) = 0;
};

class AsyncResolverFactory {
 public:
  virtual ~AsyncResolverFactory() = default;
  virtual std::unique_ptr<AsyncResolver> Create() = 0;
};

// Lookups through the system resolver (IPv4 answers only), delivered on
// `thread`, which must be the thread that calls Start.
std::unique_ptr<AsyncResolverFactory> CreateSystemResolverFactory(rtc::Thread* thread);

}  // namespace tavrin
