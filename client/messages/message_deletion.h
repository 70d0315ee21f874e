// Deleting messages both here and on the server, without holding the
// window. The window removes the items it shows at once and the ledger
// hears of the deletion before anything else; the rows are then marked in
// Client.db (Deleted = 1, Synced = 0: no list shows them) on the storage
// worker, in one transaction, ahead of the pages still waiting to be stored
// and again behind them; the requests follow from the paced sender,
// and a row goes once its request was sent. A request that cannot be sent
// leaves its rows marked, and the next sign-in's sync sends them again.
//
// A device tab's clear (1038) takes everything the server holds of the
// device when it arrives. So the click also keeps, with the rows' marks and
// in the same transaction, a clear mark: the newest message time the client
// knew of then (stored or listed). A clear written takes the mark; one the
// SDK refused at the click (offline) leaves the rows' times for the sync, as
// any deletion; one never written (the program ended first) leaves the mark
// to the next sign-in, which clears the device only when its summary list
// shows nothing newer than the mark, and else deletes only the times up to
// it. Meanwhile the device's messages up to the mark are stored deleted.
//
// Requests: a doorbell call record (type 15 or 16) comes from the caller
// list, so each goes by its own caller deletion with its call time; the
// device's other messages go in one message deletion with their times, or,
// for a whole tab, by clearing the device. A day is the half-open
// [start, end) range everywhere: list, local rows and server request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/messages/local_day_range.h"
#include "sdk/include/message_records.h"

namespace tavrin {

class DB;
class MessageRequestLedger;
class MessageWork;

class MessageDeletion {
 public:
  // `ledger`, when given, hears of each deletion before its rows are marked,
  // so a page asked earlier and stored later does not bring them back.
  MessageDeletion(MessageWork& work, std::string user, MessageRequestLedger* ledger = nullptr)
      : work_(work), user_(std::move(user)), ledger_(ledger) {}

  // The one row the user picked, by its Id: a doorbell call record and a
  // message of the same second are two rows, and deleting one keeps the other.
  // The rows of a device's second share one picture folder (MessageFolder
  // below `pictureRoot`), removed with the last of them not deleted; an
  // empty root removes none.
  struct PickedRow {
    std::string cid;  // device, or "system"
    int64_t time = 0;
    int64_t id = 0;
    bool callRecord = false;
    std::string pictureRoot;
  };
  void DeleteOne(const PickedRow& row);
  // The messages of a device at `time` (its call records of that second stay).
  void DeleteMessagesAt(const std::string& cid, int64_t time);
  // The day's rows of each cid; one request per cid that has rows.
  // The picture folder of each second they leave without a row goes, as
  // for DeleteOne.
  void DeleteDay(const std::vector<std::string>& cids, LocalDayRange day, const std::string& pictureRoot = {});
  // Every message of a tab: the system tab sends the times of its rows, a
  // device tab asks the server to clear each of `cids`. The system tab's
  // picture folders go as for DeleteDay. A device tab sweeps each device's
  // folder: every second's folder in it that no row left undeleted names, of
  // any account, goes (also one no row named, left by a deletion made on
  // another client), then the device's folder once nothing is left in it;
  // what the program does not make there stays (RemoveUnnamedMessageFolders).
  void DeleteTab(const std::vector<std::string>& cids, int src, const std::string& pictureRoot = {});
  // Sends the deletions of each device's rows marked and not yet sent.
  void SyncMarked(const std::vector<std::string>& cids);

 private:
  void Record(const std::string& cid, int64_t from, int64_t to);
  // The mark first goes ahead of the pages waiting to be stored, so the
  // user's deletion is on disk within a transaction even behind a
  // sign-in's burst (a kill meanwhile would lose it); it runs again in
  // order, with the requests, for the rows those pages bring.
  void MarkAhead(std::function<void(DB&)> mark);
  // On the storage worker: marks the cids' rows in [from, to], sends what
  // each cid has marked, and removes the picture folders below
  // `pictureRoot` that no row shows any more (for a whole tab, those no row
  // names at all).
  struct Span {
    std::vector<std::string> cids;
    int64_t from = 0, to = 0;
    bool clear = false;  // the whole tab: clear each device on the server
  };
  void MarkAndSend(Span span, std::string pictureRoot);

  MessageWork& work_;
  const std::string user_;
  MessageRequestLedger* const ledger_;
};

// Storage worker: sends the deletion of every row of `cid` marked and not
// yet sent (clearing the device first when `clear`), each row removed once
// its request went out. Without `clear`, the messages a clear mark covers
// are left to SendClearMarks. A clear tells `ledger` again as it leaves.
void SendMarkedDeletions(MessageWork& work, DB& db, const std::string& user, const std::string& cid, bool clear,
                         MessageRequestLedger* ledger = nullptr);

// What a device's clear mark (DB::ClearMark) still asks of the server, from
// the account's summary list and the device's marked rows: the clear when
// nothing listed is newer than the mark (nothing recorded since the click
// would go with it); else only the listed and marked times up to the mark;
// nothing when no such time is left. `times` holds those times either way.
struct ClearMarkStep {
  enum Kind { kClear, kDeleteTimes, kNothingLeft } kind = kNothingLeft;
  std::vector<int64_t> times;
};
ClearMarkStep DecideClearMark(int64_t upTo, const std::vector<int64_t>& listed, const std::vector<int64_t>& marked);

// Storage worker, with a sign-in's first summary list: sends what each clear
// mark of `user` still asks (DecideClearMark); its rows and its mark go once
// that was written. A mark with nothing left goes at once. `ledger` hears of
// each deletion first, so a page asked before does not bring its rows back.
// Left to tell: a message recorded between the list and the clear's arrival
// goes with the clear.
void SendClearMarks(MessageWork& work, DB& db, const std::string& user, const std::vector<MessageSummary>& summaries,
                    MessageRequestLedger* ledger);

}  // namespace tavrin
