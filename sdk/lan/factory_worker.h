// FactoryWorker: the SDK's side of the LAN device protocol. It owns the
// "FactoryWorker" thread, one UDP socket with broadcast and, in factory
// mode, a TCP listener; it broadcasts f_ping every 2 s (three copies 200 ms
// apart), keeps the table of devices that answered, hands every received
// message to its observer as a message array, and turns message arrays
// into datagrams.
//
// Locking: one recursive lock guards the device table, the socket pointers,
// the TCP peer and its unpacker. The receive path holds it across the
// handler and the observer call. Sockets are used only on the worker
// thread: the caller-thread operations build their datagrams under the lock
// and post the sends to the worker, which sends them in call order. No
// socket signal is connected or destroyed while the lock is held (the
// signals' own mutex is held around every receive event, which then takes
// the lock). The broadcast's pauses are delayed messages, so the lock is
// never held across a wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/async_tcp_socket.h"
#include "base/async_udp_socket.h"
#include "base/message_handler.h"
#include "base/recursive_lock.h"
#include "base/signal_slot.h"
#include "base/socket_address.h"
#include "base/thread.h"
#include "sdk/include/lan_settings.h"
#include "sdk/lan/factory_worker_observer.h"
#include "sdk/lan/lan_device_table.h"
#include "sdk/lan/lan_receive_handlers.h"
#include "sdk/lan/lan_wire.h"

namespace tavrin {

class MsgStreamUnpacker;

inline constexpr int kFactoryMode = 1;

class FactoryWorker : public rtc::MessageHandler, public rtc::SignalReceiver, private LanReceiveSink {
 public:
  static constexpr size_t kUnpackerBytes = 65536;
  static constexpr size_t kSendUsableBytes = kUnpackerBytes - 4;

  explicit FactoryWorker(int mode);
  FactoryWorker(int mode, FactoryWorkerSettings settings);
  // Stops the thread after closing the sockets on it.
  ~FactoryWorker() override;

  void SetObserver(FactoryWorkerObserver* observer);
  // Starts the thread and posts start-up to it; false when the thread did
  // not start.
  bool Initialize();
  // Closes the sockets; the thread runs on until destruction.
  void Release();

  // Sends every message array in `packed` (see the send table).
  void SendFactoryMsg(const rtc::SocketAddress& to, const std::string& packed);
  // Heard from cid less than 10 s ago.
  bool IsLanOnline(const std::string& cid);
  // The address the device was last heard from; "" for an unknown cid.
  std::string DeviceIp(const std::string& cid);
  // Direct play to the device's table address; nothing for an unknown cid.
  void SendFPlay(const std::string& cid, uint16_t port);
  void SendFPlayStop(const std::string& cid);

  int mode() const { return mode_; }
  // The bound UDP address once start-up has bound it; nil before.
  rtc::SocketAddress LocalUdpAddress();
  // The bound TCP listener address (factory mode); nil before or without.
  rtc::SocketAddress LocalTcpAddress();
  // Devices in the table.
  size_t LanDeviceCount();

 private:
  enum MessageId : uint32_t { kStartUp = 0, kBroadcast = 1, kBroadcastCopy = 2 };

  struct Outgoing {
    bool rawMsgpack = false;  // to the TCP peer when one is connected
    rtc::SocketAddress to;
    std::string bytes;
  };

  void OnMessage(rtc::Message* msg) override;
  void Initialize_w();
  void Broadcast();
  void SendBroadcastCopy();
  void PostSends(std::vector<Outgoing> sends);
  void Send_w(const Outgoing& out);
  void SendPlayRequest(const std::string& cid, const char* what, bool play, uint16_t port);
  void CloseSockets_w();

  void OnUDPMessage(rtc::AsyncUdpSocket* socket);
  void OnTCPMessage(rtc::AsyncTcpSocket* listener);
  void OnTCPRead(rtc::AsyncTcpSocket* peer);
  void OnTCPClosed(rtc::AsyncTcpSocket* peer, int error);
  void DropTcpPeer_w();

  // LanReceiveSink, on the worker thread under the lock.
  void DeliverLocalMsg(const rtc::SocketAddress& from, const std::string& packed) override;
  void RefreshDevice(const std::string& cid, const std::string& ip) override;
  bool IsFileRequestAddress(const std::string& cid, const std::string& ip) override;

  const int mode_;
  const FactoryWorkerSettings settings_;
  std::unique_ptr<rtc::Thread> thread_;
  std::atomic<FactoryWorkerObserver*> observer_{nullptr};

  rtc::RecursiveLock lock_;  // guards everything below
  std::unique_ptr<rtc::AsyncUdpSocket> udp_;
  std::unique_ptr<rtc::AsyncTcpSocket> tcpListener_;
  std::unique_ptr<rtc::AsyncTcpSocket> tcpPeer_;
  rtc::SocketAddress tcpPeerAddress_;
  std::unique_ptr<MsgStreamUnpacker> tcpReceiveBuffer_;
  rtc::SocketAddress udpAddress_;
  rtc::SocketAddress tcpAddress_;
  LanDeviceTable devices_;
  int64_t refusalLoggedMs_ = -1;  // when a refused f_ping_ack was last logged
  std::string fPing_;  // the broadcast datagram
};

}  // namespace tavrin
