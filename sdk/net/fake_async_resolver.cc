// The test resolver's bookkeeping.
#include "sdk/net/fake_async_resolver.h"

namespace tavrin::testing {
namespace {

class FakeResolver : public AsyncResolver {
 public:
  explicit FakeResolver(std::shared_ptr<FakeResolverFactory::Lookup> lookup)
      : lookup_(std::move(lookup)) {}
  // Marks the shared record dead so later Answer or Fail return false instead of calling back.
  ~FakeResolver() override { lookup_->alive = false; }
  void Start(const SocketAddress& address, Callback done) override {
    lookup_->address = address;
    lookup_->done = std::move(done);
  }

 private:
  std::shared_ptr<FakeResolverFactory::Lookup> lookup_;
};

}  // namespace

std::unique_ptr<AsyncResolver> FakeResolverFactory::Create() {
  // Index i is the i-th Create call, counted whether or not Start ran.
  lookups_.push_back(std::make_shared<Lookup>());
  return std::make_unique<FakeResolver>(lookups_.back());
}

bool FakeResolverFactory::Answer(size_t i, const std::string& ip) {
  uint32_t value = 0;
  // Text that is not IPv4 returns false and leaves the lookup pending.
  if (!SocketAddress::ParseIPv4(ip, &value)) return false;
  return Complete(i, 0, value);
}

bool FakeResolverFactory::Fail(size_t i, int error) { return Complete(i, error, 0); }

bool FakeResolverFactory::Complete(size_t i, int error, uint32_t ip) {
  std::shared_ptr<Lookup> lookup = lookups_.at(i);
  if (!lookup->alive || !lookup->done) return false;
  // Moved out and cleared before the call, so completing twice returns false; the local shared_ptr
  // keeps the record alive if the callback destroys the resolver.
  AsyncResolver::Callback done = std::move(lookup->done);
  lookup->done = nullptr;
  SocketAddress resolved = lookup->address;
  if (error == 0) resolved.SetResolvedIp(ip);
  done(error, resolved);
  return true;
}

}  // namespace tavrin::testing
