// DnsResolver: lookups, the fallback to the cache, and the cache's upkeep.
#include "sdk/net/dns_resolver.h"

#include <algorithm>
#include <atomic>

#include "base/log_text.h"
#include "base/logging.h"
#include "base/thread.h"

namespace tavrin {
namespace {

std::atomic<DnsResolver*> g_instance{nullptr};

}  // namespace

DnsResolver* DnsResolver::Instance() {
  DnsResolver* instance = g_instance.load();
  if (instance == nullptr) {
    auto* created = new DnsResolver();
    if (!g_instance.compare_exchange_strong(instance, created)) {
      delete created;  // another thread won; `instance` holds its object
    } else {
      instance = created;
    }
  }
  return instance;
}

DnsResolver::DnsResolver(std::unique_ptr<AsyncResolverFactory> resolvers)
    : resolvers_(std::move(resolvers)) {}

DnsResolver::~DnsResolver() {
  DnsResolver* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
  std::vector<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    pending.swap(pending_);
  }
}

void DnsResolver::SetCacheDir(const std::string& dir) { cachePath_ = dir + "/dnsCache.dat"; }

void DnsResolver::SetObserver(DnsResolverObserver* observer) { observer_ = observer; }

void DnsResolver::Resolve(const SocketAddress& address) {
  TAVRIN_LOG(LS_INFO) << "DnsResolver::Resolve" << ": " << "resolve:"
                      << EscapeControlChars(address.ToString());
  if (!loaded_) {
    loaded_ = true;
    LoadCache();
  }
  if (!resolvers_) resolvers_ = CreateSystemResolverFactory(rtc::Thread::Current());
  std::unique_ptr<AsyncResolver> resolver = resolvers_->Create();
  AsyncResolver* raw = resolver.get();
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    pending_.push_back(Pending{std::move(resolver), address.CacheKey(), false});
  }
  raw->Start(address, [this, raw](int error, const SocketAddress& resolved) {
    OnResolveResult(raw, error, resolved);
  });
}

void DnsResolver::CancelAll() {
  std::lock_guard<std::mutex> lock(pendingLock_);
  for (Pending& p : pending_) p.cancelled = true;
}

void DnsResolver::LoadCache() {
  DnsCacheMap loaded;
  if (LoadDnsCacheFile(cachePath_, &loaded)) cache_ = std::move(loaded);
}

void DnsResolver::CacheToFile() { WriteDnsCacheFile(cachePath_, cache_); }

void DnsResolver::OnResolveResult(AsyncResolver* resolver, int error, SocketAddress address) {
  std::string key;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [resolver](const Pending& p) { return p.resolver.get() == resolver; });
    if (it == pending_.end()) return;
    key = it->key;
  }
  if (error != 0) {
    TAVRIN_LOG(LS_ERROR) << "DnsResolver::OnResolveResult" << ": " << "resolve error:" << error;
    address.ClearIp();
    auto cached = cache_.find(key);
    uint32_t ip = 0;
    if (cached != cache_.end() && SocketAddress::ParseIPv4(cached->second, &ip)) {
      TAVRIN_LOG(LS_INFO) << "DnsResolver::OnResolveResult" << ": " << "found it in cache:"
                          << cached->second;
      address.SetResolvedIp(ip);
    } else {
      TAVRIN_LOG(LS_ERROR) << "DnsResolver::OnResolveResult" << ": " << "resolve:"
                           << EscapeControlChars(key) << " failed";
    }
  } else {
    cache_[key] = SocketAddress::IPv4Text(address.ipv4());
    CacheToFile();
  }
  std::unique_ptr<AsyncResolver> done;
  bool cancelled = true;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [resolver](const Pending& p) { return p.resolver.get() == resolver; });
    if (it != pending_.end()) {
      cancelled = it->cancelled;
      done = std::move(it->resolver);
      pending_.erase(it);
    }
  }
  if (!cancelled && observer_ != nullptr) observer_->OnResolved(address.IsUnresolved(), key, address);
  // `done` (the resolver) goes here, inside its own callback, which the
  // AsyncResolver contract allows.
}

}  // namespace tavrin
