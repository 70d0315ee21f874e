/*
 * Pages one camera's rows by remembering the (StartTime, Id) keys of the oldest and newest rows
 * shown. The first call in either direction does FirstFill. Later calls ask the database for rows
 * past the matching key, then widen both keys over the rows returned. Each direction damps on its
 * own last load time.
 */
#include "client/download/download_list_pager.h"

#include "client/db/db.h"

namespace tavrin {
namespace {

bool Before(const DownVInfoRecord& row, const DownloadPageKey& key) {
  return row.StartTime < key.startTime || (row.StartTime == key.startTime && row.Id < key.id);
}

}  // namespace

DownloadListPager::DownloadListPager(DB* db, std::string cid, int64_t nowMs)
    : db_(db), cid_(std::move(cid)), lastOlder_(nowMs - 10000), lastNewer_(nowMs - 10000) {}

int DownloadListPager::FirstFill(DownVInfoRows& out) {
  int64_t minId = 0, maxId = 0;
  const size_t before = out.size();
  const int count = db_->GetDownVInfoLatest(cid_.c_str(), kPageSize, &minId, &maxId, out);
  if (count <= 0) return count;
  // The rows appended begin at index before and come newest first, so that row is the newest and
  // the last row is the oldest.
  newest_ = {out[before]->StartTime, out[before]->Id};
  oldest_ = {out.back()->StartTime, out.back()->Id};
  shown_ = true;
  return count;
}

int DownloadListPager::PageOlder(int64_t nowMs, DownVInfoRows& out) { return Page(false, nowMs, &lastOlder_, out); }
int DownloadListPager::PageNewer(int64_t nowMs, DownVInfoRows& out) { return Page(true, nowMs, &lastNewer_, out); }

int DownloadListPager::Page(bool newer, int64_t nowMs, int64_t* lastLoad, DownVInfoRows& out) {
  if (nowMs - *lastLoad < kDampingMs) return kDamped;
  *lastLoad = nowMs;
  if (!shown_) return FirstFill(out);
  const DownloadPageKey& key = newer ? newest_ : oldest_;
  const size_t before = out.size();
  const int count = db_->GetDownVInfoPageByKey(newer, key.startTime, key.id, cid_, out);
  if (count <= 0) return count;
  for (size_t i = before; i < out.size(); ++i) {
    const DownVInfoRecord& row = *out[i];
    if (Before(row, oldest_)) oldest_ = {row.StartTime, row.Id};
    if (!Before(row, newest_)) newest_ = {row.StartTime, row.Id};
  }
  return count;
}

void DownloadListPager::Reset() {
  shown_ = false;
  oldest_ = newest_ = {};
}

}  // namespace tavrin
