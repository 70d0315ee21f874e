/*
 * Queued requests go out kPerBatch at a time. Replace swaps in a new queue and sends the first
 * batch on the caller's thread. Each delayed message then sends the next batch on the pacer thread
 * and reposts itself while any requests remain.
 */
#include "sdk/api/follow_up_pacer.h"

#include <utility>

#include "base/thread.h"

namespace tavrin {

FollowUpPacer::FollowUpPacer(Send send) : send_(std::move(send)), thread_(std::make_unique<rtc::Thread>("QztApiPacer")) {
  thread_->Start();
}

FollowUpPacer::~FollowUpPacer() {
  thread_->Clear(this);
  thread_->Stop();
}

void FollowUpPacer::Replace(std::vector<std::string> requests) {
  // Clearing first drops the old list's scheduled batch, so only one delayed message runs. For
  // example, 400 requests go out as 150 now, 150 after 1001 ms and 100 after 2002 ms.
  thread_->Clear(this);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.assign(std::make_move_iterator(requests.begin()), std::make_move_iterator(requests.end()));
  }
  if (SendBatch()) thread_->PostDelayed(kBatchGapMs, this);
}

size_t FollowUpPacer::Waiting() {
  std::lock_guard<std::mutex> hold(mutex_);
  return queue_.size();
}

void FollowUpPacer::OnMessage(rtc::Message*) {
  if (SendBatch()) thread_->PostDelayed(kBatchGapMs, this);
}

bool FollowUpPacer::SendBatch() {
  std::vector<std::string> batch;
  bool more = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    while (!queue_.empty() && batch.size() < kPerBatch) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    more = !queue_.empty();
  }
  for (const std::string& packed : batch) send_(packed);
  return more;
}

}  // namespace tavrin
