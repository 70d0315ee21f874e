// MessageRequestLedger: the message pages asked of the server and not yet
// answered, and the deletions made while they were out.
//
// Pages: each GetMsgsByTime (and GetSysMsgs, under kSystemKey) is noted when
// asked, then as sent or refused. The server answers a connection's requests
// in order and an answer names only its device, so an answer is matched to
// the device's oldest page still out. Pages sent before the one answered and
// still unanswered are taken as refused (a refusal reaches no callback), so
// they hold no reload; they are kept until the connection goes, so an answer
// that does come late still meets the deletions made since it was asked. A lost connection answers nothing more:
// its older pages (time != 0) become lost and are handed out once to be asked
// again after the next sign-in; its newest pages (time 0) are dropped, since
// the sign-in's summaries ask them afresh.
//
// Deletions: a deletion of a device's rows in a time range is stamped with a
// new generation before its request leaves. A page asked before it may still
// carry those rows (the server answered before it deleted them), so Store
// drops the rows any later deletion covers; a page asked after it is taken
// whole, so a message the server sends later is kept. Store and Deleted share
// a lock: a store that runs alongside a deletion either lands before it (and
// the deletion removes its rows) or sees its range.
//
// Thread-safe: pages are asked on the window's thread, sent on its request
// thread and answered on the SDK's thread, which hands them to the storage
// worker.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/include/message_records.h"

namespace tavrin {

class MessageRequestLedger {
 public:
  static constexpr const char* kSystemKey = "system";

  struct Page {
    std::string key;  // cid, or kSystemKey
    int64_t time = 0;
  };

  // ---- Pages ----
  // Window's thread: the page is about to be handed to the request thread.
  // False when the same older page is still out or lost: it is not asked
  // twice (a newest page, time 0, always is: the server's newest may have
  // changed since).
  bool Asked(const std::string& key, int64_t time);
  // Request thread: the connection generation a send is about to use.
  uint64_t Connection() const;
  // Request thread: the send of an asked page returned; `ok` false when it
  // was refused. `connection` is Connection() read before the send: a send
  // that raced a lost connection counts as lost.
  void Sent(const std::string& key, int64_t time, bool ok, uint64_t connection);
  // The pages lost with their connection (or refused), each handed out once
  // and noted as asked again. Request thread, just before they are sent.
  std::vector<Page> TakeLost();
  // SDK's thread: the connection closed.
  void ConnectionLost();
  // No device's page out or lost (system pages do not count: the centre's
  // reload follows the devices' answers).
  bool Idle() const;
  // Signing out: every page and deletion is forgotten.
  void Reset();

  // ---- Answers and deletions ----
  // SDK's thread: an answer for `key`. Drops the messages a deletion made
  // after its page was asked covers, then runs `store` with the rest (also
  // when none is left) under the store lock; `store` hands them to the
  // storage worker, so a deletion recorded later is queued after them.
  // `idle` (also returned) is true when this answer left no device's page
  // out or lost (the centre may reload once it is stored).
  bool Store(const std::string& key, std::vector<PushMessage>& messages,
             const std::function<void(const std::vector<PushMessage>& kept, bool idle)>& store);
  // Window's thread, before the deletion's request leaves: `key`'s rows with
  // a time in [from, to] are being deleted.
  void Deleted(const std::string& key, int64_t from, int64_t to);

  // ---- What the server listed ----
  // Any thread: the newest message time of each key in a summary list of
  // this sign-in (kept at the newest seen).
  void Listed(const std::map<std::string, int64_t>& newestByKey);
  // Any thread: the newest time listed for `key` this sign-in, if any.
  std::optional<int64_t> NewestListed(const std::string& key) const;

 private:
  // kSettled: sent, and a later page was answered first.
  enum class State { kAsked, kSent, kSettled, kLost };
  struct Entry {
    int64_t time = 0;
    State state = State::kAsked;
    uint64_t stamp = 0;  // deletions up to this generation were made before the ask
    uint64_t sent = 0;   // send order on its connection, once sent
  };
  struct Tombstone {
    std::string key;
    int64_t from = 0;
    int64_t to = 0;
    uint64_t generation = 0;
  };

  bool IdleLocked() const;
  void PruneLocked();
  void SettleSentBeforeLocked(uint64_t sent);

  std::mutex storeLock_;  // held by Store across its write, and by Deleted
  mutable std::mutex lock_;  // the fields below
  std::map<std::string, std::deque<Entry>> pages_;
  // Per device, the oldest stamp of the pages forgotten past the bound: their
  // answers may still come, matched to later pages, until the connection goes.
  std::map<std::string, uint64_t> forgotten_;
  std::vector<Tombstone> tombstones_;
  std::map<std::string, int64_t> newestListed_;
  uint64_t generation_ = 0;
  uint64_t connection_ = 0;
  uint64_t sends_ = 0;
};

}  // namespace tavrin
