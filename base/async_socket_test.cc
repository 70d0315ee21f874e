// Tests of AsyncUdpSocket and AsyncTcpSocket over 127.0.0.1: echo with
// events on the owning thread, truncated datagrams, connect in progress and
// refused, back-pressure on send, and addresses without an IP.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/async_tcp_socket.h"
#include "base/async_udp_socket.h"
#include "base/event.h"
#include "base/thread.h"

namespace tavrin::rtc {
namespace {

constexpr int kWaitMs = 10000;  // generous bound for a slow CI machine; never reached when it works
// Port 0 lets the kernel pick a free port on each Bind; tests read it back with GetLocalAddress.
const SocketAddress kLoopbackAny("127.0.0.1", 0);

// Two owning threads, so a socket's events can be checked to arrive on its own thread rather than
// the one driving it. Each test destroys its sockets through Invoke on their threads.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(serverThread_.Start());
    ASSERT_TRUE(clientThread_.Start());
  }
  Thread serverThread_{"server"};
  Thread clientThread_{"client"};
};

// Echoes every datagram back to its sender, from the server thread.
class UdpEchoServer : public SignalReceiver {
 public:
  // Always built through Invoke on `t`, so creating, binding and connecting the slot happen on the
  // owning thread.
  explicit UdpEchoServer(Thread* t) {
    socket = AsyncUdpSocket::Create(t);
    EXPECT_EQ(socket->Bind(kLoopbackAny), 0);
    socket->SignalReadPacket.Connect(this, &UdpEchoServer::OnPacket);
  }
  void OnPacket(AsyncUdpSocket* s, const char* data, size_t size, const SocketAddress& from, const PacketTime&) {
    if (!s->thread()->IsCurrent()) wrongThread = true;
    // Replies to `from`, so the echo reaches whichever socket sent the datagram.
    s->SendTo(data, size, from);
  }
  std::unique_ptr<AsyncUdpSocket> socket;
  std::atomic<bool> wrongThread{false};
};

// Reads by itself on each read event, as the NAT and NTP sockets do.
class UdpReader : public SignalReceiver {
 public:
  UdpReader(Thread* t, size_t bufferSize) : buffer(bufferSize) {
    socket = AsyncUdpSocket::Create(t);
    EXPECT_EQ(socket->Bind(kLoopbackAny), 0);
    socket->SignalReadEvent.Connect(this, &UdpReader::OnRead);
  }
  void OnRead(AsyncUdpSocket* s) {
    // The test thread reads the records only after done, and the same lock orders that read after
    // the writes made here.
    std::lock_guard<std::mutex> lock(mu);
    if (!s->thread()->IsCurrent()) wrongThread = true;
    // Drains until would-block, since one read event may cover several datagrams. Other errors
    // such as EMSGSIZE are recorded and reading goes on.
    for (;;) {
      SocketAddress from;
      const int n = s->RecvFrom(buffer.data(), buffer.size(), &from);
      if (n < 0) {
        if (!IsBlockingError(s->GetError())) errors.push_back(s->GetError());
        if (IsBlockingError(s->GetError())) break;
        continue;
      }
      received.emplace_back(buffer.data(), n);
      senders.push_back(from);
    }
    // Errors count toward the total: in the truncation test, 2 datagrams plus 1 EMSGSIZE reach
    // expected = 3.
    if (received.size() + errors.size() >= expected) done.Set();
  }
  std::unique_ptr<AsyncUdpSocket> socket;
  std::vector<char> buffer;
  std::mutex mu;  // guards the records, read by the test thread
  std::vector<std::string> received;
  std::vector<SocketAddress> senders;
  std::vector<int> errors;
  size_t expected = 1;
  Event done;
  std::atomic<bool> wrongThread{false};
};

TEST_F(SocketTest, UdpEchoDeliversEventsOnTheOwningThreads) {
  auto server = serverThread_.Invoke<std::unique_ptr<UdpEchoServer>>(
      [&] { return std::make_unique<UdpEchoServer>(&serverThread_); });
  auto client = clientThread_.Invoke<std::unique_ptr<UdpReader>>(
      [&] { return std::make_unique<UdpReader>(&clientThread_, 2048); });
  // The socket's address is read on its own thread, as every socket call here is.
  const SocketAddress serverAddr = serverThread_.Invoke<SocketAddress>([&] { return server->socket->GetLocalAddress(); });
  ASSERT_EQ(serverAddr.ipaddr().ToString(), "127.0.0.1");
  ASSERT_NE(serverAddr.port(), 0);
  // Set before any datagram is sent, so done cannot fire after fewer than 20.
  client->expected = 20;
  clientThread_.Invoke<void>([&] {
    for (int i = 0; i < 20; ++i) {
      const std::string msg = "datagram " + std::to_string(i);
      EXPECT_EQ(client->socket->SendTo(msg.data(), msg.size(), serverAddr), static_cast<int>(msg.size()));
    }
  });
  ASSERT_TRUE(client->done.Wait(kWaitMs));
  {
    std::lock_guard<std::mutex> lock(client->mu);
    ASSERT_EQ(client->received.size(), 20u);
    // Relies on loopback keeping the order of the 20 datagrams.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(client->received[i], "datagram " + std::to_string(i));
    EXPECT_EQ(client->senders[0], serverAddr);
    EXPECT_TRUE(client->errors.empty());
  }
  EXPECT_FALSE(server->wrongThread);
  EXPECT_FALSE(client->wrongThread);
  // Each side is destroyed on its own thread before the fixture's threads go away.
  clientThread_.Invoke<void>([&] { client.reset(); });
  serverThread_.Invoke<void>([&] { server.reset(); });
}

TEST_F(SocketTest, UdpDatagramTruncatedByTheKernelIsDropped) {
  auto reader = serverThread_.Invoke<std::unique_ptr<UdpReader>>(
      [&] { return std::make_unique<UdpReader>(&serverThread_, 2048); });
  const SocketAddress to = serverThread_.Invoke<SocketAddress>([&] { return reader->socket->GetLocalAddress(); });
  reader->expected = 3;
  clientThread_.Invoke<void>([&] {
    auto sender = AsyncUdpSocket::Create(&clientThread_);
    // Against a 2048-byte buffer: 3000 bytes overflow it, 2048 fit exactly, and "tail" is small.
    const std::string big(3000, 'x'), exact(2048, 'y'), small("tail");
    for (const std::string* m : {&big, &exact, &small}) {
      EXPECT_EQ(sender->SendTo(m->data(), m->size(), to), static_cast<int>(m->size()));
    }
  });
  ASSERT_TRUE(reader->done.Wait(kWaitMs));
  {
    std::lock_guard<std::mutex> lock(reader->mu);
    // The oversized datagram shows up only as one EMSGSIZE from RecvFrom, after which the reader
    // goes on to the next.
    EXPECT_EQ(reader->errors, (std::vector<int>{EMSGSIZE}));
    EXPECT_EQ(reader->received.size(), 2u);  // the 3000-byte one never shows
    if (reader->received.size() == 2) {
      EXPECT_EQ(reader->received[0], std::string(2048, 'y'));
      EXPECT_EQ(reader->received[1], "tail");
    }
  }
  serverThread_.Invoke<void>([&] { reader.reset(); });
}

TEST_F(SocketTest, UdpSocketClosedAndDisposedFromItsOwnEvent) {
  // The owner gives up its socket on the first packet, as a call does when
  // it ends from inside its receive path.
  struct Owner : SignalReceiver {
    std::unique_ptr<AsyncUdpSocket> socket;
    std::atomic<int> packets{0};
    Event gone;
    void OnPacket(AsyncUdpSocket* s, const char*, size_t, const SocketAddress&, const PacketTime&) {
      ++packets;
      // Close comes first so that no further read event is raised for the datagrams still queued.
      s->Close();
      // Destruction is deferred until this event has returned, because destroying the socket
      // inside its own signal is not allowed.
      s->thread()->Dispose(std::move(socket));
      // Posted after Dispose, so the test wakes only once the socket has been handed off.
      s->thread()->PostTask([this] { gone.Set(); });
    }
  } owner;
  const SocketAddress to = serverThread_.Invoke<SocketAddress>([&] {
    owner.socket = AsyncUdpSocket::Create(&serverThread_);
    owner.socket->Bind(kLoopbackAny);
    owner.socket->SignalReadPacket.Connect(&owner, &Owner::OnPacket);
    return owner.socket->GetLocalAddress();
  });
  clientThread_.Invoke<void>([&] {
    auto sender = AsyncUdpSocket::Create(&clientThread_);
    for (int i = 0; i < 5; ++i) sender->SendTo("x", 1, to);  // all queued before the first event
  });
  ASSERT_TRUE(owner.gone.Wait(kWaitMs));
  EXPECT_EQ(owner.packets, 1);  // nothing after Close, even with datagrams waiting
  // The unique_ptr was moved into Dispose, so the owner no longer holds it.
  EXPECT_EQ(serverThread_.Invoke<bool>([&] { return owner.socket == nullptr; }), true);
}

TEST_F(SocketTest, UdpOptionsAddressesAndErrors) {
  serverThread_.Invoke<void>([&] {
    auto s = AsyncUdpSocket::Create(&serverThread_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->SetOption(SocketOption::kRcvBuf, 0x20000), 0);
    EXPECT_EQ(s->SetOption(SocketOption::kSndBuf, 0x20000), 0);
    EXPECT_EQ(s->SetOption(SocketOption::kBroadcast, 1), 0);
    EXPECT_EQ(s->SetOption(SocketOption::kReuseAddr, 1), 0);
    int v = 0;
    EXPECT_EQ(s->GetOption(SocketOption::kRcvBuf, &v), 0);
    // GE because the kernel may report more than was set.
    EXPECT_GE(v, 0x20000);
    EXPECT_EQ(s->GetOption(SocketOption::kBroadcast, &v), 0);
    EXPECT_EQ(v, 1);

    // Addresses without an IP are refused, never taken as 0.0.0.0.
    EXPECT_EQ(s->Bind(SocketAddress("not-an-ip", 0)), -1);
    EXPECT_EQ(s->GetError(), EINVAL);
    EXPECT_EQ(s->Bind(SocketAddress()), -1);
    // SendTo reports an address without an IP as EDESTADDRREQ, whether its host name is empty or
    // not.
    EXPECT_EQ(s->SendTo("x", 1, SocketAddress("", 9)), -1);
    EXPECT_EQ(s->GetError(), EDESTADDRREQ);
    EXPECT_EQ(s->SendTo("x", 1, SocketAddress("some.host", 9)), -1);
    EXPECT_EQ(s->GetError(), EDESTADDRREQ);

    EXPECT_EQ(s->Bind(kLoopbackAny), 0);
    const SocketAddress local = s->GetLocalAddress();
    EXPECT_EQ(local.ipaddr().ToString(), "127.0.0.1");
    EXPECT_NE(local.port(), 0);
    // A second socket on the same port without SO_REUSEADDR on it fails.
    auto other = AsyncUdpSocket::Create(&serverThread_);
    EXPECT_EQ(other->Bind(local), -1);
    EXPECT_EQ(other->GetError(), EADDRINUSE);

    char buf[16];
    // Nothing is queued yet, so RecvFrom fails with a would-block error instead of waiting; a null
    // sender pointer is accepted.
    EXPECT_EQ(s->RecvFrom(buf, sizeof(buf), nullptr), -1);
    EXPECT_TRUE(IsBlockingError(s->GetError()));

    // A connected UDP socket: Send goes to the fixed peer.
    auto peer = AsyncUdpSocket::Create(&serverThread_);
    // Send needs a peer fixed by Connect; before that it fails with ENOTCONN.
    EXPECT_EQ(peer->Send("x", 1), -1);
    EXPECT_EQ(peer->GetError(), ENOTCONN);
    EXPECT_EQ(peer->Connect(SocketAddress("some.host", 9)), -1);
    EXPECT_EQ(peer->GetError(), EDESTADDRREQ);
    ASSERT_EQ(peer->Connect(local), 0);
    EXPECT_EQ(peer->GetRemoteAddress(), local);
    EXPECT_EQ(peer->Send("ping", 4), 4);
    SocketAddress from;
    int n = -1;
    // The retries are bounded, so a lost datagram fails the check with n still -1 instead of
    // hanging.
    for (int i = 0; i < 1000 && n < 0; ++i) n = s->RecvFrom(buf, sizeof(buf), &from);  // loopback: at once
    EXPECT_EQ(n, 4);
    // The datagram's sender is the connected socket's own local address.
    EXPECT_EQ(from, peer->GetLocalAddress());
    s->Close();
    EXPECT_EQ(s->GetState(), SocketState::kClosed);
    // After Close the local address is nil and sends fail with EBADF.
    EXPECT_TRUE(s->GetLocalAddress().IsNil());
    EXPECT_EQ(s->SendTo("x", 1, local), -1);
    EXPECT_EQ(s->GetError(), EBADF);
    // Families other than AF_INET and AF_INET6 give a null socket.
    EXPECT_EQ(AsyncUdpSocket::Create(&serverThread_, AF_UNIX), nullptr);
  });
}

// TCP echo server: accepts on read events, echoes, closes on request.
class TcpEchoServer : public SignalReceiver {
 public:
  explicit TcpEchoServer(Thread* t) {
    listener = AsyncTcpSocket::Create(t);
    EXPECT_EQ(listener->SetOption(SocketOption::kReuseAddr, 1), 0);
    EXPECT_EQ(listener->Bind(kLoopbackAny), 0);
    EXPECT_EQ(listener->Listen(4), 0);
    // On the listener, a read event means connections are waiting to be accepted.
    listener->SignalReadEvent.Connect(this, &TcpEchoServer::OnAccept);
  }
  void OnAccept(AsyncTcpSocket* l) {
    if (!l->thread()->IsCurrent()) wrongThread = true;
    SocketAddress remote;
    // Accepts until Accept returns null, since one read event may cover several connections.
    while (auto conn = l->Accept(&remote)) {
      conn->SignalReadEvent.Connect(this, &TcpEchoServer::OnRead);
      // Accepted sockets are owned here and destroyed with the server, on its thread.
      peers.push_back(std::move(conn));
    }
  }
  void OnRead(AsyncTcpSocket* s) {
    char buf[4096];
    int n;
    // Reads until Recv returns 0 (peer closed) or -1 (would block).
    while ((n = s->Recv(buf, sizeof(buf))) > 0) {
      // Matches only when "bye" arrives as one whole read, which the test ensures by sending it
      // alone after the echo came back.
      if (std::string_view(buf, n) == "bye") {
        // Closing the server side makes the client see an orderly close with error 0.
        s->Close();
        return;
      }
      s->Send(buf, n);
    }
  }
  std::unique_ptr<AsyncTcpSocket> listener;
  std::vector<std::unique_ptr<AsyncTcpSocket>> peers;
  std::atomic<bool> wrongThread{false};
};

class TcpClient : public SignalReceiver {
 public:
  explicit TcpClient(Thread* t) : thread(t) {
    socket = AsyncTcpSocket::Create(t);
    socket->SignalConnectEvent.Connect(this, &TcpClient::OnConnect);
    socket->SignalReadEvent.Connect(this, &TcpClient::OnRead);
    socket->SignalCloseEvent.Connect(this, &TcpClient::OnClose);
  }
  void OnConnect(AsyncTcpSocket* s) {
    if (!thread->IsCurrent()) wrongThread = true;
    localAtConnect = s->GetLocalAddress();
    connected.Set();
  }
  void OnRead(AsyncTcpSocket* s) {
    if (!thread->IsCurrent()) wrongThread = true;
    char buf[4096];
    int n;
    std::lock_guard<std::mutex> lock(mu);
    while ((n = s->Recv(buf, sizeof(buf))) > 0) data.append(buf, n);
    // With the default expected of 0, the first read event sets gotData.
    if (data.size() >= expected) gotData.Set();
  }
  // `error` is 0 for an orderly close by the peer; otherwise it is the failure, such as
  // ECONNREFUSED for a refused connect.
  void OnClose(AsyncTcpSocket*, int error) {
    if (!thread->IsCurrent()) wrongThread = true;
    closeError = error;
    closed.Set();
  }
  Thread* thread;
  std::unique_ptr<AsyncTcpSocket> socket;
  SocketAddress localAtConnect;
  std::mutex mu;  // guards data
  std::string data;
  size_t expected = 0;
  std::atomic<int> closeError{-1};
  Event connected, gotData, closed;
  std::atomic<bool> wrongThread{false};
};

TEST_F(SocketTest, TcpEchoConnectReadAndPeerClose) {
  auto server = serverThread_.Invoke<std::unique_ptr<TcpEchoServer>>(
      [&] { return std::make_unique<TcpEchoServer>(&serverThread_); });
  const SocketAddress serverAddr = serverThread_.Invoke<SocketAddress>([&] { return server->listener->GetLocalAddress(); });
  auto client = clientThread_.Invoke<std::unique_ptr<TcpClient>>(
      [&] { return std::make_unique<TcpClient>(&clientThread_); });
  // Non-blocking: 0 means connected or under way ("in progress", the usual
  // answer even on loopback); the event tells which.
  const SocketState afterConnect = clientThread_.Invoke<SocketState>([&] {
    EXPECT_EQ(client->socket->Connect(serverAddr), 0);
    return client->socket->GetState();
  });
  // Either state is valid right after a non-blocking connect, and the test waits for the connect
  // event in both cases.
  EXPECT_TRUE(afterConnect == SocketState::kConnecting || afterConnect == SocketState::kConnected);
  ASSERT_TRUE(client->connected.Wait(kWaitMs));
  EXPECT_EQ(client->localAtConnect.ipaddr().ToString(), "127.0.0.1");
  EXPECT_EQ(clientThread_.Invoke<SocketAddress>([&] { return client->socket->GetRemoteAddress(); }), serverAddr);

  client->expected = 11;
  // All 11 bytes are expected to be taken at once, so Send returns the full length.
  EXPECT_EQ(clientThread_.Invoke<int>([&] { return client->socket->Send("hello world", 11); }), 11);
  ASSERT_TRUE(client->gotData.Wait(kWaitMs));
  {
    std::lock_guard<std::mutex> lock(client->mu);
    EXPECT_EQ(client->data, "hello world");
  }
  clientThread_.Invoke<void>([&] { client->socket->Send("bye", 3); });
  ASSERT_TRUE(client->closed.Wait(kWaitMs));
  EXPECT_EQ(client->closeError, 0);  // orderly close by the peer
  EXPECT_EQ(clientThread_.Invoke<SocketState>([&] { return client->socket->GetState(); }), SocketState::kClosed);
  EXPECT_FALSE(client->wrongThread);
  EXPECT_FALSE(server->wrongThread);
  clientThread_.Invoke<void>([&] { client.reset(); });
  serverThread_.Invoke<void>([&] { server.reset(); });
}

TEST_F(SocketTest, TcpConnectToAClosedPortIsRefused) {
  // A port that was just free: bind, read it, close.
  const SocketAddress closedPort = serverThread_.Invoke<SocketAddress>([&] {
    // The socket is destroyed when the lambda returns, leaving nothing bound or listening on the
    // port.
    auto s = AsyncTcpSocket::Create(&serverThread_);
    s->Bind(kLoopbackAny);
    return s->GetLocalAddress();
  });
  auto client = clientThread_.Invoke<std::unique_ptr<TcpClient>>(
      [&] { return std::make_unique<TcpClient>(&clientThread_); });
  const int rc = clientThread_.Invoke<int>([&] { return client->socket->Connect(closedPort); });
  if (rc == 0) {  // in progress: the refusal comes as a close event
    ASSERT_TRUE(client->closed.Wait(kWaitMs));
    EXPECT_EQ(client->closeError, ECONNREFUSED);
  } else {
    // An immediate refusal is reported through Connect's -1 and GetError instead, with no close
    // event.
    EXPECT_EQ(clientThread_.Invoke<int>([&] { return client->socket->GetError(); }), ECONNREFUSED);
  }
  // Wait(0) only polls. No connect event may have been raised on either path.
  EXPECT_FALSE(client->connected.Wait(0));
  clientThread_.Invoke<void>([&] {
    auto s = AsyncTcpSocket::Create(&clientThread_);
    // Connect, like SendTo, refuses an address without an IP with EDESTADDRREQ.
    EXPECT_EQ(s->Connect(SocketAddress("unresolved.name", 80)), -1);
    EXPECT_EQ(s->GetError(), EDESTADDRREQ);
    EXPECT_EQ(s->Send("x", 1), -1);
    EXPECT_EQ(s->GetError(), ENOTCONN);
    // Destroyed inside the task, on the client thread that owns it.
    client.reset();
  });
}

// Sends a large buffer through a small send buffer: Send reports
// would-block, SignalWriteEvent resumes it, and every byte arrives in order.
class BulkSender : public SignalReceiver {
 public:
  BulkSender(Thread* t, std::string payload) : data(std::move(payload)) {
    socket = AsyncTcpSocket::Create(t);
    // A 4096-byte send buffer makes the 1 MiB payload hit would-block early.
    socket->SetOption(SocketOption::kSndBuf, 4096);
    // The same Pump starts sending on the connect event and resumes on each write event.
    socket->SignalConnectEvent.Connect(this, &BulkSender::Pump);
    socket->SignalWriteEvent.Connect(this, &BulkSender::Pump);
  }
  void Pump(AsyncTcpSocket* s) {
    while (offset < data.size()) {
      // Send may take only part of the rest; offset advances by what was taken.
      const int n = s->Send(data.data() + offset, data.size() - offset);
      if (n < 0) {
        // Only would-block is counted, but any other error also stops the pump.
        if (IsBlockingError(s->GetError())) ++wouldBlock;
        return;  // resumes on SignalWriteEvent
      }
      offset += n;
    }
  }
  std::unique_ptr<AsyncTcpSocket> socket;
  std::string data;
  size_t offset = 0;
  std::atomic<int> wouldBlock{0};
};

TEST_F(SocketTest, TcpSendResumesAfterWouldBlock) {
  std::string payload(1 << 20, '\0');
  // A byte pattern that shifts along the buffer, so a lost, repeated or reordered chunk fails the
  // comparison. For example, byte 1 is 131 and byte 2 is 262 mod 251 = 11.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 % 251);
  // The receiving side collects without echoing.
  struct Sink : SignalReceiver {
    std::unique_ptr<AsyncTcpSocket> listener, conn;
    std::string got;
    size_t want = 0;
    Event done;
    void OnAccept(AsyncTcpSocket* l) {
      // Only one connection is expected, and its peer address is not needed.
      conn = l->Accept(nullptr);
      if (conn) conn->SignalReadEvent.Connect(this, &Sink::OnRead);
    }
    void OnRead(AsyncTcpSocket* s) {
      char buf[16384];
      int n;
      while ((n = s->Recv(buf, sizeof(buf))) > 0) got.append(buf, n);
      if (got.size() >= want) done.Set();
    }
  };
  auto sink = serverThread_.Invoke<std::unique_ptr<Sink>>([&] {
    auto k = std::make_unique<Sink>();
    k->want = payload.size();
    k->listener = AsyncTcpSocket::Create(&serverThread_);
    k->listener->Bind(kLoopbackAny);
    k->listener->Listen(1);
    k->listener->SignalReadEvent.Connect(k.get(), &Sink::OnAccept);
    return k;
  });
  const SocketAddress to = serverThread_.Invoke<SocketAddress>([&] { return sink->listener->GetLocalAddress(); });
  auto sender = clientThread_.Invoke<std::unique_ptr<BulkSender>>([&] {
    auto b = std::make_unique<BulkSender>(&clientThread_, payload);
    // 0 here means connected or in progress, as for the echo client.
    EXPECT_EQ(b->socket->Connect(to), 0);
    return b;
  });
  ASSERT_TRUE(sink->done.Wait(kWaitMs));
  // Shows that the back-pressure path ran, not only the first Send.
  EXPECT_GT(sender->wouldBlock, 0);
  serverThread_.Invoke<void>([&] {
    // Compared on the server thread, where `got` is written.
    EXPECT_TRUE(sink->got == payload);
    sink.reset();
  });
  clientThread_.Invoke<void>([&] { sender.reset(); });
}

TEST(WrappedSocketTest, SocketsOfAWrappedThreadDeliverWhenItPumps) {
  Thread ui("ui");
  // Makes the test's own thread the owner, so its sockets' events run only inside ProcessMessages.
  ASSERT_TRUE(ui.WrapCurrent([] {}));
  {
    UdpReader reader(&ui, 2048);
    auto sender = AsyncUdpSocket::Create(&ui);
    ASSERT_EQ(sender->SendTo("ping", 4, reader.socket->GetLocalAddress()), 4);
    // Pumps until the datagram is read. The loop is bounded, so a missing datagram fails the
    // assertion instead of hanging.
    for (int i = 0; i < 100000 && !reader.done.Wait(0); ++i) ui.ProcessMessages();
    std::lock_guard<std::mutex> lock(reader.mu);
    ASSERT_EQ(reader.received, (std::vector<std::string>{"ping"}));
    EXPECT_FALSE(reader.wrongThread);
  }
  // Both sockets were destroyed when the block ended, before the thread is unwrapped.
  ui.UnwrapCurrent();
}

}  // namespace
}  // namespace tavrin::rtc
