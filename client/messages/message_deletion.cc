#include "client/messages/message_deletion.h"

#include <limits>

#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/messages/message_folder.h"
#include "client/messages/message_request_ledger.h"
#include "client/messages/message_work.h"
#include "sdk/include/qzt_api.h"

namespace tavrin {
namespace {

constexpr int64_t kAllFrom = std::numeric_limits<int64_t>::min();
constexpr int64_t kAllTo = std::numeric_limits<int64_t>::max();

// Once a request was written to the connection, its rows go; one refused,
// dropped unwritten or left waiting at the sender's stop leaves them marked.
// A request removes only rows of its own kind: a call record and a message
// of one second are deleted by two requests, either of which may fail.
void RemoveOnceSent(MessageWork& work, const std::string& user, const std::string& cid, std::vector<int64_t> times,
                    MsgRowKinds kinds, int32_t sendResult) {
  if (sendResult != QZT_ERROR_NONE) {
    LogError("deletion of " + cid + " not sent (" + std::to_string(sendResult) + "); kept for the sync");
    return;
  }
  work.Store([user, cid, times = std::move(times), kinds](DB& db) {
    if (db.DeleteMsgInfoAt(user.c_str(), cid.c_str(), times, true, kinds) < 0)
      LogError("delete message rows failed.");
  });
}

// A whole tab: each second's folder of the device that no row left
// undeleted names, of any account, goes, whether or not a row of the tab
// named it (a deletion made on another client removes rows and leaves their
// folders; a kill may fall between a mark and its removal); then the
// device's folder once empty. Kept when that cannot be told.
void RemoveFoldersNoRowNames(DB& db, const std::string& root, const std::string& cid) {
  if (root.empty()) return;
  RemoveUnnamedMessageFolders(root, cid,
                              [&](int64_t time) { return db.HasUndeletedMsgInfoAt(cid.c_str(), time) != 0; });
}

// The picked row's picture folder goes only once no row of its second is
// left to show it (kept when that cannot be told).
void RemoveFolderOfLastRow(DB& db, const MessageDeletion::PickedRow& row) {
  if (row.pictureRoot.empty() || db.HasUndeletedMsgInfoAt(row.cid.c_str(), row.time) != 0) return;
  DeleteDirectoryTree(row.pictureRoot, MessageFolder(row.pictureRoot, row.cid, row.time));
}

// The folders of the seconds in the span that no row shows any more: each
// was read once its rows were marked, and goes after the span's requests
// are on their way.
class SpanFolders {
 public:
  SpanFolders(DB& db, const std::string& user, const std::string& root, const std::vector<std::string>& cids,
              int64_t from, int64_t to)
      : root_(root) {
    if (!root_.empty() && db.GetMsgSecondsAllDeleted(user.c_str(), cids, from, to, seconds_) < 0)
      LogError("message seconds not read; their pictures are kept.");
  }
  void Remove() const {
    for (const DB::MsgSecond& second : seconds_)
      DeleteDirectoryTree(root_, MessageFolder(root_, second.cid, second.time));
  }

 private:
  const std::string root_;
  std::vector<DB::MsgSecond> seconds_;
};

}  // namespace

void SendMarkedDeletions(MessageWork& work, DB& db, const std::string& user, const std::string& cid, bool clear) {
  MsgInfoRows rows;
  if (db.GetUnsyncedMsgInfo(user.c_str(), cid.c_str(), rows) < 0) return;
  std::vector<int64_t> messageTimes;
  std::vector<int64_t> callTimes;
  for (const auto& row : rows) (IsCallRecordType(row->MsgType) ? callTimes : messageTimes).push_back(row->TimeStamp);
  MessageWork* lanes = &work;  // lives as long as the window that owns the threads
  if (clear) {
    work.Send([lanes, user, cid, times = messageTimes](QztApi& sdk, const std::atomic<bool>* stop) {
      RemoveOnceSent(*lanes, user, cid, times, MsgRowKinds::kMessages, sdk.ClearMsgByCid(cid, stop));
    });
  } else if (!messageTimes.empty()) {
    work.Send([lanes, user, cid, times = messageTimes](QztApi& sdk, const std::atomic<bool>* stop) {
      DelMsgInfo info;
      info.cid = cid;
      info.times = times;
      info.deleteFlag = true;
      RemoveOnceSent(*lanes, user, cid, times, MsgRowKinds::kMessages, sdk.DelMsgByCid(std::move(info), stop));
    });
  }
  for (int64_t time : callTimes)
    work.Send([lanes, user, cid, time](QztApi& sdk, const std::atomic<bool>* stop) {
      RemoveOnceSent(*lanes, user, cid, {time}, MsgRowKinds::kCallRecords,
                     sdk.DelDoorBellCallerByTime(cid, time, stop));
    });
}

void MessageDeletion::Record(const std::string& cid, int64_t from, int64_t to) {
  if (ledger_) ledger_->Deleted(cid, from, to);
}

void MessageDeletion::MarkAhead(std::function<void(DB&)> mark) { work_.StoreAheadOfPages(std::move(mark)); }

void MessageDeletion::MarkAndSend(Span span, std::string pictureRoot) {
  const auto mark = [user = user_, span](DB& db) {
    if (db.MarkMsgInfoDeletedByTime(user.c_str(), span.cids, span.from, span.to) < 0)
      LogError("mark messages deleted failed.");
  };
  MarkAhead(mark);
  MessageWork* work = &work_;
  work_.Store([work, mark, user = user_, span = std::move(span), root = std::move(pictureRoot)](DB& db) {
    mark(db);
    if (span.clear) {
      for (const std::string& cid : span.cids) {
        SendMarkedDeletions(*work, db, user, cid, true);
        RemoveFoldersNoRowNames(db, root, cid);
      }
      return;
    }
    // Read before the requests: a request sent at once may take the rows.
    const SpanFolders folders(db, user, root, span.cids, span.from, span.to);
    for (const std::string& cid : span.cids) SendMarkedDeletions(*work, db, user, cid, false);
    folders.Remove();
  });
}

void MessageDeletion::DeleteOne(const PickedRow& row) {
  // Call records come with the caller list, not with message pages: the
  // ledger guards pages, so only a message's deletion is noted there.
  if (!row.callRecord) Record(row.cid, row.time, row.time);
  const auto mark = [user = user_, id = row.id](DB& db) {
    if (db.MarkMsgInfoDeletedById(user.c_str(), id) < 0) LogError("mark message deleted failed.");
  };
  MarkAhead(mark);
  MessageWork* work = &work_;
  work_.Store([work, mark, user = user_, row](DB& db) {
    mark(db);
    RemoveFolderOfLastRow(db, row);
    SendMarkedDeletions(*work, db, user, row.cid, false);
  });
}

void MessageDeletion::DeleteMessagesAt(const std::string& cid, int64_t time) {
  Record(cid, time, time);
  const auto mark = [user = user_, cid, time](DB& db) {
    if (db.MarkMessagesDeletedAt(user.c_str(), cid.c_str(), time) < 0) LogError("mark messages deleted failed.");
  };
  MarkAhead(mark);
  MessageWork* work = &work_;
  work_.Store([work, mark, user = user_, cid](DB& db) {
    mark(db);
    SendMarkedDeletions(*work, db, user, cid, false);
  });
}

void MessageDeletion::DeleteDay(const std::vector<std::string>& cids, LocalDayRange day,
                                const std::string& pictureRoot) {
  if (day.end <= day.start) return;
  // The local rows take both bounds: stop one second before the next day.
  for (const std::string& cid : cids) Record(cid, day.start, day.end - 1);
  MarkAndSend({cids, day.start, day.end - 1, false}, pictureRoot);
}

void MessageDeletion::DeleteTab(const std::vector<std::string>& cids, int src, const std::string& pictureRoot) {
  const std::vector<std::string> keys = src == kMsgSrcSystem ? std::vector<std::string>{"system"} : cids;
  for (const std::string& cid : keys) Record(cid, kAllFrom, kAllTo);
  MarkAndSend({keys, kAllFrom, kAllTo, src != kMsgSrcSystem}, pictureRoot);
}

void MessageDeletion::SyncMarked(const std::vector<std::string>& cids) {
  MessageWork* work = &work_;
  work_.Store([work, user = user_, cids](DB& db) {
    for (const std::string& cid : cids) SendMarkedDeletions(*work, db, user, cid, false);
  });
}

}  // namespace tavrin
