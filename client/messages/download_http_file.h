// DownloadHttpFile: fetches a picture (a JPEG over 3072 bytes) over http or
// https into a file, retrying content that is not such a picture.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

struct DownloadOptions {
  int maxRetries = 30;  // attempts after the first
  std::chrono::milliseconds retryDelay{200};
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds readTimeout{10000};  // silence allowed between reads
  std::chrono::milliseconds attemptTimeout{60000};  // one whole attempt, redirects included
  size_t maxHeadBytes = 64 * 1024;  // all answer heads of one attempt
  uint64_t maxBytes = 64ull << 20;  // a larger body is not a picture we keep
  int maxRedirects = 10;  // never from https to http
  std::string caFile;     // https: trusted roots; empty for the system's
  // When set and true, no further attempt starts (the owner is closing).
  const std::atomic<bool>* cancel = nullptr;
};

// 0: the file is at path (it was there already, or was fetched and is a
// JPEG over 3072 bytes, complete, with status 200). -1: bad arguments, no
// connection or no answer (an attempt over its time or head budget
// included), an answer cut or failed in transfer (a body that never ends
// runs into the attempt's time), a refused redirect, a body over maxBytes,
// or the file cannot be written; none of these is retried. 1: still no
// valid picture after the last retry; an answer whose status is not 200 or
// whose first bytes are not a JPEG's is not read further, so a retry costs
// its head and a few bytes. The body goes into path + ".part" (a fresh file, never through
// a symbolic link), which is renamed to path only when valid and removed
// otherwise, so an invalid file is never left at path. Two downloads to one
// path run one after the other; the second finds the first one's file.
int DownloadHttpFile(const std::string& url, const std::string& path,
                     const DownloadOptions& options = DownloadOptions());

}  // namespace tavrin
