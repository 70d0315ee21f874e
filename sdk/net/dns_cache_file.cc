// Reading and writing the DNS cache file.
#include "sdk/net/dns_cache_file.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "base/log_text.h"
#include "base/logging.h"
#include "base/ip_address.h"

namespace tavrin {
namespace {

// The text before the first NUL of a field, or false when there is none.
bool FieldText(const char* field, size_t size, std::string* out) {
  // memchr searches only this field's own bytes. A field filled to its end with no NUL is rejected
  // instead of running into the next field; for example, a key of 256 'k' bytes fails here.
  const void* nul = std::memchr(field, '\0', size);
  if (nul == nullptr) return false;
  out->assign(field, static_cast<const char*>(nul) - field);
  return true;
}

// Deleter for unique_ptr, so each early return closes the stream. A null stream is never passed to
// fclose.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

bool IsUsableCacheAddress(std::string_view text) {
  rtc::IPAddress ip;
  // The text must parse and be AF_INET. IPv6 text and anything IPFromString does not accept as
  // IPv4 is refused before any range check.
  if (!rtc::IPFromString(text, &ip) || ip.family() != AF_INET) return false;
  const uint32_t first = ip.v4AddressAsHostOrderInteger() >> 24;
  return first != 0 && first < 224;
}

bool LoadDnsCacheFile(const std::string& path, DnsCacheMap* cache) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  // Once the file opens, the map is cleared even if no record in it turns out readable.
  cache->clear();
  char record[kDnsCacheRecordBytes];
  for (size_t n = 0; n < kDnsCacheMaxRecords; ++n) {
    // A short read ends the loop and still returns true, so a trailing partial record is dropped
    // silently.
    if (std::fread(record, 1, sizeof(record), file.get()) != sizeof(record)) break;
    std::string key;
    std::string address;
    // The address is parsed only after the key has a NUL and is non-empty. Any failure skips just
    // this record: n keeps counting, so later good records still load.
    if (!FieldText(record, kDnsCacheKeyBytes, &key) || key.empty() ||
        !FieldText(record + kDnsCacheKeyBytes, kDnsCacheAddressBytes, &address) ||
        !IsUsableCacheAddress(address)) {
      TAVRIN_LOG(LS_WARNING) << "DnsResolver::LoadCache" << ": "
                             << "invalid cache record " << n << " ignored";
      continue;
    }
    // emplace leaves an existing key untouched, which is how the first record of a duplicate key
    // wins.
    cache->emplace(std::move(key), std::move(address));
  }
  return true;
}

bool WriteDnsCacheFile(const std::string& path, const DnsCacheMap& cache) {
  const std::string temp = path + ".tmp";
  // Whatever is left at the temporary name is stale; it is replaced, never
  // written through, so a link placed there cannot redirect the write.
  ::unlink(temp.c_str());
  // After the unlink above, O_EXCL requires a fresh file. If something unlink cannot remove still
  // holds the name, such as a directory, the open fails and the existing cache file is left
  // untouched.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  std::unique_ptr<FILE, FileCloser> file(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
  // fdopen takes over the descriptor. Only when fdopen fails is the descriptor closed here;
  // otherwise FileCloser closes it.
  if (!file && fd >= 0) ::close(fd);
  if (!file) {
    TAVRIN_LOG(LS_ERROR) << "DnsResolver::CacheToFile" << ": "
                         << "failed to open cache file:" << EscapeControlChars(temp);
    return false;
  }
  // Cleared once per write, as the format allows: a field is read only up
  // to its NUL.
  char record[kDnsCacheRecordBytes] = {};
  bool ok = true;
  for (const auto& [key, address] : cache) {
    // An entry needing more bytes than its field, counting its NUL, is skipped, not cut. For
    // example, a 256-character key needs 257 bytes, so it is dropped while the other entries are
    // still written.
    if (key.empty() || key.size() >= kDnsCacheKeyBytes || address.size() >= kDnsCacheAddressBytes) {
      continue;
    }
    // Each copy includes the terminating NUL; bytes after it are whatever an earlier, longer entry
    // left.
    std::memcpy(record, key.c_str(), key.size() + 1);
    std::memcpy(record + kDnsCacheKeyBytes, address.c_str(), address.size() + 1);
    if (std::fwrite(record, 1, sizeof(record), file.get()) != sizeof(record)) {
      TAVRIN_LOG(LS_ERROR) << "DnsResolver::CacheToFile" << ": " << "failed to write cache file";
      ok = false;
      break;
    }
  }
  // Flush and fsync run before the rename makes the file visible, and a failure in either counts
  // as a failed write.
  if (std::fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0) ok = false;
  // release passes the stream straight to fclose so its result can be checked without the deleter
  // closing it again.
  if (std::fclose(file.release()) != 0) ok = false;
  if (!ok) {
    TAVRIN_LOG(LS_ERROR) << "DnsResolver::CacheToFile" << ": " << "failed to write cache file";
    std::remove(temp.c_str());
    return false;
  }
  // rename replaces the cache in one step, so readers see either the old file or the complete new
  // one.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    TAVRIN_LOG_ERRNO(LS_ERROR) << "DnsResolver::CacheToFile" << ": "
                               << "failed to replace cache file:" << EscapeControlChars(path);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace tavrin
