// The test lookup's bookkeeping.
#include "sdk/net/fake_host_lookup.h"

namespace tavrin::testing {
namespace {

class FakeLookup : public HostLookup {
 public:
  explicit FakeLookup(std::shared_ptr<FakeLookupFactory::Lookup> lookup)
      : lookup_(std::move(lookup)) {}
  // Marks the shared record dead so Complete refuses it afterwards, matching HostLookup's rule
  // that a destroyed lookup never calls back.
  ~FakeLookup() override { lookup_->alive = false; }
  void Start(const rtc::SocketAddress& address, Callback done) override {
    lookup_->address = address;
    lookup_->done = std::move(done);
  }

 private:
  std::shared_ptr<FakeLookupFactory::Lookup> lookup_;
};

}  // namespace

std::unique_ptr<HostLookup> FakeLookupFactory::Create() {
  // The factory and the lookup share one record, so it stays readable by index after the lookup is
  // destroyed.
  lookups_.push_back(std::make_shared<Lookup>());
  return std::make_unique<FakeLookup>(lookups_.back());
}

bool FakeLookupFactory::Answer(size_t i, const std::string& ip) {
  rtc::IPAddress value;
  if (!rtc::IPFromString(ip, &value)) return false;
  return Complete(i, 0, value);
}

bool FakeLookupFactory::Fail(size_t i, int error) { return Complete(i, error, rtc::IPAddress()); }

bool FakeLookupFactory::Complete(size_t i, int error, const rtc::IPAddress& ip) {
  // at() throws std::out_of_range for an index past started().
  std::shared_ptr<Lookup> lookup = lookups_.at(i);
  // A null callback means Start never ran or this lookup was already answered.
  if (!lookup->alive || !lookup->done) return false;
  // Cleared before the call so a repeat Answer or Fail returns false, even from inside the
  // callback.
  HostLookup::Callback done = std::move(lookup->done);
  lookup->done = nullptr;
  rtc::SocketAddress resolved = lookup->address;
  if (error == 0) resolved.SetResolvedIP(ip);
  done(error, resolved);
  return true;
}

}  // namespace tavrin::testing
