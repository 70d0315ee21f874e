/*
 * Tracks the message pages asked of the server, per key, so each answer can be stripped of
 * messages deleted after its page was asked, and so the caller can tell when nothing is still out.
 * A page goes from asked to sent, lost or settled through Asked, Sent, TakeLost and
 * ConnectionLost, and Store consumes a page when its answer comes. Deleted records a tombstone
 * under a rising generation, and every page carries the generation current at its ask. lock_
 * guards the tables, and Store, Deleted and Reset take storeLock_ before it.
 */
#include "client/messages/message_request_ledger.h"

#include <algorithm>
#include <limits>

namespace tavrin {
namespace {

// A server that never answers must not grow a device's queue for ever: past
// this many pages out, the oldest is forgotten, its stamp kept as the
// device's floor so later answers still meet every deletion it would.
constexpr size_t kMaxPagesPerKey = 64;

}  // namespace

bool MessageRequestLedger::Asked(const std::string& key, int64_t time) {
  std::lock_guard<std::mutex> lock(lock_);
  std::deque<Entry>& entries = pages_[key];
  // A second ask for the same nonzero time is refused while an earlier one is not settled. Pages
  // of time 0 are never merged.
  if (time != 0 && std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
        return e.time == time && e.state != State::kSettled;
      }))
    return false;
  // The page is stamped with the current generation, so only deletions recorded after this ask
  // filter its answer.
  entries.push_back(Entry{time, State::kAsked, generation_});
  // When a 65th page is out for one key, the oldest is dropped and its stamp is folded into the
  // key's lowest floor in forgotten_.
  if (entries.size() > kMaxPagesPerKey) {
    auto [floor, added] = forgotten_.emplace(key, entries.front().stamp);
    if (!added) floor->second = std::min(floor->second, entries.front().stamp);
    entries.pop_front();
  }
  return true;
}

uint64_t MessageRequestLedger::Connection() const {
  std::lock_guard<std::mutex> lock(lock_);
  return connection_;
}

void MessageRequestLedger::Sent(const std::string& key, int64_t time, bool ok, uint64_t connection) {
  std::lock_guard<std::mutex> lock(lock_);
  auto found = pages_.find(key);
  if (found == pages_.end()) return;  // already answered
  std::deque<Entry>& entries = found->second;
  auto entry = std::find_if(entries.begin(), entries.end(),
                            [&](const Entry& e) { return e.state == State::kAsked && e.time == time; });
  if (entry == entries.end()) return;
  // A send that finishes on a connection ConnectionLost has since replaced counts as failed. A
  // sent page takes a rising send number that SettleSentBeforeLocked compares.
  if (ok && connection == connection_) {
    entry->state = State::kSent;
    entry->sent = ++sends_;
  } else if (time != 0) {
    entry->state = State::kLost;
  } else {
    entries.erase(entry);
  }
  if (entries.empty()) pages_.erase(found);
}

std::vector<MessageRequestLedger::Page> MessageRequestLedger::TakeLost() {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<Page> lost;
  for (auto& [key, entries] : pages_)
    for (Entry& entry : entries)
      if (entry.state == State::kLost) {
        // A re-asked page takes the current generation, so deletions made before the re-ask no
        // longer filter it.
        entry.state = State::kAsked;
        entry.stamp = generation_;
        lost.push_back(Page{key, entry.time});
      }
  return lost;
}

void MessageRequestLedger::ConnectionLost() {
  std::lock_guard<std::mutex> lock(lock_);
  ++connection_;
  // Floors go with the old connection. Sent pages with a time become lost so they are asked again,
  // while settled pages and sent pages of time 0 are dropped.
  forgotten_.clear();
  for (auto it = pages_.begin(); it != pages_.end();) {
    std::deque<Entry>& entries = it->second;
    for (auto entry = entries.begin(); entry != entries.end();) {
      if (entry->state == State::kAsked || entry->state == State::kLost) {
        ++entry;
      } else if (entry->time != 0 && entry->state == State::kSent) {
        entry->state = State::kLost;
        ++entry;
      } else {
        entry = entries.erase(entry);
      }
    }
    it = entries.empty() ? pages_.erase(it) : std::next(it);
  }
  PruneLocked();
}

bool MessageRequestLedger::Idle() const {
  std::lock_guard<std::mutex> lock(lock_);
  return IdleLocked();
}

bool MessageRequestLedger::IdleLocked() const {
  return std::all_of(pages_.begin(), pages_.end(), [](const auto& page) {
    // Pages under kSystemKey never keep the ledger busy.
    return page.first == kSystemKey || std::all_of(page.second.begin(), page.second.end(), [](const Entry& e) {
             return e.state == State::kSettled;
           });
  });
}

void MessageRequestLedger::Reset() {
  // Same lock order as Store and Deleted, storeLock_ then lock_, so the three cannot deadlock one
  // another.
  std::lock_guard<std::mutex> store(storeLock_);
  std::lock_guard<std::mutex> lock(lock_);
  pages_.clear();
  forgotten_.clear();
  tombstones_.clear();
  newestListed_.clear();
  ++connection_;
}

void MessageRequestLedger::Listed(const std::map<std::string, int64_t>& newestByKey) {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& [key, time] : newestByKey) {
    auto [at, added] = newestListed_.emplace(key, time);
    if (!added) at->second = std::max(at->second, time);
  }
}

std::optional<int64_t> MessageRequestLedger::NewestListed(const std::string& key) const {
  std::lock_guard<std::mutex> lock(lock_);
  const auto at = newestListed_.find(key);
  if (at == newestListed_.end()) return std::nullopt;
  return at->second;
}

bool MessageRequestLedger::Store(const std::string& key, std::vector<PushMessage>& messages,
                                 const std::function<void(const std::vector<PushMessage>&, bool)>& store) {
  std::lock_guard<std::mutex> storing(storeLock_);
  bool idle = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // An answer no page is known for is taken as asked before every deletion.
    uint64_t stamp = 0;
    if (auto found = pages_.find(key); found != pages_.end()) {
      std::deque<Entry>& entries = found->second;
      // An answer is matched to the key's first page that is not lost. With none, stamp stays 0
      // and every tombstone for the key applies.
      auto entry = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.state != State::kLost; });
      if (entry != entries.end()) {
        stamp = entry->stamp;
        const uint64_t sent = entry->sent;
        entries.erase(entry);
        if (sent != 0) SettleSentBeforeLocked(sent);
      }
      // Looked up again so the key is dropped once its last page is gone.
      if (auto again = pages_.find(key); again != pages_.end() && again->second.empty()) pages_.erase(again);
    }
    // A forgotten page's lower floor wins, so the deletions it would meet still apply. Example: a
    // page stamped 3, then Deleted at generation 4 over [100, 200]; a message at 150 is removed
    // and one at 250 stays.
    if (auto floor = forgotten_.find(key); floor != forgotten_.end()) stamp = std::min(stamp, floor->second);
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [&](const PushMessage& message) {
                                    return std::any_of(tombstones_.begin(), tombstones_.end(),
                                                       [&](const Tombstone& t) {
                                                         return t.generation > stamp && t.key == key &&
                                                                message.time >= t.from && message.time <= t.to;
                                                       });
                                  }),
                   messages.end());
    idle = IdleLocked();
    PruneLocked();
  }
  // The callback runs with storeLock_ still held, so a Deleted waits until the filtered messages
  // are stored.
  if (store) store(messages, idle);
  return idle;
}

void MessageRequestLedger::Deleted(const std::string& key, int64_t from, int64_t to) {
  std::lock_guard<std::mutex> storing(storeLock_);
  std::lock_guard<std::mutex> lock(lock_);
  // The generation rises before it is used, so pages asked earlier, stamped with the old value,
  // lie below this tombstone.
  tombstones_.push_back(Tombstone{key, from, to, ++generation_});
  PruneLocked();
}

// A page sent before the one just answered and still out was most likely
// refused by the server: it no longer holds the reload.
void MessageRequestLedger::SettleSentBeforeLocked(uint64_t sent) {
  for (auto& [key, entries] : pages_)
    for (Entry& entry : entries)
      if (entry.state == State::kSent && entry.sent < sent) entry.state = State::kSettled;
}

// A deletion matters only to pages asked before it and still out.
void MessageRequestLedger::PruneLocked() {
  // Lost pages are skipped because TakeLost restamps them. Tombstones at or below every live stamp
  // and floor can no longer filter an answer.
  uint64_t oldest = std::numeric_limits<uint64_t>::max();
  for (const auto& [key, entries] : pages_)
    for (const Entry& entry : entries)
      if (entry.state != State::kLost) oldest = std::min(oldest, entry.stamp);
  for (const auto& [key, stamp] : forgotten_) oldest = std::min(oldest, stamp);
  tombstones_.erase(std::remove_if(tombstones_.begin(), tombstones_.end(),
                                   [&](const Tombstone& t) { return t.generation <= oldest; }),
                    tombstones_.end());
}

}  // namespace tavrin
