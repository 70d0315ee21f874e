/*
 * Runs one NAT detection at a time on the worker thread. CheckNatType trims the lists and posts a
 * start. StartSocket builds a relay-check socket, and OnLocalAddr records each mapped address and
 * the order in which relays first answered. OnRelayCheckFinished turns these into a NAT type and a
 * ranked mask. Once running_ is cleared, every later callback and queued start does nothing.
 */
#include "sdk/p2p/nat_detector.h"

#include <algorithm>

#include "base/logging.h"
#include "base/thread.h"

namespace tavrin {

NatDetector::NatDetector(rtc::Thread* thread, std::vector<rtc::IPAddress> relays, std::vector<uint16_t> ports,
                         rtc::NatRelayTables* tables)
    : thread_(thread), tables_(tables) {
  SetRelayList(std::move(relays), std::move(ports));
}

// Drops any queued start so none reaches a destroyed handler, and disconnects every signal before
// the socket goes.
NatDetector::~NatDetector() {
  thread_->Clear(this);
  DisconnectAll();
  socket_.reset();
}

void NatDetector::SetRelayList(std::vector<rtc::IPAddress> relays, std::vector<uint16_t> ports) {
  relays_ = std::move(relays);
  ports_ = std::move(ports);
}

void NatDetector::CheckNatType() {
  if (relays_.empty()) {
    TAVRIN_LOG(LS_ERROR) << "NatDetector::CheckNatType" << ": " << "relayList is null";
    SignalFailure(this);
    return;
  }
  // Trimming keeps every index i × ports + j inside mapped_: with 64 relays and 16 ports, the
  // largest index is 63 × 16 + 15 = 1023.
  if (relays_.size() > kMaxRelays) {
    TAVRIN_LOG(LS_WARNING) << "NatDetector::CheckNatType" << ": " << "only " << kMaxRelays << " is handled";
    relays_.resize(kMaxRelays);
  }
  if (ports_.size() > kMaxPorts) {
    TAVRIN_LOG(LS_WARNING) << "NatDetector::CheckNatType" << ": " << "only " << kMaxPorts << " ports are handled";
    ports_.resize(kMaxPorts);
  }
  responded_.clear();
  for (rtc::SocketAddress& a : mapped_) a = rtc::SocketAddress();
  running_ = true;
  // Clearing before posting leaves at most one start queued, even if this is called twice before
  // it runs.
  thread_->Clear(this, MSG_START_SOCKET);
  thread_->Post(this, MSG_START_SOCKET);
}

void NatDetector::Stop() {
  thread_->Clear(this, MSG_START_SOCKET);
  CloseSocket();
  running_ = false;
}

void NatDetector::CloseSocket() {
  if (!socket_) return;
  socket_->Close();
  // Destroyed here only when not inside its own signal: the end handler
  // closes and leaves the object for the next start or the destructor.
}

void NatDetector::OnMessage(rtc::Message* msg) {
  if (msg->message_id != MSG_START_SOCKET) {
    TAVRIN_LOG(LS_ERROR) << "NatDetector::OnMessage" << ": " << "unhandled msgid:" << msg->message_id;
    return;
  }
  StartSocket();
}

void NatDetector::StartSocket() {
  if (!running_) return;
  // The previous socket is never inside a signal here (a queued message).
  socket_.reset();
  // The socket's relay check walks the shared tables: they hold this
  // detection's lists, so every index it writes is one of ours.
  tables_->relayIPList = relays_;
  socket_ = rtc::AsyncUdpNatSocket::Create(thread_, true, true, tables_);
  if (!socket_) {
    TAVRIN_LOG(LS_ERROR) << "NatDetector::StartSocket" << ": " << "socket not created";
    running_ = false;
    SignalFailure(this);
    return;
  }
  socket_->SignalLocalAddrReady.Connect(this, &NatDetector::OnLocalAddr);
  socket_->SignalRelayCheckFinished.Connect(this, &NatDetector::OnRelayCheckFinished);
  socket_->SetRelayList(ports_);
}

void NatDetector::OnLocalAddr(rtc::AsyncUdpNatSocket*, const rtc::SocketAddress& from,
                              const rtc::SocketAddress& mapped, int) {
  if (!running_) return;
  TAVRIN_LOG(LS_INFO) << "localAddr:" << mapped.ToString() << ", from:" << from.ToString();
  // An answer is stored under each (relay, port) pair matching its source; with 3 ports, relay
  // index 1 on the third port lands at 1 × 3 + 2 = 5.
  const size_t p = ports_.size();
  for (size_t i = 0; i < relays_.size(); ++i) {
    if (relays_[i].IsNil() || relays_[i] != from.ipaddr()) continue;
    for (size_t j = 0; j < p; ++j) {
      if (ports_[j] == from.port()) mapped_[i * p + j] = mapped;
    }
  }
  // Only listed relays enter responded_, each once, in the order of their first answer, which
  // drives the final ranking.
  const bool known = std::find(relays_.begin(), relays_.end(), from.ipaddr()) != relays_.end();
  if (known && std::find(responded_.begin(), responded_.end(), from.ipaddr()) == responded_.end()) {
    responded_.push_back(from.ipaddr());
  }
}

void NatDetector::OnRelayCheckFinished(rtc::AsyncUdpNatSocket*, const std::vector<int32_t>* socketMask) {
  if (!running_) return;
  // Only closed, not destroyed, since this runs inside the socket's own signal.
  CloseSocket();
  running_ = false;
  const size_t p = ports_.size();
  const size_t pairs = relays_.size() * p;
  // Pairs the socket's mask doesn't cover start at 0; if it passes null, all of them do.
  std::vector<int> mask(pairs, 0);
  if (socketMask) {
    for (size_t i = 0; i < pairs && i < socketMask->size(); ++i) mask[i] = (*socketMask)[i];
  }
  // A: the first answer; B: the same port on a later relay.
  const rtc::SocketAddress* a = nullptr;
  const rtc::SocketAddress* b = nullptr;
  size_t ai = 0;
  for (; ai < pairs; ++ai) {
    if (!mapped_[ai].IsNil()) {
      a = &mapped_[ai];
      break;
    }
  }
  if (a && p > 0) {
    // Stepping by p keeps a's port column and moves down the relay rows, so b is the same port
    // seen through a later relay.
    for (size_t k = ai + p; k < pairs; k += p) {
      if (!mapped_[k].IsNil()) {
        b = &mapped_[k];
        break;
      }
    }
  }
  // A pair whose relay never answered or is nil becomes 0, and any other nonzero entry becomes r
  // minus its relay's answer position. With responded_ = [R2, R0], R2's pairs get 2 and R0's get
  // 1.
  const int r = static_cast<int>(responded_.size());
  for (size_t i = 0; i < relays_.size(); ++i) {
    const auto it = std::find(responded_.begin(), responded_.end(), relays_[i]);
    for (size_t j = 0; j < p; ++j) {
      int& v = mask[i * p + j];
      if (it == responded_.end() || relays_[i].IsNil()) {
        v = 0;
      } else if (v != 0) {
        v = r - static_cast<int>(it - responded_.begin());
      }
    }
  }
  if (std::all_of(mask.begin(), mask.end(), [](int v) { return v == 0; })) {
    TAVRIN_LOG(LS_INFO) << "nat mask all zero";
    SignalFailure(this);
    return;
  }
  // Stays 1 when no later relay answered on a's port; otherwise it is 1 for equal mapped addresses
  // and 0 for different ones.
  int natType = 1;
  if (!a || !b) {
    TAVRIN_LOG(LS_INFO) << "NatDetector::OnRelayCheckFinished" << ": " << "failed to find valid stun addr";
  } else {
    natType = *a == *b ? 1 : 0;
  }
  // Handing out copies means a handler that starts a new detection or replaces the lists can't
  // change the vectors it was given.
  const std::vector<rtc::IPAddress> responded = responded_;
  const std::vector<uint16_t> ports = ports_;
  SignalResult(this, natType, responded, ports, mask);
}

}  // namespace tavrin
