// DnsResolver: resolves the signalling server's host name for the conductor
// and remembers every successful answer in "dnsCache.dat", so the server can
// still be reached by its last known address when name resolution fails.
// Lookups start and complete on the conductor's worker thread; CancelAll may
// come from another thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/socket_address.h"
#include "sdk/net/dns_cache_file.h"
#include "sdk/net/host_lookup.h"

namespace tavrin {

class DnsResolverObserver {
 public:
  // `unresolved` is true when neither the lookup nor the cache gave an
  // address; otherwise `address` holds the host name, port and IPv4 address.
  virtual void OnResolved(bool unresolved, const std::string& key, const rtc::SocketAddress& address) = 0;

 protected:
  virtual ~DnsResolverObserver() = default;
};

class DnsResolver {
 public:
  // The per-process instance, created on first use with the system resolver
  // of the calling thread. Deleting it clears the instance.
  static DnsResolver* Instance();

  // `lookups` null: the system resolver of the thread that first calls
  // Resolve.
  explicit DnsResolver(std::unique_ptr<HostLookupFactory> lookups = nullptr);
  ~DnsResolver();
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;

  void SetCacheDir(const std::string& dir);
  void SetObserver(DnsResolverObserver* observer);

  // Starts one lookup of `address`'s host name; the answer reaches the
  // observer later on the calling thread.
  void Resolve(const rtc::SocketAddress& address);
  // Marks every running lookup cancelled: a success still refreshes the
  // cache, but no answer reaches the observer.
  void CancelAll();

  const std::string& cachePath() const { return cachePath_; }
  // The in-memory cache (worker thread only).
  const DnsCacheMap& cache() const { return cache_; }

  // The cache key of an address: the host name (or the IP text, IPv6 in
  // brackets), a colon and the decimal port.
  static std::string CacheKey(const rtc::SocketAddress& address);

 private:
  struct Pending {
    std::unique_ptr<HostLookup> lookup;
    std::string key;
    bool cancelled = false;
  };

  void LoadCache();
  void CacheToFile();
  void OnResolveResult(HostLookup* lookup, int error, rtc::SocketAddress address);

  std::unique_ptr<HostLookupFactory> lookups_;
  std::string cachePath_ = "./dnsCache.dat";
  DnsResolverObserver* observer_ = nullptr;
  bool loaded_ = false;
  DnsCacheMap cache_;
  std::mutex pendingLock_;  // guards pending_
  std::vector<Pending> pending_;
};

}  // namespace tavrin
