// Deleting messages both here and on the server. A row whose deletion the
// server has not been asked for stays in MsgInfo marked Deleted = 1,
// Synced = 0 (the lists skip it, the main window's sync sends it later);
// a row goes only once the request was sent. A day is the half-open
// [start, end) range everywhere: list, local rows and server request.
// UI thread; the database serialises its own calls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/messages/local_day_range.h"

namespace tavrin {

class DB;
class MessageRequestLedger;
class QztApi;

class MessageDeletion {
 public:
  // `ledger`, when given, hears of each deletion before its request leaves,
  // so a page asked earlier and stored later does not bring the rows back.
  MessageDeletion(DB& db, QztApi& api, std::string user, MessageRequestLedger* ledger = nullptr)
      : db_(db), api_(api), user_(std::move(user)), ledger_(ledger) {}

  // One message of a device (or "system"). Returns true when the server
  // request was sent and the row removed; false leaves the row marked.
  bool DeleteOne(const std::string& cid, int64_t time, int src);
  // The day's rows of each cid, one request per cid that has rows. Returns
  // the number of cids whose request could not be sent (rows left marked).
  int DeleteDay(const std::vector<std::string>& cids, LocalDayRange day, int src);
  // Every message of a tab: the system tab sends the times of its rows,
  // a device tab asks the server to clear each of `cids`. Rows whose
  // request was sent are removed; the others are marked. Returns the
  // number of requests not sent.
  int DeleteTab(const std::vector<std::string>& cids, int src);

 private:
  void MarkForSync(const std::string& cid, int64_t time);
  void Record(const std::string& cid, int64_t from, int64_t to);

  DB& db_;
  QztApi& api_;
  const std::string user_;
  MessageRequestLedger* const ledger_;
};

}  // namespace tavrin
