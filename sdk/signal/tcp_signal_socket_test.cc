// Tests of the signalling socket over the base layer's TCP socket, on a
// worker thread against a plain loopback listener: messages larger than the
// kernel takes at once still arrive whole and in order, and the peer's close
// arrives as a close event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "sdk/signal/loopback_listener.h"
#include "sdk/signal/msgpack_signal.h"
#include "sdk/signal/signal_socket.h"

namespace tavrin {
namespace {

using testing::ListenOnLoopback;

class Listener : public SignalSocketListener {
 public:
  void OnSocketConnect() override { connected = true; }
  void OnSocketClose(int error) override {
    closeError = error;
    closed = true;
  }
  void OnSocketRead() override {
    char buf[1024];
    int n;
    while ((n = socket->Recv(buf, sizeof(buf))) > 0) received += std::to_string(n) + " ";
  }
  SignalSocket* socket = nullptr;
  std::string received;  // worker thread only
  std::atomic<bool> connected{false};
  std::atomic<bool> closed{false};
  std::atomic<int> closeError{-1};
};

template <class F>
bool WaitUntil(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

class TcpSignalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listenFd_ = ListenOnLoopback(&port_);
    ASSERT_GE(listenFd_, 0);
    ASSERT_TRUE(worker_.Start());
    worker_.Invoke([&] {
      int error = 0;
      socket_ = CreateTcpSocketFactory(&worker_)->CreateTcpSocket(&error);
      ASSERT_NE(socket_, nullptr) << error;
      socket_->SetListener(&listener_);
      listener_.socket = socket_.get();
      ASSERT_EQ(socket_->Connect(rtc::SocketAddress("127.0.0.1", port_)), 0);
    });
    peerFd_ = accept(listenFd_, nullptr, nullptr);
    ASSERT_GE(peerFd_, 0);
    ASSERT_TRUE(WaitUntil([&] { return listener_.connected.load(); }));
  }
  void TearDown() override {
    worker_.Invoke([&] { socket_.reset(); });
    worker_.Stop();
    if (peerFd_ >= 0) close(peerFd_);
    close(listenFd_);
  }

  int listenFd_ = -1;
  int peerFd_ = -1;
  uint16_t port_ = 0;
  rtc::Thread worker_{"WorkerThread"};
  Listener listener_;
  std::unique_ptr<SignalSocket> socket_;
};

TEST_F(TcpSignalSocketTest, MessagesBeyondTheSocketBufferArriveWholeAndInOrder) {
  // Nobody reads yet, so the kernel soon stops taking bytes; every message
  // must still be accepted whole and go out later in order.
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    const std::string message(64 * 1024, static_cast<char>('a' + i % 26));
    const int taken = worker_.Invoke<int>([&] { return socket_->Send(message.data(), message.size()); });
    ASSERT_EQ(taken, static_cast<int>(message.size())) << i;
    expected += message;
  }
  std::string received;
  char buf[65536];
  while (received.size() < expected.size()) {
    const ssize_t n = recv(peerFd_, buf, sizeof(buf), 0);
    ASSERT_GT(n, 0);
    received.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(received == expected);
}

TEST_F(TcpSignalSocketTest, PeerCloseArrivesAsCloseEvent) {
  const std::string bytes = "\x93\x03\xa0\xa0";
  ASSERT_EQ(send(peerFd_, bytes.data(), bytes.size(), 0), 4);
  close(peerFd_);
  peerFd_ = -1;
  ASSERT_TRUE(WaitUntil([&] { return listener_.closed.load(); }));
  EXPECT_EQ(listener_.closeError.load(), 0);
  EXPECT_EQ(worker_.Invoke<std::string>([&] { return listener_.received; }), "4 ");
  EXPECT_EQ(worker_.Invoke<int>([&] { return socket_->Send("x", 1); }), -1);
}

// A finish with bytes still queued behind a slow reader and the peer's own
// data unread: every byte reaches the peer, then an orderly end of stream,
// where a plain close drops the queue and resets the connection.
TEST_F(TcpSignalSocketTest, AFinishDeliversEverythingThenEndsTheStream) {
  const std::string message(4 << 20, 'q');
  size_t received = 0;
  ssize_t last = 1;
  int lastError = 0;
  std::thread reader([&] {
    char buf[65536];
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the sender's queue fills first
    while ((last = recv(peerFd_, buf, sizeof(buf), 0)) > 0) received += static_cast<size_t>(last);
    lastError = last < 0 ? errno : 0;
    shutdown(peerFd_, SHUT_WR);  // the peer ends its side once it read the end
  });
  worker_.Invoke([&] {
    const std::string unread(32 * 1024, 'u');  // arrives while this thread is busy here
    ASSERT_EQ(send(peerFd_, unread.data(), unread.size(), 0), static_cast<ssize_t>(unread.size()));
    ASSERT_EQ(socket_->Send(message.data(), message.size()), static_cast<int>(message.size()));
    socket_->Finish(20000);
  });
  reader.join();
  EXPECT_EQ(received, message.size());
  EXPECT_EQ(last, 0) << "ended with error " << lastError;
}

// Two small messages a few milliseconds apart, as a call set-up is followed
// by its addresses, after the connection has carried traffic both ways (so
// the peer acknowledges lazily): the second must not wait for the first
// one's acknowledgement. Held back, it comes some 40 ms late in every round;
// the median keeps a busy machine's odd slow round from deciding.
TEST_F(TcpSignalSocketTest, ASmallMessageRightAfterAnotherIsNotHeldBack) {
  using Clock = std::chrono::steady_clock;
  char buf[256];
  std::vector<double> gapsMs;
  for (int round = 0; round < 7; ++round) {
    // The peer answers first, then the socket sends its pair.
    ASSERT_EQ(send(peerFd_, "ping", 4, 0), 4);
    ASSERT_TRUE(WaitUntil([&] { return !worker_.Invoke<std::string>([&] { return listener_.received; }).empty(); }));
    worker_.Invoke([&] { listener_.received.clear(); });
    ASSERT_EQ(worker_.Invoke<int>([&] { return socket_->Send("first", 5); }), 5);
    ASSERT_EQ(recv(peerFd_, buf, sizeof(buf), 0), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    const auto secondSent = Clock::now();
    ASSERT_EQ(worker_.Invoke<int>([&] { return socket_->Send("second", 6); }), 6);
    ASSERT_EQ(recv(peerFd_, buf, sizeof(buf), 0), 6);
    gapsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - secondSent).count());
  }
  std::nth_element(gapsMs.begin(), gapsMs.begin() + 3, gapsMs.end());
  EXPECT_LT(gapsMs[3], 20.0);
}

class CountingObserver : public SignalObserver {
 public:
  void OnConnected(Signal*, int, const rtc::SocketAddress&) override {}
  void OnDisconnected(Signal*, int, int) override {}
  void OnServerConnectionFailure(Signal*, int, int) override {}
  void OnMessage(Signal*, int, const MsgHeader&, const msgpack::object&) override { ++messages; }
  std::atomic<int> messages{0};
};

// A server that streams keep-alive answers without pause: the connection's
// thread still serves a caller while the stream goes on, over a real socket.
TEST(MsgpackSignalOverTcpTest, EndlessAnswersDoNotHoldTheConnectionsThread) {
  uint16_t port = 0;
  const int listenFd = ListenOnLoopback(&port);
  ASSERT_GE(listenFd, 0);
  rtc::Thread worker("WorkerThread");
  ASSERT_TRUE(worker.Start());
  auto signal = std::make_unique<MsgpackSignal>(0, &worker);
  CountingObserver observer;
  signal->SetObserver(&observer);
  signal->EnableObjectLog(false);
  signal->Connect("127.0.0.1", port);
  const int peerFd = accept(listenFd, nullptr, nullptr);
  ASSERT_GE(peerFd, 0);
  ASSERT_TRUE(WaitUntil([&] { return signal->IsConnected(); }));

  // Far more than the socket buffers hold: the server is still sending when
  // a caller that waits only for its turn gets an answer.
  std::atomic<bool> finished{false};
  std::thread server([&] {
    std::string answers;
    for (int i = 0; i < 16384; ++i) answers += std::string("\x93\x03\xa0\xa0", 4);
    for (size_t sent = 0; sent < (size_t{32} << 20);) {
      const ssize_t n = send(peerFd, answers.data(), answers.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    finished = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return observer.messages.load() > 10000; }));
  EXPECT_TRUE(signal->IsConnected());
  EXPECT_FALSE(finished.load());

  signal->Disconnect();
  shutdown(peerFd, SHUT_RDWR);
  server.join();
  signal.reset();
  worker.Stop();
  close(peerFd);
  close(listenFd);
}

}  // namespace
}  // namespace tavrin
