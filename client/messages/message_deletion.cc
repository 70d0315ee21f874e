#include "client/messages/message_deletion.h"

#include <algorithm>
#include <limits>

#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/messages/message_request_ledger.h"
#include "sdk/include/qzt_api.h"

namespace tavrin {
namespace {

void Error(const std::string& text, int line = __builtin_LINE()) { ClientLog(ClientLogSeverity::kError, __FILE__, text, line); }

}  // namespace

void MessageDeletion::MarkForSync(const std::string& cid, int64_t time) {
  MsgInfoRecord row{};
  if (db_.GetMsgInfo(user_.c_str(), cid.c_str(), time, &row) != 0 || row.Id == 0) return;
  row.Deleted = 1;
  row.Synced = 0;
  db_.UpdateMsgInfo(row);
}

void MessageDeletion::Record(const std::string& cid, int64_t from, int64_t to) {
  if (ledger_) ledger_->Deleted(cid, from, to);
}

bool MessageDeletion::DeleteOne(const std::string& cid, int64_t time, int src) {
  // Marked first: should the request not go out, the sync still finds it.
  MarkForSync(cid, time);
  Record(cid, time, time);
  DelMsgInfo info;
  info.cid = cid;
  info.times.push_back(time);
  info.deleteFlag = true;
  if (api_.DelMsgByCid(info) != 0) return false;
  if (db_.DeleteMsgInfoByTime(user_.c_str(), cid.c_str(), time, time, src) < 0) {
    Error("delete message row failed.");
  }
  return true;
}

int MessageDeletion::DeleteDay(const std::vector<std::string>& cids, LocalDayRange day, int src) {
  if (day.end <= day.start) return 0;
  int unsent = 0;
  for (const std::string& cid : cids) {
    MsgInfoRows rows;
    if (db_.GetMsgInfoByTimeRange(user_.c_str(), cid.c_str(), day.start, day.end, rows) <= 0) continue;
    DelMsgInfo info;
    info.cid = cid;
    info.deleteFlag = true;
    for (const auto& row : rows) info.times.push_back(row->TimeStamp);
    Record(cid, day.start, day.end - 1);
    if (api_.DelMsgByCid(info) != 0) {
      for (int64_t time : info.times) MarkForSync(cid, time);
      ++unsent;
      continue;
    }
    // The local delete takes both bounds; stop one second before the next day.
    if (db_.DeleteMsgInfoByTime(user_.c_str(), cid.c_str(), day.start, day.end - 1, src) < 0) {
      Error("delete operate failed.");
    }
  }
  return unsent;
}

int MessageDeletion::DeleteTab(const std::vector<std::string>& cids, int src) {
  int unsent = 0;
  if (src == kMsgSrcSystem) {
    MsgInfoRows rows;
    if (db_.GetMsgInfoBySrc(user_.c_str(), kMsgSrcSystem, rows) <= 0) return 0;
    DelMsgInfo info;
    info.cid = MessageRequestLedger::kSystemKey;
    info.deleteFlag = true;
    for (const auto& row : rows) info.times.push_back(row->TimeStamp);
    const auto [first, last] = std::minmax_element(info.times.begin(), info.times.end());
    Record(info.cid, *first, *last);
    if (api_.DelMsgByCid(info) != 0) {
      db_.MarkMsgInfoDeleted(user_.c_str(), "system");
      return 1;
    }
    // Only the rows sent: rows marked earlier still wait for the sync.
    for (int64_t time : info.times) db_.DeleteMsgInfoByTime(user_.c_str(), "system", time, time, kMsgSrcSystem);
  } else {
    // Per device, so a device whose clear went out loses its rows even when
    // another one's did not.
    for (const std::string& cid : cids) {
      Record(cid, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
      if (api_.ClearMsgByCid(cid) != 0) {
        db_.MarkMsgInfoDeleted(user_.c_str(), cid.c_str());
        ++unsent;
      } else {
        db_.DeleteMsgInfo(user_.c_str(), cid.c_str(), src);
      }
    }
  }
  db_.ResetSequence("MsgInfo");
  return unsent;
}

}  // namespace tavrin
