// The "dnsCache.dat" file: fixed 320-byte records without a header, one per
// cache entry in ascending key order. Each record holds the key (host, colon,
// port) NUL-terminated in its first 256 bytes and the dotted IPv4 text
// NUL-terminated in the next 64. Bytes after a terminating NUL carry no
// meaning; readers stop at the first NUL.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace tavrin {

inline constexpr size_t kDnsCacheKeyBytes = 256;
inline constexpr size_t kDnsCacheAddressBytes = 64;
inline constexpr size_t kDnsCacheRecordBytes = kDnsCacheKeyBytes + kDnsCacheAddressBytes;
// A file is ours to read, but not to trust: entries past this many are
// ignored so a huge file cannot fill memory.
inline constexpr size_t kDnsCacheMaxRecords = 4096;

using DnsCacheMap = std::map<std::string, std::string>;

// Whether `text` is a dotted IPv4 address a host can connect to: not
// 0.0.0.0/8, not multicast (224/4), not reserved (240/4), not broadcast.
bool IsUsableCacheAddress(std::string_view text);

// Reads `path` into `cache` (cleared first). Returns false, leaving `cache`
// untouched, when the file cannot be opened. Records without a terminating
// NUL in either field, with an empty key, or with an address that is not a
// unicast IPv4 text are skipped, as is a partial record at the end; the
// first record of a key wins.
bool LoadDnsCacheFile(const std::string& path, DnsCacheMap* cache);

// Writes every entry of `cache` to a temporary file beside `path` (created
// new, owner-only, never through a symbolic link), then renames it over
// `path`, so a failed write never leaves a torn cache.
// Entries whose key or address does not fit its field are left out.
// Returns false (and logs) on any failure.
bool WriteDnsCacheFile(const std::string& path, const DnsCacheMap& cache);

}  // namespace tavrin
