// Paging of one camera's rows in the download list: the newest page first,
// then older or newer pages by the (StartTime, Id) key of the rows at either
// end of what is shown, so rows stored out of start order are neither
// skipped nor shown twice. Each direction acts at most once per 3000 ms.
#pragma once

#include <cstdint>
#include <string>

#include "client/db/down_v_info_record.h"

namespace tavrin {

class DB;

struct DownloadPageKey {
  int64_t startTime = 0;
  int64_t id = 0;
};

class DownloadListPager {
 public:
  static constexpr int kPageSize = 20;
  static constexpr int64_t kDampingMs = 3000;
  // Returned by the Page operations inside the damping time.
  static constexpr int kDamped = -2;

  DownloadListPager(DB* db, std::string cid, int64_t nowMs);

  // The newest rows, newest first. Returns the count; -1 on failure.
  int FirstFill(DownVInfoRows& out);
  // Rows older than the oldest shown, newest first (appended at the end of
  // the list), or newer than the newest shown, oldest first (each inserted at
  // the top). Returns the count (0: "There is no more data."), kDamped, or -1.
  int PageOlder(int64_t nowMs, DownVInfoRows& out);
  int PageNewer(int64_t nowMs, DownVInfoRows& out);
  // Every row of the camera was deleted.
  void Reset();

  const DownloadPageKey& oldest() const { return oldest_; }
  const DownloadPageKey& newest() const { return newest_; }

 private:
  int Page(bool newer, int64_t nowMs, int64_t* lastLoad, DownVInfoRows& out);

  DB* const db_;
  const std::string cid_;
  bool shown_ = false;
  DownloadPageKey oldest_;
  DownloadPageKey newest_;
  int64_t lastOlder_;
  int64_t lastNewer_;
};

}  // namespace tavrin
