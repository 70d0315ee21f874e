// A host lookup for tests: lookups wait until the test answers them.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "sdk/net/host_lookup.h"

namespace tavrin::testing {

class FakeLookupFactory : public HostLookupFactory {
 public:
  struct Lookup {
    rtc::SocketAddress address;
    HostLookup::Callback done;
    bool alive = true;  // false once its lookup was destroyed
  };

  std::unique_ptr<HostLookup> Create() override;

  // Lookups started, oldest first (answered ones included).
  size_t started() const { return lookups_.size(); }
  const rtc::SocketAddress& address(size_t i) const { return lookups_[i]->address; }
  bool alive(size_t i) const { return lookups_[i]->alive; }
  // Answers lookup `i`: an IPv4 text, or an error. False when its resolver
  // is gone (cancelled) or it was answered already.
  bool Answer(size_t i, const std::string& ip);
  bool Fail(size_t i, int error);

 private:
  bool Complete(size_t i, int error, const rtc::IPAddress& ip);
  std::deque<std::shared_ptr<Lookup>> lookups_;
};

}  // namespace tavrin::testing
