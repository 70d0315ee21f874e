// The system resolver adapter: Asio's resolver runs the blocking lookup on a
// helper thread and delivers its answer through the owning thread's reactor.
#include "sdk/net/async_resolver.h"

#include <cerrno>
#include <cstddef>
#include <string>

// After a standard header: Asio picks its handler allocator from what the
// standard library has declared, and every file has to agree.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "base/thread.h"

namespace tavrin {
namespace {

class SystemResolver : public AsyncResolver {
 public:
  explicit SystemResolver(rtc::Thread* thread) : thread_(thread) {}
  ~SystemResolver() override {
    if (state_) {
      state_->done = nullptr;
      state_->resolver.cancel();
    }
  }

  void Start(const SocketAddress& address, Callback done) override {
    state_ = std::make_shared<State>(thread_->io_context());
    state_->done = std::move(done);
    state_->address = address;
    auto state = state_;
    state->resolver.async_resolve(
        asio::ip::tcp::v4(), address.HostText(), std::to_string(address.port()),
        asio::ip::resolver_base::numeric_service,
        [state](const std::error_code& ec, asio::ip::tcp::resolver::results_type results) {
          if (!state->done) return;  // cancelled
          Callback done = std::move(state->done);
          state->done = nullptr;
          SocketAddress resolved = state->address;
          int error = ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
          if (!ec) {
            error = EHOSTUNREACH;
            for (const auto& entry : results) {
              const auto ip = entry.endpoint().address();
              if (ip.is_v4()) {
                resolved.SetResolvedIp(ip.to_v4().to_uint());
                error = 0;
                break;
              }
            }
          }
          done(error, resolved);
        });
  }

 private:
  struct State {
    explicit State(asio::io_context& io) : resolver(io) {}
    asio::ip::tcp::resolver resolver;
    Callback done;
    SocketAddress address;
  };
  rtc::Thread* thread_;
  std::shared_ptr<State> state_;
};

class SystemResolverFactory : public AsyncResolverFactory {
 public:
  explicit SystemResolverFactory(rtc::Thread* thread) : thread_(thread) {}
  std::unique_ptr<AsyncResolver> Create() override { return std::make_unique<SystemResolver>(thread_); }

 private:
  rtc::Thread* thread_;
};

}  // namespace

std::unique_ptr<AsyncResolverFactory> CreateSystemResolverFactory(rtc::Thread* thread) {
  return std::make_unique<SystemResolverFactory>(thread);
}

}  // namespace tavrin
