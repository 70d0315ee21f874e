// MessageWork: where message storage and background requests run, off the
// window's thread: Client.db writes on the storage worker, in the order
// posted; requests on the paced sender, in the order posted, while the SDK
// lives. The main window gives its own; InlineMessageWork runs both on the
// caller's thread (the steps' own tests, a centre without a main window).
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "client/db/db.h"

namespace tavrin {

class QztApi;

class MessageWork {
 public:
  virtual ~MessageWork() = default;
  // Any thread: runs `job` on the storage worker after every job posted
  // before it. Dropped once the worker stopped.
  virtual void Store(std::function<void(DB&)> job) = 0;
  // Any thread: runs `job` on the storage worker after every job but the
  // received pages still waiting to be stored: what the window shows is
  // read there, never on the window's thread, and never waits for a burst
  // of pages. Dropped once the worker stopped.
  virtual void Read(std::function<void(DB&)> job) = 0;
  // Any thread: as Store, for a write no read waits for (a read mark): a
  // read posted later may run before it. Dropped once the worker stopped.
  virtual void StoreBehindReads(std::function<void(DB&)> job) = 0;
  // Any thread: as Store, but where a Read would run: ahead of the
  // received pages still waiting, which a sign-in's burst keeps queued for
  // seconds. For a mark the user made, which must reach the disk before
  // the program may be killed; it does not see the rows of those pages, so
  // post the same write with Store too. Where the work keeps no pages
  // apart, it is Store.
  virtual void StoreAheadOfPages(std::function<void(DB&)> job) { Store(std::move(job)); }
  // A request gets the SDK and its sender's stop flag: a call that waits
  // (a deletion, until the connection has written it) passes the flag on,
  // so the sender's stop ends the wait. Null where nothing stops.
  using Request = std::function<void(QztApi&, const std::atomic<bool>* stop)>;
  // Any thread: sends from the background sender, at its rate. Dropped when
  // there is no SDK or the sender stopped (rows stay marked for the sync).
  virtual void Send(Request request) = 0;
  // Any thread: removes the rows (and drops the clear mark) of a request
  // that was written, as Store would. Removals posted back to back, with
  // nothing posted between them, may share one transaction.
  virtual void RemoveSent(DB::SentRows sent) {
    Store([sent = std::move(sent)](DB& db) { db.RemoveSentRows({sent}); });  // a failure is logged there
  }
  // True once the program is closing: a storage job's tidying that a later
  // deletion redoes (picture folders no row names) stops there, so the
  // close waits only for what the user's marks and requests need. Null
  // where nothing closes.
  virtual const std::atomic<bool>* closing() const { return nullptr; }
};

class InlineMessageWork : public MessageWork {
 public:
  InlineMessageWork(DB& db, QztApi* api) : db_(db), api_(api) {}
  void Store(std::function<void(DB&)> job) override { job(db_); }
  void Read(std::function<void(DB&)> job) override { job(db_); }
  void StoreBehindReads(std::function<void(DB&)> job) override { job(db_); }
  void Send(Request request) override {
    if (api_) request(*api_, nullptr);
  }

 private:
  DB& db_;
  QztApi* const api_;
};

}  // namespace tavrin
