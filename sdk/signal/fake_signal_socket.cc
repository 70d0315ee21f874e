// The scripted test socket.
#include "sdk/signal/fake_signal_socket.h"

namespace tavrin::testing {
namespace {

// Every effect goes into the shared FakeSocketState, so the test can still read the record after
// the connection has dropped the socket.
class FakeSocket : public SignalSocket {
 public:
  FakeSocket(std::shared_ptr<FakeSocketState> state, int connectError)
      : state_(std::move(state)), connectError_(connectError) {}
  ~FakeSocket() override {
    // With the listener cleared, later Accept, PeerClose, Deliver or Stream calls on the state
    // reach nothing.
    state_->destroyed = true;
    state_->listener = nullptr;
  }
  void SetListener(SignalSocketListener* listener) override { state_->listener = listener; }
  int Connect(const rtc::SocketAddress& address) override {
    state_->remote = address;
    // The remote address is recorded even when the scripted connect error is returned, but
    // connectStarted stays false.
    if (connectError_ != 0) return connectError_;
    state_->connectStarted = true;
    return 0;
  }
  int Recv(char* buffer, size_t size) override {
    // Scripted reads are drained before the stream starts. With neither left, Recv fails with
    // EWOULDBLOCK, as a drained non-blocking socket would.
    if (state_->reads.empty() && state_->streamLeft > 0) return RecvStream(buffer, size);
    if (state_->reads.empty()) {
      state_->error = EWOULDBLOCK;
      return -1;
    }
    std::string& front = state_->reads.front();
    // A chunk larger than the buffer is handed out over several calls, and it is popped only once
    // emptied.
    const size_t n = std::min(size, front.size());
    front.copy(buffer, n);
    front.erase(0, n);
    if (front.empty()) state_->reads.pop_front();
    return static_cast<int>(n);
  }
  int Send(const char* data, size_t size) override {
    if (state_->sendError != 0) {
      state_->error = state_->sendError;
      return -1;
    }
    state_->sent.append(data, size);
    return static_cast<int>(size);
  }
  int GetError() const override { return state_->error; }
  rtc::SocketAddress GetLocalAddress() const override { return rtc::SocketAddress("127.0.0.1", 40000); }
  void Close() override { state_->closed = true; }

 private:
  int RecvStream(char* buffer, size_t size) {
    const std::string& pattern = state_->streamPattern;
    size_t n = 0;
    // Only whole copies are written. With pattern "abc", a buffer of 7 and streamLeft 9, two
    // copies (6 bytes) go out and 3 are left.
    while (n + pattern.size() <= size && state_->streamLeft >= pattern.size()) {
      pattern.copy(buffer + n, pattern.size());
      n += pattern.size();
      state_->streamLeft -= pattern.size();
    }
    if (state_->streamLeft < pattern.size()) state_->streamLeft = 0;
    // A buffer smaller than one pattern gets EWOULDBLOCK, even though streamLeft is not yet zero.
    if (n == 0) {
      state_->error = EWOULDBLOCK;
      return -1;
    }
    return static_cast<int>(n);
  }

  std::shared_ptr<FakeSocketState> state_;
  int connectError_;
};

}  // namespace

void FakeSocketState::Accept() {
  if (!closed && !destroyed && listener != nullptr) listener->OnSocketConnect();
}

void FakeSocketState::PeerClose(int err) {
  if (!closed && !destroyed && listener != nullptr) listener->OnSocketClose(err);
}

void FakeSocketState::Deliver(std::vector<std::string> chunks) {
  if (closed || destroyed || listener == nullptr) return;
  for (auto& c : chunks) {
    // Empty chunks are skipped, so each queued read returns at least one byte.
    if (!c.empty()) reads.push_back(std::move(c));
  }
  listener->OnSocketRead();
}

void FakeSocketState::Stream(std::string pattern, size_t totalBytes) {
  if (closed || destroyed || listener == nullptr || pattern.empty()) return;
  streamPattern = std::move(pattern);
  // Rounds down to whole patterns: totalBytes 10 with a 3-byte pattern gives 9.
  streamLeft = totalBytes - totalBytes % streamPattern.size();
  listener->OnSocketRead();
}

std::unique_ptr<SignalSocket> FakeSocketFactory::CreateTcpSocket(int* error) {
  if (createError != 0) {
    *error = createError;
    return nullptr;
  }
  // The factory keeps its own reference to each state, so a test can inspect it after the socket
  // is gone. The connect error is fixed when the socket is made.
  sockets.push_back(std::make_shared<FakeSocketState>());
  return std::make_unique<FakeSocket>(sockets.back(), connectError);
}

}  // namespace tavrin::testing
