/*
 * Marks a tab's rows read as a chain of storage jobs, each marking up to kReadMarkStep rows and
 * queuing the next only after a full step. The first job fixes the newest row id, so rows stored
 * later stay unread.
 */
#include "client/messages/tab_read_mark.h"

#include <cstdint>
#include <utility>

#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/messages/message_work.h"

namespace tavrin {
namespace {

void MarkStep(MessageWork& work, std::string user, int src, int64_t lastId, DB& db) {
  const int marked = db.SetMsgInfoReadUpTo(user.c_str(), src, lastId, kReadMarkStep);
  if (marked < 0) {
    LogError("read mark: the rows of tab " + std::to_string(src) + " were not all marked read");
    return;
  }
  // Fewer than a full step means none remain; 2500 rows go 1000, 1000, 500, while exactly 1000
  // take a second step that marks nothing.
  if (marked < kReadMarkStep) return;
  work.StoreBehindReads([&work, user = std::move(user), src, lastId](DB& next) mutable {
    MarkStep(work, std::move(user), src, lastId, next);
  });
}

}  // namespace

void MarkTabRead(MessageWork& work, std::string user, int src) {
  work.StoreBehindReads([&work, user = std::move(user), src](DB& db) mutable {
    const int64_t lastId = db.LastMsgInfoId();
    if (lastId <= 0) return;
    MarkStep(work, std::move(user), src, lastId, db);
  });
}

}  // namespace tavrin
