// The receiver of every message the LAN worker hears.
#pragma once

#include <string>

#include "base/socket_address.h"

namespace tavrin {

class FactoryWorkerObserver {
 public:
  virtual ~FactoryWorkerObserver() = default;
  // One incoming message: the sender's address and one encoded message array
  // (on the TCP path, one received msgpack object re-encoded). Called on the
  // "FactoryWorker" thread with the worker's lock held: post onward, never
  // wait for a thread that may be waiting for the worker.
  virtual void OnLocalMessage(const rtc::SocketAddress& from, const std::string& packed) = 0;
};

}  // namespace tavrin
