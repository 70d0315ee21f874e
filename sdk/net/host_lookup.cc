// The system host lookup over the base layer's asynchronous resolver.
#include "sdk/net/host_lookup.h"

#include <cerrno>

#include "base/async_resolver.h"
#include "base/signal_slot.h"
#include "base/thread.h"

namespace tavrin {
namespace {

class SystemLookup : public HostLookup, public rtc::SignalReceiver {
 public:
  explicit SystemLookup(rtc::Thread* thread) : thread_(thread) {}
  ~SystemLookup() override {
    DisconnectAll();
    if (resolver_) {
      resolver_->Cancel();
      // This may run inside the resolver's own SignalDone: let the thread
      // destroy it once that has returned.
      thread_->Dispose(std::move(resolver_));
    }
  }

  void Start(const rtc::SocketAddress& address, Callback done) override {
    done_ = std::move(done);
    resolver_ = std::make_unique<rtc::AsyncResolver>(thread_);
    resolver_->SignalDone.Connect(this, &SystemLookup::OnDone);
    resolver_->Start(address);
  }

 private:
  void OnDone(rtc::AsyncResolver* resolver) {
    if (!done_) return;
    Callback done = std::move(done_);
    done_ = nullptr;
    int error = resolver->GetError();
    rtc::SocketAddress resolved = resolver->address();
    // The signalling socket is IPv4: a name with only IPv6 answers fails.
    if (error == 0 && !resolver->GetResolvedAddress(AF_INET, &resolved)) error = EHOSTUNREACH;
    done(error, resolved);  // may destroy this
  }

  rtc::Thread* thread_;
  Callback done_;
  std::unique_ptr<rtc::AsyncResolver> resolver_;
};

class SystemLookupFactory : public HostLookupFactory {
 public:
  explicit SystemLookupFactory(rtc::Thread* thread) : thread_(thread) {}
  std::unique_ptr<HostLookup> Create() override { return std::make_unique<SystemLookup>(thread_); }

 private:
  rtc::Thread* thread_;
};

}  // namespace

std::unique_ptr<HostLookupFactory> CreateSystemLookupFactory(rtc::Thread* thread) {
  return std::make_unique<SystemLookupFactory>(thread);
}

}  // namespace tavrin
