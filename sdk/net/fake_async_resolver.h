// A resolver for tests: lookups wait until the test answers them.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "sdk/net/async_resolver.h"

namespace tavrin::testing {

class FakeResolverFactory : public AsyncResolverFactory {
 public:
  struct Lookup {
    SocketAddress address;
    AsyncResolver::Callback done;
    bool alive = true;  // false once its resolver was destroyed
  };

  std::unique_ptr<AsyncResolver> Create() override;

  // Lookups started, oldest first (answered ones included).
  size_t started() const { return lookups_.size(); }
  const SocketAddress& address(size_t i) const { return lookups_[i]->address; }
  bool alive(size_t i) const { return lookups_[i]->alive; }
  // Answers lookup `i`: an IPv4 text, or an error. False when its resolver
  // is gone (cancelled) or it was answered already.
  bool Answer(size_t i, const std::string& ip);
  bool Fail(size_t i, int error);

 private:
  bool Complete(size_t i, int error, uint32_t ip);
  std::deque<std::shared_ptr<Lookup>> lookups_;
};

}  // namespace tavrin::testing
