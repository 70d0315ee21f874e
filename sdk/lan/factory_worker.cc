// The LAN worker: thread, sockets, presence broadcast, device table, the
// send path and the factory-mode TCP path.
#include "sdk/lan/factory_worker.h"

#include <msgpack/object.hpp>

#include <utility>

#include "base/clock.h"
#include "base/log_sampler.h"
#include "base/logging.h"
#include "sdk/lan/lan_object_text.h"
#include "sdk/lan/lan_send_table.h"
#include "sdk/msg/msg_packer.h"
#include "sdk/msg/msg_stream_unpacker.h"

namespace tavrin {
namespace {

// Prefix of most log lines from this file; the tests search the log for it, so a change breaks
// their matches.
constexpr char kTag[] = "FactoryWorker|";
// Copy i of a cycle leaves i * 200 ms after the first, so the three copies go out at 0, 200 and
// 400 ms of each cycle.
constexpr int64_t kBroadcastCopyGapMs = 200;
constexpr int kBroadcastCopies = 3;
// Datagrams taken per readable event before other work gets a turn.
constexpr int kMaxDatagramsPerEvent = 64;
// OnTCPRead takes at most this many bytes per call; an object longer than that is completed by the
// unpacker across later calls.
constexpr size_t kTcpReadChunk = 4096;
// Refusals of a cid held by another address are logged at most once per this many ms, timed by
// refusalLoggedMs_.
constexpr int64_t kRefusalLogGapMs = 1000;

// The factory port listens on every address, so any host can connect, send
// and close as often as it likes: the TCP path's lines are sampled.
LogSampler acceptLog, replaceLog, connectedLog, recvFailedLog, badTypeLog, unreadableLog, closedLog, disconnectLog;

}  // namespace

// Factory mode moves the worker's own UDP port to LOCAL_UDP_PORT_FACTORY and sends device-table
// datagrams to LOCAL_UDP_PORT; every other mode keeps the struct's defaults.
FactoryWorkerSettings FactoryWorkerSettings::ForMode(int mode) {
  FactoryWorkerSettings s;
  if (mode == kFactoryMode) {
    s.udpPort = LOCAL_UDP_PORT_FACTORY;
    s.tablePort = LOCAL_UDP_PORT;
  }
  return s;
}

FactoryWorker::FactoryWorker(int mode) : FactoryWorker(mode, FactoryWorkerSettings::ForMode(mode)) {}

// devices_ reads settings_.maxDevices here, which works only because settings_ is declared, and so
// initialized, before devices_.
FactoryWorker::FactoryWorker(int mode, FactoryWorkerSettings settings)
    : mode_(mode),
      settings_(std::move(settings)),
      thread_(std::make_unique<rtc::Thread>("FactoryWorker")),
      devices_(settings_.maxDevices, LOCAL_ONLINE_WINDOW_MS) {
  // The f_ping datagram has no cid and no body and never changes, so it is encoded once and resent
  // by every broadcast copy.
  LanWriter w;
  w.Header(kLocalFPing, {}, {});
  fPing_ = w.Take();
}

FactoryWorker::~FactoryWorker() {
  // The sockets are closed on the worker while it still runs, so no receive event can be using
  // them; after Stop, the second call covers a thread that never started.
  if (thread_->IsRunning()) thread_->Invoke([this] { CloseSockets_w(); });
  thread_->Stop();
  CloseSockets_w();
}

// Atomic, so the observer can be swapped from any thread while receive events read it.
void FactoryWorker::SetObserver(FactoryWorkerObserver* observer) { observer_.store(observer); }

bool FactoryWorker::Initialize() {
  TAVRIN_LOG(LS_INFO) << "FactoryWorker::Initialize: ==>";
  {
    rtc::ScopedLock lock(&lock_);
    if (!thread_->Start()) {
      TAVRIN_LOG(LS_ERROR) << "FactoryWorker::Initialize: failed to start worker";
      return false;
    }
  }
  // Posted after the lock is let go: the start-up's first discovery cycle
  // skips itself when it finds the lock held.
  thread_->Post(this, kStartUp);
  return true;
}

void FactoryWorker::Release() {
  TAVRIN_LOG(LS_INFO) << "FactoryWorker::Release: ==>";
  if (thread_->IsRunning()) {
    // Invoke returns only after the worker has dropped its sockets, so nothing queued afterwards
    // reaches the network: Send_w and the broadcast copies find udp_ null.
    thread_->Invoke([this] { CloseSockets_w(); });
  } else {
    CloseSockets_w();
  }
}

// The sockets leave the lock's care under the lock and are destroyed after
// it: a socket's signals take their own mutex, which receive events hold
// while they take the lock.
void FactoryWorker::CloseSockets_w() {
  std::unique_ptr<rtc::AsyncUdpSocket> udp;
  std::unique_ptr<rtc::AsyncTcpSocket> listener;
  {
    rtc::ScopedLock lock(&lock_);
    DropTcpPeer_w();
    udp = std::move(udp_);
    listener = std::move(tcpListener_);
  }
  // Called from inside a socket event (an observer that releases), the
  // sockets are closed now and destroyed after the event.
  if (thread_->IsCurrent()) {
    // Off the worker thread (after Stop), the sockets are destroyed when udp and listener leave
    // scope at the end of this function.
    if (udp) udp->Close();
    if (listener) listener->Close();
    thread_->Dispose(std::move(udp));
    thread_->Dispose(std::move(listener));
  }
}

void FactoryWorker::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case kStartUp:
      Initialize_w();
      break;
    case kBroadcast:
      Broadcast();
      break;
    case kBroadcastCopy:
      SendBroadcastCopy();
      break;
    // Unknown message ids are ignored.
    default:
      break;
  }
}

// Sockets are set up before they are published under the lock, so no
// signal is connected while the lock is held (see CloseSockets_w).
void FactoryWorker::Initialize_w() {
  std::unique_ptr<rtc::AsyncUdpSocket> udp = rtc::AsyncUdpSocket::Create(thread_.get(), AF_INET);
  if (!udp) {
    TAVRIN_LOG(LS_ERROR) << "FactoryWorker::Initialize_w: failed to create udp socket";
    return;
  }
  // A failed broadcast option is only logged; start-up goes on and the copies to the broadcast
  // address may then fail to send.
  if (udp->SetOption(rtc::SocketOption::kBroadcast, 1) != 0) {
    TAVRIN_LOG(LS_INFO) << kTag << "failed to enable broadcast";
  }
  // On a failed bind nothing is published and Broadcast is never reached, so LocalUdpAddress stays
  // nil and no cycle ever starts.
  if (udp->Bind(rtc::SocketAddress(settings_.bindAddress, settings_.udpPort)) != 0) {
    TAVRIN_LOG(LS_ERROR) << "FactoryWorker::Initialize_w: failed to udp bind to port:" << settings_.udpPort;
    return;
  }
  udp->SignalReadEvent.Connect(this, &FactoryWorker::OnUDPMessage);
  {
    rtc::ScopedLock lock(&lock_);
    // Taken from the socket, not from settings, so a udpPort of 0 reports the port the system
    // chose.
    udpAddress_ = udp->GetLocalAddress();
    udp_ = std::move(udp);
  }
  if (mode_ == kFactoryMode) {
    std::unique_ptr<rtc::AsyncTcpSocket> listener = rtc::AsyncTcpSocket::Create(thread_.get(), AF_INET);
    if (listener && listener->SetOption(rtc::SocketOption::kReuseAddr, 1) != 0) {
      TAVRIN_LOG(LS_ERROR) << "FactoryWorker::Initialize_w: failed to set OPT_REUSEADDR";
    }
    if (!listener || listener->Bind(rtc::SocketAddress(settings_.bindAddress, settings_.tcpPort)) != 0 ||
        listener->Listen(1) != 0) {
      TAVRIN_LOG(LS_ERROR) << "FactoryWorker::Initialize_w: failed to tcp bind to port:" << settings_.tcpPort;
      return;
    }
    listener->SignalReadEvent.Connect(this, &FactoryWorker::OnTCPMessage);
    rtc::ScopedLock lock(&lock_);
    tcpAddress_ = listener->GetLocalAddress();
    tcpListener_ = std::move(listener);
  }
  // Sends the first cycle now; every later cycle is scheduled by the one before it.
  Broadcast();
}

rtc::SocketAddress FactoryWorker::LocalUdpAddress() {
  rtc::ScopedLock lock(&lock_);
  return udpAddress_;
}

rtc::SocketAddress FactoryWorker::LocalTcpAddress() {
  rtc::ScopedLock lock(&lock_);
  return tcpAddress_;
}

size_t FactoryWorker::LanDeviceCount() {
  rtc::ScopedLock lock(&lock_);
  return devices_.size();
}

// One cycle: the first copy now, two more as delayed messages, and the next
// cycle in 2 s. A cycle that finds the lock busy is skipped.
void FactoryWorker::Broadcast() {
  // Scheduled before TryLock, so a skipped cycle keeps the rhythm: copies at 0, 200, 400 ms, the
  // next cycle at 2000 ms.
  thread_->PostDelayed(LOCAL_BROADCAST_INTERVAL_MS, this, kBroadcast);
  if (!lock_.TryLock()) return;
  if (udp_) {
    SendBroadcastCopy();
    for (int i = 1; i < kBroadcastCopies; ++i) thread_->PostDelayed(i * kBroadcastCopyGapMs, this, kBroadcastCopy);
  }
  lock_.Unlock();
}

void FactoryWorker::SendBroadcastCopy() {
  // Rechecks udp_, since Release may have run between the posting and this copy.
  rtc::ScopedLock lock(&lock_);
  if (!udp_) return;
  udp_->SendTo(fPing_.data(), fPing_.size(), rtc::SocketAddress(settings_.broadcastAddress, settings_.devicePort));
}

void FactoryWorker::OnUDPMessage(rtc::AsyncUdpSocket* socket) {
  uint8_t buffer[kLocalReceiveBufferBytes];
  // The lock is taken per datagram, so callers on other threads can get in between datagrams, and
  // the 64-datagram cap returns the thread to its queue.
  for (int i = 0; i < kMaxDatagramsPerEvent; ++i) {
    rtc::ScopedLock lock(&lock_);
    // Catches a Release made by the observer during the previous datagram: udp_ is then null and
    // the loop stops, so a second queued datagram is never read.
    if (socket != udp_.get()) return;
    rtc::SocketAddress from;
    const int n = socket->RecvFrom(buffer, sizeof(buffer), &from);
    if (n < 0) {
      if (rtc::IsBlockingError(socket->GetError())) return;
      static LogSampler receiveErrorLog;  // an ICMP error per datagram a host provokes
      TAVRIN_LOG_SAMPLED(LS_ERROR, receiveErrorLog) << "local_addr[" << udpAddress_.ToString() << "] "
                                                    << "receive failed with error " << socket->GetError();
      // A failed receive, such as a datagram larger than the buffer, counts toward the 64 and the
      // loop moves on.
      continue;
    }
    // Decodes the datagram and calls back into DeliverLocalMsg, RefreshDevice or
    // IsFileRequestAddress on this object, all still under the lock.
    HandleLocalDatagram(buffer, static_cast<size_t>(n), from, *this);
  }
}

void FactoryWorker::DeliverLocalMsg(const rtc::SocketAddress& from, const std::string& packed) {
  // With no observer set, the message is dropped.
  if (FactoryWorkerObserver* observer = observer_.load()) observer->OnLocalMessage(from, packed);
}

void FactoryWorker::RefreshDevice(const std::string& cid, const std::string& ip) {
  // Any host can send these as fast as it likes, so refusals are logged
  // sparingly.
  static LogSampler newcomerLog;
  const int64_t now = rtc::TimeMillis();
  const LanRefresh result = devices_.Refresh(cid, ip, now);
  if (result == LanRefresh::kTaken) return;
  if (result != LanRefresh::kHeldByAnother) {
    TAVRIN_LOG_SAMPLED(LS_WARNING, newcomerLog)
        << kTag << "ignore f_ping_ack of new cid " << cid << " from " << ip << ": "
        << (result == LanRefresh::kTableFull ? "every device was heard" : "that address answers for its bound of cids")
        << " within " << LOCAL_ONLINE_WINDOW_MS << " ms";
    return;
  }
  // Example: refusals at 0, 500 and 1000 ms log at 0 and 1000; a refusalLoggedMs_ of -1 means none
  // has been logged yet.
  if (refusalLoggedMs_ >= 0 && now - refusalLoggedMs_ < kRefusalLogGapMs) return;
  refusalLoggedMs_ = now;
  TAVRIN_LOG(LS_WARNING) << kTag << "ignore f_ping_ack of cid " << cid << " from " << ip << ": heard from "
                         << devices_.Find(cid)->ip << " within " << LOCAL_ONLINE_WINDOW_MS << " ms";
}

bool FactoryWorker::IsFileRequestAddress(const std::string& cid, const std::string& ip) {
  // True only for the address that NoteFileRequest recorded when the file request was sent, so
  // file answers from other hosts are dropped.
  return devices_.IsFileRequestAddress(cid, ip);
}

bool FactoryWorker::IsLanOnline(const std::string& cid) {
  rtc::ScopedLock lock(&lock_);
  // Presence holds for 10 s after the last answer: with an answer at 0 ms, true at 9999 ms and
  // false at 10000 ms.
  return devices_.IsOnline(cid, rtc::TimeMillis(), LOCAL_ONLINE_WINDOW_MS);
}

std::string FactoryWorker::DeviceIp(const std::string& cid) {
  rtc::ScopedLock lock(&lock_);
  const auto entry = devices_.Find(cid);
  return entry ? entry->ip : std::string();
}

void FactoryWorker::SendFPlay(const std::string& cid, uint16_t port) { SendPlayRequest(cid, "send fplay to:", true, port); }

void FactoryWorker::SendFPlayStop(const std::string& cid) { SendPlayRequest(cid, "send fplay_stop to:", false, 0); }

// Builds the datagram under the lock on the caller's thread and posts it to devicePort at the
// device's last address; an unknown cid sends and logs nothing.
void FactoryWorker::SendPlayRequest(const std::string& cid, const char* what, bool play, uint16_t port) {
  rtc::ScopedLock lock(&lock_);
  const auto entry = devices_.Find(cid);
  if (!entry) return;
  TAVRIN_LOG(LS_INFO) << kTag << what << cid << ", ip:" << entry->ip;
  Outgoing out;
  out.to = rtc::SocketAddress(entry->ip, settings_.devicePort);
  out.bytes = play ? EncodeFPlayDatagram(cid, {}, port) : EncodeFPlayStopDatagram(cid, {});
  std::vector<Outgoing> sends;
  sends.push_back(std::move(out));
  PostSends(std::move(sends));
}

void FactoryWorker::SendFactoryMsg(const rtc::SocketAddress& to, const std::string& packed) {
  rtc::ScopedLock lock(&lock_);
  // Checked before any decoding: 65533 bytes or more send nothing at all.
  if (packed.size() > kSendUsableBytes) {
    TAVRIN_LOG(LS_ERROR) << kTag << "buffer exceed limit:" << kSendUsableBytes;
    return;
  }
  MsgStreamUnpacker unpacker(kUnpackerBytes);
  unpacker.Feed(packed.data(), packed.size());
  std::vector<Outgoing> sends;
  msgpack::object_handle handle;
  for (;;) {
    const MsgDecodeStatus status = unpacker.Next(handle);
    // The normal end of the buffer; a trailing partial object is dropped without a log.
    if (status == MsgDecodeStatus::kNeedMore) break;
    if (status != MsgDecodeStatus::kObject) {
      TAVRIN_LOG(LS_ERROR) << kTag << "invalid msgpack data at byte " << unpacker.errorOffset();
      // Every stop in this loop still sends the arrays decoded before it, because the sends are
      // posted after the loop.
      break;
    }
    TAVRIN_LOG(LS_INFO) << kTag << "SendFactoryMsg obj:" << LanObjectText(handle.get());
    LanOutgoing encoded;
    try {
      encoded = EncodeLocalMsg(handle.get());
    } catch (const msgpack::type_error&) {
      TAVRIN_LOG(LS_ERROR) << kTag << "invalid msgpack type";
      break;
    }
    Outgoing out;
    out.to = to;
    out.bytes = std::move(encoded.bytes);
    if (encoded.route == LanOutgoing::Route::kDeviceTable) {
      const auto entry = devices_.Find(encoded.cid);
      if (!entry) break;  // an unknown device ends the call
      // A device-table message ignores `to` and goes to the device's address at tablePort, and
      // that address is recorded so only it may answer.
      out.to = rtc::SocketAddress(entry->ip, settings_.tablePort);
      devices_.NoteFileRequest(encoded.cid, entry->ip);
    }
    // Raw messages go to the TCP peer when one is connected and otherwise to `to` over UDP.
    out.rawMsgpack = encoded.route == LanOutgoing::Route::kRawMsgpack;
    sends.push_back(std::move(out));
  }
  PostSends(std::move(sends));
}

void FactoryWorker::PostSends(std::vector<Outgoing> sends) {
  if (sends.empty()) return;
  // One task per call, so the arrays of a call go out in their order and calls are sent in posting
  // order; the task takes the lock so Release cannot close the sockets midway.
  thread_->PostTask([this, sends = std::move(sends)] {
    rtc::ScopedLock lock(&lock_);
    for (const Outgoing& out : sends) Send_w(out);
  });
}

void FactoryWorker::Send_w(const Outgoing& out) {
  if (out.rawMsgpack && tcpPeer_) {
    size_t done = 0;
    // A stream socket may take fewer bytes than offered, so sending repeats from where it stopped.
    while (done < out.bytes.size()) {
      const int n = tcpPeer_->Send(out.bytes.data() + done, out.bytes.size() - done);
      if (n <= 0) {
        TAVRIN_LOG(LS_ERROR) << kTag << "send factory tcp msg with error:" << tcpPeer_->GetError();
        return;
      }
      done += static_cast<size_t>(n);
    }
    return;
  }
  // A raw message with no TCP peer falls through to UDP like any other.
  if (!udp_) return;  // released: sends go nowhere, as on a closed socket
  if (udp_->SendTo(out.bytes.data(), out.bytes.size(), out.to) < 0) {
    TAVRIN_LOG(LS_ERROR) << kTag << "send factory udp msg with error:" << udp_->GetError();
  }
}

void FactoryWorker::OnTCPMessage(rtc::AsyncTcpSocket* listener) {
  TAVRIN_LOG_SAMPLED(LS_INFO, acceptLog) << "FactoryWorker::OnTCPMessage: ==>";
  rtc::SocketAddress remote;
  std::unique_ptr<rtc::AsyncTcpSocket> peer = listener->Accept(&remote);
  if (!peer) {
    if (!rtc::IsBlockingError(listener->GetError())) TAVRIN_LOG(LS_ERROR) << kTag << "failed to accept connection";
    return;
  }
  // Signals are connected before the lock is taken, keeping the rule that none is connected while
  // the lock is held.
  peer->SignalReadEvent.Connect(this, &FactoryWorker::OnTCPRead);
  peer->SignalCloseEvent.Connect(this, &FactoryWorker::OnTCPClosed);
  rtc::ScopedLock lock(&lock_);
  // The listener was released while this event ran: the new connection is closed, never adopted.
  if (listener != tcpListener_.get()) {
    peer->Close();
    thread_->Dispose(std::move(peer));
    return;
  }
  if (tcpPeer_) {
    TAVRIN_LOG_SAMPLED(LS_INFO, replaceLog) << "FactoryWorker::OnTCPMessage: close last peer:"
                                            << tcpPeerAddress_.ToString();
    DropTcpPeer_w();
  }
  tcpPeer_ = std::move(peer);
  tcpPeerAddress_ = remote;
  TAVRIN_LOG_SAMPLED(LS_INFO, connectedLog) << "FactoryWorker::OnTCPMessage: peer:" << remote.ToString()
                                             << " connected.";
  // A new unpacker per connection, so a partial object of the previous peer never joins the new
  // stream.
  tcpReceiveBuffer_ = std::make_unique<MsgStreamUnpacker>(kUnpackerBytes);
}

// Objects follow each other back to back; each is handed on as it
// completes. An unreadable stream cannot be resynchronised: it closes the
// connection.
void FactoryWorker::OnTCPRead(rtc::AsyncTcpSocket* peer) {
  rtc::ScopedLock lock(&lock_);
  // Late events from a replaced or dropped peer are ignored.
  if (peer != tcpPeer_.get()) return;
  char buffer[kTcpReadChunk];
  const int n = peer->Recv(buffer, sizeof(buffer));
  if (n < 0 && rtc::IsBlockingError(peer->GetError())) return;
  // Zero is an orderly close by the peer and is handled like a failure.
  if (n <= 0) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, recvFailedLog) << "FactoryWorker::OnTCPMessage: recv msg failed with error:"
                                                << peer->GetError();
    DropTcpPeer_w();
    return;
  }
  tcpReceiveBuffer_->Feed(buffer, static_cast<size_t>(n));
  msgpack::object_handle handle;
  MsgDecodeStatus status;
  while ((status = tcpReceiveBuffer_->Next(handle)) == MsgDecodeStatus::kObject) {
    std::string packed;
    try {
      packed = PackMsgObject(handle.get());
    } catch (const msgpack::type_error&) {
      TAVRIN_LOG_SAMPLED(LS_ERROR, badTypeLog) << kTag << "invalid msgpack type";
      // Only that object is skipped; decoding goes on with the next.
      continue;
    }
    DeliverLocalMsg(tcpPeerAddress_, packed);
    // After a replacement the unpacker has been reset, so the loop must stop before touching it.
    if (peer != tcpPeer_.get()) return;  // the observer's call replaced the peer
  }
  if (status != MsgDecodeStatus::kNeedMore) {
    TAVRIN_LOG_SAMPLED(LS_ERROR, unreadableLog)
        << "FactoryWorker::OnTCPMessage: unreadable msgpack stream at byte " << tcpReceiveBuffer_->errorOffset()
        << ", closing peer:" << tcpPeerAddress_.ToString();
    DropTcpPeer_w();
  }
}

void FactoryWorker::OnTCPClosed(rtc::AsyncTcpSocket* peer, int error) {
  TAVRIN_LOG_SAMPLED(LS_INFO, closedLog) << "FactoryWorker::OnTCPClosed: ==>";
  rtc::ScopedLock lock(&lock_);
  // The replaced peer's address has already been cleared, so it is asked from the socket.
  const rtc::SocketAddress remote = peer == tcpPeer_.get() ? tcpPeerAddress_ : peer->GetRemoteAddress();
  TAVRIN_LOG_SAMPLED(LS_INFO, disconnectLog) << "FactoryWorker::OnTCPClosed: peer:" << remote.ToString()
                                              << " disconnect on error:" << error;
  if (peer == tcpPeer_.get()) DropTcpPeer_w();
}

// The socket may be the one whose event is running: it is closed now and
// destroyed once that event has returned.
void FactoryWorker::DropTcpPeer_w() {
  if (tcpPeer_) {
    tcpPeer_->Close();
    thread_->Dispose(std::move(tcpPeer_));
  }
  // Dropping the unpacker discards any partial object; OnTCPMessage makes a new one for the next
  // peer.
  tcpReceiveBuffer_.reset();
  tcpPeerAddress_ = rtc::SocketAddress();
}

}  // namespace tavrin
