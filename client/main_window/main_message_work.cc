/*
 * Routes the window's database jobs to a MessageStorageWorker and its SDK requests to a
 * PacedSender. Writes choose their place in the storage queue through PostWrite, and reads always
 * run. Removals of sent rows are batched into one storage job while that job is still last in the
 * queue. WaitIdle and Stop order the two threads, because work passes between them.
 */
#include "client/main_window/main_message_work.h"

#include "client/common/client_log.h"
#include "client/db/db.h"

namespace tavrin {

// Delegates with a default Pacing: the sender's own clock and PacedSender::kPerSecond.
MainMessageWork::MainMessageWork(QztApi* sdk, bool database, MessageStorageWorker::StoreRows storeRows,
                                 MessageStorageWorker::Refused refused, MessageStorageWorker::Wait busyWait)
    : MainMessageWork(sdk, database, std::move(storeRows), std::move(refused), Pacing{}, std::move(busyWait)) {}

MainMessageWork::MainMessageWork(QztApi* sdk, bool database, MessageStorageWorker::StoreRows storeRows,
                                 MessageStorageWorker::Refused refused, Pacing pacing,
                                 MessageStorageWorker::Wait busyWait)
    : sdk_(sdk),
      database_(database),
      storage_(std::move(storeRows), std::move(refused), std::move(busyWait)),
      sender_(std::move(pacing.clock), pacing.perSecond) {}

MainMessageWork::~MainMessageWork() { Stop(); }

void MainMessageWork::Store(std::function<void(DB&)> job) { PostWrite(std::move(job), WritePlace::kInOrder); }

void MainMessageWork::StoreBehindReads(std::function<void(DB&)> job) {
  PostWrite(std::move(job), WritePlace::kBehindReads);
}

void MainMessageWork::StoreAheadOfPages(std::function<void(DB&)> job) {
  PostWrite(std::move(job), WritePlace::kAheadOfPages);
}

void MainMessageWork::PostWrite(std::function<void(DB&)> job, WritePlace place) {
  // Without a database every write is dropped silently; only Read still runs.
  if (!database_) return;
  // The job runs later on the storage thread, against the DB singleton.
  auto run = [job = std::move(job)] { job(*DB::GetInstance()); };
  bool posted = false;
  switch (place) {
    case WritePlace::kInOrder: posted = storage_.Post(std::move(run)); break;
    case WritePlace::kBehindReads: posted = storage_.PostAfterRows(std::move(run)); break;
    // A read's place in the queue: behind every job but the waiting pages.
    case WritePlace::kAheadOfPages: posted = storage_.PostRead(std::move(run)); break;
  }
  // A refused job is logged and then lost.
  if (!posted) LogError("storage: a job was refused");
}

void MainMessageWork::Read(std::function<void(DB&)> job) {
  // Without a database the read still runs (and finds nothing), so the
  // window hears its answer.
  if (!storage_.PostRead([job = std::move(job)] { job(*DB::GetInstance()); })) LogError("storage: a read was refused");
}

void MainMessageWork::Send(Request request) {
  if (!sdk_) return;
  // The lambda captures the pointer, not `this`; the stop flag lets a request end early while the
  // sender finishes.
  QztApi* sdk = sdk_;  // the sender stops before the SDK goes
  const std::atomic<bool>* stop = sender_.stopFlag();
  if (!sender_.Post([sdk, stop, request = std::move(request)] { request(*sdk, stop); }))
    LogError("sender: a request was refused");
}

void MainMessageWork::RemoveSent(DB::SentRows sent) {
  if (!database_) return;
  std::lock_guard<std::mutex> lock(removalsLock_);
  // The batch joins only while its job is still last in the queue. For example, three back-to-back
  // calls yield one job and a single RemoveSentRows call over three SentRows.
  if (removals_ && storage_.LastQueuedIs(removals_.get())) {
    removals_->push_back(std::move(sent));
    return;
  }
  auto batch = std::make_shared<std::vector<DB::SentRows>>();
  batch->push_back(std::move(sent));
  removals_ = batch;
  // The shared_ptr keeps the batch alive after removals_ moves on. Swapping under the lock keeps a
  // concurrent push_back from racing the take.
  const bool posted = storage_.PostTagged(batch.get(), [this, batch] {
    std::vector<DB::SentRows> taken;
    {
      std::lock_guard<std::mutex> lock(removalsLock_);
      taken.swap(*batch);
    }
    DB::GetInstance()->RemoveSentRows(taken);  // a failure is logged there
  });
  if (!posted) LogError("storage: a job was refused");
}

void MainMessageWork::WaitIdle() {
  // A deletion hands over twice: its mark queues sends, each sent request
  // queues the removal of its rows.
  for (int handOver = 0; handOver < 2; ++handOver) {
    storage_.WaitIdle();
    sender_.WaitIdle();
  }
  storage_.WaitIdle();
}

void MainMessageWork::Stop() {
  // Set before the first wait, so that jobs checking closing() give way while the queue drains.
  closing_ = true;
  storage_.WaitIdle();
  // The sender finishes before storage stops, so the removals its written requests queue are still
  // accepted.
  sender_.Finish();
  storage_.Stop();
}

}  // namespace tavrin
