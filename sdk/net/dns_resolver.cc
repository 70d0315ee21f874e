// DnsResolver: lookups, the fallback to the cache, and the cache's upkeep.
#include "sdk/net/dns_resolver.h"

#include <algorithm>
#include <atomic>

#include "base/log_text.h"
#include "base/logging.h"
#include "base/ip_address.h"
#include "base/thread.h"

namespace tavrin {
namespace {

// Atomic, so Instance's lazy creation and the destructor's clearing need no lock.
std::atomic<DnsResolver*> g_instance{nullptr};

}  // namespace

// Racing callers may each build an object, but compare_exchange installs only one. A loser deletes
// its own object and returns the one compare_exchange loaded into `instance`.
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

DnsResolver::DnsResolver(std::unique_ptr<HostLookupFactory> lookups) : lookups_(std::move(lookups)) {}

std::string DnsResolver::CacheKey(const rtc::SocketAddress& address) {
  // A resolved address keeps its host name, so its key stays "cloud.example.com:7000". Only an
  // address given as an IP uses the IP text, for example "[::1]:80".
  const std::string host = address.hostname().empty() ? address.HostAsURIString() : address.hostname();
  return host + ":" + std::to_string(address.port());
}

DnsResolver::~DnsResolver() {
  DnsResolver* self = this;
  // The global is cleared only if it still points at this object, so deleting a separately
  // constructed resolver leaves the shared one in place.
  g_instance.compare_exchange_strong(self, nullptr);
  std::vector<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    // Pending lookups are moved out under the lock and destroyed after it is released, when
    // `pending` goes out of scope.
    pending.swap(pending_);
  }
}

// Only the path changes. A cache already loaded is not reloaded, so this takes effect only before
// the first Resolve.
void DnsResolver::SetCacheDir(const std::string& dir) { cachePath_ = dir + "/dnsCache.dat"; }

void DnsResolver::SetObserver(DnsResolverObserver* observer) { observer_ = observer; }

void DnsResolver::Resolve(const rtc::SocketAddress& address) {
  TAVRIN_LOG(LS_INFO) << "DnsResolver::Resolve" << ": " << "resolve:"
                      << EscapeControlChars(address.ToString());
  // The file is read once, on the first Resolve.
  if (!loaded_) {
    loaded_ = true;
    LoadCache();
  }
  if (!lookups_) {
    rtc::Thread* thread = rtc::Thread::Current();
    if (thread == nullptr) {
      // Answers come back on the calling thread; without one none could.
      TAVRIN_LOG(LS_ERROR) << "DnsResolver::Resolve" << ": " << "not called on a thread";
      return;
    }
    // Without an injected factory, the system one is built on first use and bound to the thread
    // that calls Resolve first.
    lookups_ = CreateSystemLookupFactory(thread);
  }
  std::unique_ptr<HostLookup> lookup = lookups_->Create();
  // The raw pointer identifies this lookup in pending_ when its answer comes back, because the
  // unique_ptr is moved into the list. The entry is added before Start, so it exists before any
  // result arrives.
  HostLookup* raw = lookup.get();
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    pending_.push_back(Pending{std::move(lookup), CacheKey(address), false});
  }
  raw->Start(address, [this, raw](int error, const rtc::SocketAddress& resolved) {
    OnResolveResult(raw, error, resolved);
  });
}

void DnsResolver::CancelAll() {
  std::lock_guard<std::mutex> lock(pendingLock_);
  // Only existing entries are flagged; lookups started afterwards get a fresh false flag.
  for (Pending& p : pending_) p.cancelled = true;
}

void DnsResolver::LoadCache() {
  DnsCacheMap loaded;
  // If the file cannot be opened, the in-memory cache is kept as it was.
  if (LoadDnsCacheFile(cachePath_, &loaded)) cache_ = std::move(loaded);
}

// The whole map is rewritten on each success. A write failure is only logged, so the in-memory
// cache can be ahead of the file until a later write succeeds.
void DnsResolver::CacheToFile() { WriteDnsCacheFile(cachePath_, cache_); }

void DnsResolver::OnResolveResult(HostLookup* lookup, int error, rtc::SocketAddress address) {
  std::string key;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [lookup](const Pending& p) { return p.lookup.get() == lookup; });
    // A result whose lookup is no longer in pending_ is dropped without touching the cache or the
    // observer.
    if (it == pending_.end()) return;
    key = it->key;
  }
  if (error != 0) {
    TAVRIN_LOG(LS_ERROR) << "DnsResolver::OnResolveResult" << ": " << "resolve error:" << error;
    // On failure the address is rebuilt from only the host name (or IP text) and port, so the
    // cache alone decides whether it gets an IP.
    address = rtc::SocketAddress(address.hostname().empty() ? address.HostAsURIString() : address.hostname(),
                                 address.port());
    auto cached = cache_.find(key);
    rtc::IPAddress ip;
    // A missing key, or a cached text that does not parse, leaves the address unresolved.
    if (cached != cache_.end() && rtc::IPFromString(cached->second, &ip)) {
      TAVRIN_LOG(LS_INFO) << "DnsResolver::OnResolveResult" << ": " << "found it in cache:"
                          << cached->second;
      address.SetResolvedIP(ip);
    } else {
      TAVRIN_LOG(LS_ERROR) << "DnsResolver::OnResolveResult" << ": " << "resolve:"
                           << EscapeControlChars(key) << " failed";
    }
  } else {
    // A successful answer overwrites the key's entry and is saved at once, whether or not the
    // lookup was cancelled.
    cache_[key] = address.ipaddr().ToString();
    CacheToFile();
  }
  std::unique_ptr<HostLookup> done;
  bool cancelled = true;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    // The entry is searched for again because the lock was released in between and pending_ may
    // have changed.
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [lookup](const Pending& p) { return p.lookup.get() == lookup; });
    if (it != pending_.end()) {
      cancelled = it->cancelled;
      done = std::move(it->lookup);
      pending_.erase(it);
    }
  }
  // `unresolved` comes from the final address: it is true only when neither the lookup nor the
  // cache set an IP.
  if (!cancelled && observer_ != nullptr) observer_->OnResolved(address.IsUnresolvedIP(), key, address);
  // `done` (the lookup) goes here, inside its own callback, which HostLookup
  // allows.
}

}  // namespace tavrin
