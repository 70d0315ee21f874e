#include "client/messages/message_deletion.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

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

// Once a request was written to the connection, its rows go;
// one refused, dropped unwritten or left waiting at the sender's stop leaves
// them marked. A request removes only rows of its own kind: a call record
// and a message of one second are deleted by two requests, either of which
// may fail. The device's clear mark up to `markUpTo` goes with them (unless
// a later clear raised it): its clear, or the deletion of its times up to
// the mark, was written.
void RemoveOnceSent(MessageWork& work, const std::string& user, const std::string& cid, std::vector<int64_t> times,
                    MsgRowKinds kinds, int32_t sendResult, std::optional<int64_t> markUpTo = std::nullopt) {
  if (sendResult != QZT_ERROR_NONE) {
    LogError("deletion of " + cid + " not sent (" + std::to_string(sendResult) + "); kept for the sync");
    return;
  }
  work.RemoveSent({user, cid, std::move(times), kinds, markUpTo.value_or(DB::kNoClearMark)});
}

// The device's clear mark goes, unless a later clear raised it.
std::function<void(DB&)> DropMark(const std::string& user, const std::string& cid, int64_t upTo) {
  return [user, cid, upTo](DB& db) {
    if (db.DropClearMark(user.c_str(), cid.c_str(), upTo) < 0) LogError("clear mark of " + cid + " not dropped.");
  };
}

// One message deletion (1044) of the device's `times`.
int32_t SendTimes(QztApi& sdk, const std::string& cid, const std::vector<int64_t>& times,
                  const std::atomic<bool>* stop) {
  DelMsgInfo info;
  info.cid = cid;
  info.times = times;
  info.deleteFlag = true;
  return sdk.DelMsgByCid(std::move(info), stop);
}

std::optional<int64_t> ClearMarkOf(DB& db, const std::string& user, const std::string& cid) {
  int64_t upTo = 0;
  if (db.GetClearMark(user.c_str(), cid.c_str(), &upTo) != 1) return std::nullopt;
  return upTo;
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

void SendMarkedDeletions(MessageWork& work, DB& db, const std::string& user, const std::string& cid, bool clear,
                         MessageRequestLedger* ledger) {
  MsgInfoRows rows;
  if (db.GetUnsyncedMsgInfo(user.c_str(), cid.c_str(), rows) < 0) return;
  // A device cleared up to a mark: its messages up to the mark go with the
  // clear, or with the sign-in's deletion that the summary list decides.
  const std::optional<int64_t> upTo = ClearMarkOf(db, user, cid);
  std::vector<int64_t> messageTimes;
  std::vector<int64_t> callTimes;
  for (const auto& row : rows) {
    if (IsCallRecordType(row->MsgType)) {
      callTimes.push_back(row->TimeStamp);
    } else if (clear || !upTo || row->TimeStamp > *upTo) {
      messageTimes.push_back(row->TimeStamp);
    }
  }
  MessageWork* lanes = &work;  // lives as long as the window that owns the threads
  if (clear) {
    work.Send([lanes, user, cid, times = messageTimes, upTo, ledger](QztApi& sdk, const std::atomic<bool>* stop) {
      // A page asked since the click, while this waited its turn, left
      // before the clear: the server answers it with what it holds now.
      if (ledger) ledger->Deleted(cid, kAllFrom, kAllTo);
      const int32_t result = sdk.ClearMsgByCid(cid, stop);
      // Refused by the SDK (offline): the rows' times go at the next
      // sign-in, as for any deletion not sent. A wait ended by the stop
      // keeps the mark.
      const bool stopped = stop && stop->load();
      if (upTo && !stopped && (result == QZT_ERROR_NOT_LOGIN || result == QZT_ERROR_INTERNAL))
        lanes->Store(DropMark(user, cid, *upTo));
      RemoveOnceSent(*lanes, user, cid, times, MsgRowKinds::kMessages, result, upTo);
    });
  } else if (!messageTimes.empty()) {
    work.Send([lanes, user, cid, times = messageTimes](QztApi& sdk, const std::atomic<bool>* stop) {
      RemoveOnceSent(*lanes, user, cid, times, MsgRowKinds::kMessages, SendTimes(sdk, cid, times, stop));
    });
  }
  for (int64_t time : callTimes)
    work.Send([lanes, user, cid, time](QztApi& sdk, const std::atomic<bool>* stop) {
      RemoveOnceSent(*lanes, user, cid, {time}, MsgRowKinds::kCallRecords,
                     sdk.DelDoorBellCallerByTime(cid, time, stop));
    });
}

ClearMarkStep DecideClearMark(int64_t upTo, const std::vector<int64_t>& listed, const std::vector<int64_t>& marked) {
  ClearMarkStep step;
  bool newer = false;
  for (int64_t time : listed) {
    if (time > upTo) {
      newer = true;
    } else {
      step.times.push_back(time);
    }
  }
  for (int64_t time : marked)
    if (time <= upTo) step.times.push_back(time);
  std::sort(step.times.begin(), step.times.end());
  step.times.erase(std::unique(step.times.begin(), step.times.end()), step.times.end());
  if (step.times.empty()) {
    step.kind = ClearMarkStep::kNothingLeft;
  } else {
    step.kind = newer ? ClearMarkStep::kDeleteTimes : ClearMarkStep::kClear;
  }
  return step;
}

void SendClearMarks(MessageWork& work, DB& db, const std::string& user, const std::vector<MessageSummary>& summaries,
                    MessageRequestLedger* ledger) {
  std::vector<DB::ClearMark> marks;
  if (db.GetClearMarks(user.c_str(), marks) <= 0) return;
  std::map<std::string, std::vector<int64_t>> listed;
  for (const DB::ClearMark& mark : marks) listed[mark.cid];
  for (const MessageSummary& summary : summaries) {
    const auto at = listed.find(summary.cid);
    if (at != listed.end()) at->second.push_back(summary.time);
  }
  MessageWork* lanes = &work;
  for (const DB::ClearMark& mark : marks) {
    // The rows the click knew of, had a kill come before they were marked.
    if (db.MarkClearedRowsUpTo(user.c_str(), mark.cid.c_str(), mark.upTo) < 0) continue;
    MsgInfoRows rows;
    if (db.GetUnsyncedMsgInfo(user.c_str(), mark.cid.c_str(), rows) < 0) continue;
    std::vector<int64_t> marked;
    for (const auto& row : rows)
      if (!IsCallRecordType(row->MsgType)) marked.push_back(row->TimeStamp);
    ClearMarkStep step = DecideClearMark(mark.upTo, listed[mark.cid], marked);
    if (step.kind == ClearMarkStep::kNothingLeft) {
      DropMark(user, mark.cid, mark.upTo)(db);
      continue;
    }
    // A page asked before this answers with what the server held then.
    if (ledger) ledger->Deleted(mark.cid, kAllFrom, mark.upTo);
    LogInfo("clear of " + mark.cid + " up to " + std::to_string(mark.upTo) +
            (step.kind == ClearMarkStep::kClear ? ": the device is cleared" : ": its older messages are deleted"));
    work.Send([lanes, user, cid = mark.cid, step = std::move(step), upTo = mark.upTo, ledger](
                  QztApi& sdk, const std::atomic<bool>* stop) {
      // As at the click: pages asked while this waited left before it.
      if (ledger) ledger->Deleted(cid, kAllFrom, upTo);
      const int32_t result =
          step.kind == ClearMarkStep::kClear ? sdk.ClearMsgByCid(cid, stop) : SendTimes(sdk, cid, step.times, stop);
      RemoveOnceSent(*lanes, user, cid, step.times, MsgRowKinds::kMessages, result, upTo);
    });
  }
}

void MessageDeletion::Record(const std::string& cid, int64_t from, int64_t to) {
  if (ledger_) ledger_->Deleted(cid, from, to);
}

void MessageDeletion::MarkAhead(std::function<void(DB&)> mark) { work_.StoreAheadOfPages(std::move(mark)); }

void MessageDeletion::MarkAndSend(Span span, std::string pictureRoot) {
  // A device's clear marks it cleared up to the newest message the client
  // knows of now: a clear sent at a later sign-in must not take what came
  // after this click.
  std::vector<DB::ClearMark> cleared;
  if (span.clear)
    for (const std::string& cid : span.cids) {
      const std::optional<int64_t> listed = ledger_ ? ledger_->NewestListed(cid) : std::nullopt;
      cleared.push_back({cid, listed.value_or(DB::kNoClearMark)});
    }
  const auto mark = [user = user_, span, cleared](DB& db) {
    const int result = span.clear ? db.MarkDevicesCleared(user.c_str(), cleared)
                                  : db.MarkMsgInfoDeletedByTime(user.c_str(), span.cids, span.from, span.to);
    if (result < 0) LogError("mark messages deleted failed.");
  };
  MarkAhead(mark);
  MessageWork* work = &work_;
  work_.Store([work, mark, user = user_, span = std::move(span), root = std::move(pictureRoot),
               ledger = ledger_](DB& db) {
    mark(db);
    if (span.clear) {
      // Every clear is on its way before the first folder goes: a tab of a
      // thousand devices has tens of thousands of folders, and a close in
      // the meantime leaves what is left of them to a later deletion.
      for (const std::string& cid : span.cids) SendMarkedDeletions(*work, db, user, cid, true, ledger);
      const std::atomic<bool>* closing = work->closing();
      for (const std::string& cid : span.cids) {
        if (closing && closing->load()) break;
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
