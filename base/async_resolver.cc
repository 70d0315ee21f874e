// Host name lookup: getaddrinfo for the blocking form, Asio's resolver
// (which runs getaddrinfo on its own helper thread) for the asynchronous one.
#include "base/async_resolver.h"

#include <netdb.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <cstring>
#include <string>

#include "base/thread.h"

namespace tavrin::rtc {

int ResolveHostname(std::string_view hostname, int family, std::vector<IPAddress>* out) {
  // Cleared first, so every failure path leaves `out` empty.
  out->clear();
  if (hostname.empty()) return EINVAL;
  IPAddress literal;
  if (IPFromString(hostname, &literal)) {
    if (family != AF_UNSPEC && literal.family() != family) return EAI_ADDRFAMILY;
    out->push_back(literal);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  addrinfo* result = nullptr;
  const std::string name(hostname);
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0) return rc;
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    SocketAddress a;
    // Entries that SocketAddress cannot convert are skipped rather than failing the whole lookup.
    if (a.FromSockAddr(ai->ai_addr, ai->ai_addrlen)) out->push_back(a.ipaddr());
  }
  ::freeaddrinfo(result);
  return out->empty() ? EAI_NONAME : 0;
}

struct AsyncResolver::State {
  explicit State(asio::io_context& io) : resolver(io) {}
  asio::ip::udp::resolver resolver;
  bool cancelled = false;  // touched on the owning thread only
};

AsyncResolver::AsyncResolver(Thread* thread) : thread_(thread) {}

AsyncResolver::~AsyncResolver() { Cancel(); }

void AsyncResolver::Cancel() {
  if (!state_) return;
  state_->cancelled = true;
  state_->resolver.cancel();
  state_.reset();
}

void AsyncResolver::Start(const SocketAddress& address) {
  // Drops any earlier lookup first; its handler then finds its State gone and never calls Finish.
  Cancel();
  address_ = address;
  error_ = 0;
  addresses_.clear();
  // A fresh State per Start. The handlers hold only a weak pointer to it, so Cancel or destruction
  // silences them even though they capture `this`.
  state_ = std::make_shared<State>(thread_->io_context());
  std::weak_ptr<State> weak = state_;
  if (!address.ipaddr().IsNil() || address.hostname().empty()) {
    // Nothing to look up: report on the thread, as a lookup would.
    const bool ok = !address.ipaddr().IsNil();
    std::vector<IPAddress> ips;
    if (ok) ips.push_back(address.ipaddr());
    // Posting rather than calling Finish keeps SignalDone from firing inside Start itself.
    asio::post(thread_->io_context(), [this, weak, ok, ips] {
      auto s = weak.lock();
      if (s && !s->cancelled) Finish(ok ? 0 : EINVAL, ips);
    });
    return;
  }
  // Service "0" yields port 0 in each result; those ports are ignored, since GetResolvedAddress
  // keeps the requested one.
  state_->resolver.async_resolve(
      address.hostname(), "0",
      // No AI_ADDRCONFIG (Asio's default): on a host with only loopback
      // configured it would hide even "localhost".
      asio::ip::resolver_base::flags(),
      [this, weak](const std::error_code& ec, asio::ip::udp::resolver::results_type results) {
        auto s = weak.lock();
        if (!s || s->cancelled) return;
        std::vector<IPAddress> ips;
        if (!ec) {
          for (const auto& entry : results) {
            const auto ep = entry.endpoint();
            SocketAddress a;
            if (a.FromSockAddr(ep.data(), static_cast<socklen_t>(ep.size()))) ips.push_back(a.ipaddr());
          }
        }
        // Asio errors pass through by their value; a lookup with no convertible entries reports
        // EAI_NONAME, as ResolveHostname does.
        const int error = ec ? (ec.value() != 0 ? ec.value() : EAI_FAIL) : (ips.empty() ? EAI_NONAME : 0);
        Finish(error, std::move(ips));
      });
}

void AsyncResolver::Finish(int error, std::vector<IPAddress> addresses) {
  error_ = error;
  addresses_ = std::move(addresses);
  SignalDone(this);
}

// Takes the first IP of the family in lookup order and sets it on a copy of the requested address,
// so its name and port stay.
bool AsyncResolver::GetResolvedAddress(int family, SocketAddress* out) const {
  for (const IPAddress& ip : addresses_) {
    if (ip.family() == family) {
      *out = address_;
      out->SetResolvedIP(ip);
      return true;
    }
  }
  return false;
}

}  // namespace tavrin::rtc
