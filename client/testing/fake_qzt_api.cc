// FakeQztApi: one worker thread runs the delivered events in order; Release
// empties the queue and joins it, so no event runs after Release returns.
#include "client/testing/fake_qzt_api.h"

namespace tavrin {

// The thread is started in the initialiser list. worker_ is declared last in the class, so every
// other member already exists when Work begins.
FakeQztApi::FakeQztApi() : worker_([this] { Work(); }) {}

FakeQztApi::~FakeQztApi() { Release(); }

void FakeQztApi::Work() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    // The lock is held except while waiting. The worker sleeps until there is an event or Release
    // has asked it to stop.
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // stopping_ is tested before the queue is touched, so once Release runs no further event is
    // started.
    if (stopping_) return;
    auto event = std::move(queue_.front());
    queue_.pop_front();
    // busy_ is set and the callback is copied under the lock, and then the lock is dropped while
    // the event runs. This lets an event call back into the fake, since Record takes the same
    // mutex, without deadlocking.
    busy_ = true;
    QztCallback* callback = callback_;
    lock.unlock();
    // If no callback is registered, the event is discarded without running.
    if (callback) event(callback);
    lock.lock();
    busy_ = false;
    // This wakes any Flush waiting for the queue to drain.
    wake_.notify_all();
  }
}

void FakeQztApi::Deliver(std::function<void(QztCallback*)> event) {
  std::lock_guard<std::mutex> lock(lock_);
  // Events delivered after Release are dropped.
  if (stopping_) return;
  queue_.push_back(std::move(event));
  wake_.notify_all();
}

void FakeQztApi::Flush() {
  std::unique_lock<std::mutex> lock(lock_);
  // Flush also returns once stopping. Called from inside an event on the worker, it would wait
  // forever, because busy_ stays true until that event returns.
  wake_.wait(lock, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

void FakeQztApi::SetResult(const std::string& op, int32_t result) {
  std::lock_guard<std::mutex> lock(lock_);
  results_[op] = result;
}

// For example, {true, false, true} becomes "101".
std::string FakeQztApi::Flags(std::initializer_list<bool> flags) {
  std::string text;
  for (bool flag : flags) text += flag ? '1' : '0';
  return text;
}

// Calls are still recorded after Release, and are also counted in callsAfterRelease_. The return
// value is the result scripted for op, or 0 when none is set.
int32_t FakeQztApi::Record(const std::string& op, const std::string& args) {
  std::lock_guard<std::mutex> lock(lock_);
  if (released_) ++callsAfterRelease_;
  calls_.push_back(args.empty() ? op : op + " " + args);
  callThreads_.push_back(std::this_thread::get_id());
  auto it = results_.find(op);
  return it == results_.end() ? 0 : it->second;
}

std::vector<std::string> FakeQztApi::Calls() const {
  std::lock_guard<std::mutex> lock(lock_);
  return calls_;
}

int FakeQztApi::Count(const std::string& op) const {
  std::lock_guard<std::mutex> lock(lock_);
  int count = 0;
  for (const std::string& call : calls_)
    if (call == op || call.rfind(op + " ", 0) == 0) ++count;
  return count;
}

int FakeQztApi::CountOn(const std::string& op, std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(lock_);
  int count = 0;
  for (size_t i = 0; i < calls_.size(); ++i)
    if (callThreads_[i] == thread && (calls_[i] == op || calls_[i].rfind(op + " ", 0) == 0)) ++count;
  return count;
}

bool FakeQztApi::released() const {
  std::lock_guard<std::mutex> lock(lock_);
  return released_;
}

int FakeQztApi::callsAfterRelease() const {
  std::lock_guard<std::mutex> lock(lock_);
  return callsAfterRelease_;
}

void FakeQztApi::ClearCalls() {
  std::lock_guard<std::mutex> lock(lock_);
  calls_.clear();
  callThreads_.clear();
}

// The flags are set and the queue is cleared under the lock. The join happens outside it, because
// the worker needs the lock to see stopping_. The join is skipped when Release runs on the worker
// itself, where joining would throw. A second Release, for example from the destructor, finds the
// thread no longer joinable.
void FakeQztApi::Release() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    stopping_ = true;
    queue_.clear();
    wake_.notify_all();
  }
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

int32_t FakeQztApi::SetCallback(QztCallback* callback) {
  // Record is called before this lock is taken because it locks the same non-recursive mutex
  // itself.
  Record("SetCallback");
  std::lock_guard<std::mutex> lock(lock_);
  callback_ = callback;
  return 0;
}

int32_t FakeQztApi::Connect(const std::string& server, uint16_t port) {
  const int32_t result = Record("Connect", server + ":" + std::to_string(port));
  // The outcome is reported later on the worker thread, whatever result Connect returns.
  if (connectSucceeds) Deliver([](QztCallback* c) { c->OnServerConnected(); });
  else Deliver([](QztCallback* c) { c->OnServerDisconnected(); });
  return result;
}

int32_t FakeQztApi::UserLogin(const LoginInfo& info) {
  const int32_t result = Record("UserLogin", info.user + " " + info.password + " " + info.version);
  // An answer is sent only for a zero result with answerLogin set. The code and session are copied
  // now, so later script changes do not alter an answer already queued.
  if (result == 0 && answerLogin) {
    const int32_t code = loginCode;
    const std::string session = sessionId;
    Deliver([code, session](QztCallback* c) { c->OnLoginResult(code, session); });
  }
  return result;
}

int32_t FakeQztApi::RefreshDevList() {
  const int32_t result = Record("RefreshDevList");
  if (result == 0) {
    // The device map is copied at call time for the same reason.
    DeviceMap list = devices;
    Deliver([list](QztCallback* c) { c->OnReprotQztDevices(list, {}); });
  }
  return result;
}

}  // namespace tavrin
