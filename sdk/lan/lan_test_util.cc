// LAN protocol test helpers.
#include "sdk/lan/lan_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sdk/msg/lan_records.h"
#include "sdk/msg/msg_packer.h"
#include "sdk/msg/msg_stream_unpacker.h"

namespace tavrin::testing {

// Packs an array header with the element count, then each element as a string or an int64 in
// order; {"ping", 3}, for example, becomes a two-element array.
std::string PackArray(std::initializer_list<El> elements) {
  MsgPacker packer;
  packer.PackArray(static_cast<uint32_t>(elements.size()));
  for (const El& e : elements) {
    if (const auto* s = std::get_if<std::string>(&e)) {
      packer.PackString(*s);
    } else {
      packer.PackInt(std::get<int64_t>(e));
    }
  }
  return packer.Take();
}

// Feeds the bytes to a fresh unpacker and takes its first object. The returned reference is valid
// only while handle, which owns the memory, lives.
const msgpack::object& Unpack(const std::string& bytes, msgpack::object_handle& handle) {
  MsgStreamUnpacker unpacker;
  unpacker.Feed(bytes.data(), bytes.size());
  unpacker.Next(handle);
  return handle.get();
}

// High byte first, as LanWriter does it: Be16(0x1004) yields the bytes 0x10, 0x04.
std::string Be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string Be32(uint32_t v) { return Be16(static_cast<uint16_t>(v >> 16)) + Be16(static_cast<uint16_t>(v)); }

// Cut to width, then zero-filled, as LanWriter::Text does: "ab" at width 4 becomes 'a', 'b', 0, 0.
std::string Fixed(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, '\0');
  return out;
}

// Built by hand rather than with LanWriter, so tests check the writer against the format.
// Head(0x1004, cid, mac) is 2+2+16+18 = 38 bytes; Head(0x0001, cid) is 20.
std::string Head(uint16_t id, const std::string& cid, const std::string& mac) {
  std::string out = "\x4D\x4A" + Be16(id) + Fixed(cid, 16);
  if (id & 0x1000) out += Fixed(mac, 18);
  return out;
}

}  // namespace tavrin::testing


namespace tavrin::testing {

TestUdpSocket::TestUdpSocket(const std::string& ip, uint16_t port, bool reuse) : ip_(ip) {
  // On any failure fd_ stays or becomes -1, which ok() reports.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const int on = 1;
  if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  socklen_t len = sizeof sa;
  // getsockname after bind reads back the port the system chose when port was 0.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(sa.sin_port);
}

TestUdpSocket::~TestUdpSocket() {
  if (fd_ >= 0) close(fd_);
}

void TestUdpSocket::SendTo(const std::string& bytes, const rtc::SocketAddress& to) {
  sockaddr_storage ss;
  const socklen_t len = to.ToSockAddrStorage(&ss);
  sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
}

bool TestUdpSocket::Receive(std::string* bytes, rtc::SocketAddress* from, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout (0) or a poll error both give false, with nothing read.
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  // 64 KiB holds any UDP datagram whole, so none is cut.
  char buf[65536];
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&ss), &len);
  if (n < 0) return false;
  bytes->assign(buf, static_cast<size_t>(n));
  if (from) from->FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len);
  return true;
}

}  // namespace tavrin::testing


namespace tavrin::testing {

void RecordingObserver::OnLocalMessage(const rtc::SocketAddress& from, const std::string& packed) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.emplace_back(from, packed);
  // notify_all wakes every waiter, since both WaitFor overloads may be blocked on different
  // conditions.
  changed_.notify_all();
}

std::vector<RecordingObserver::Message> RecordingObserver::WaitFor(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns a copy of whatever has arrived, even when time ran out with fewer than count, so
  // callers check the size.
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return messages_.size() >= count; });
  return messages_;
}

bool RecordingObserver::WaitFor(const std::string& name, Message* out, int timeoutMs, const std::string& fromIp) {
  std::unique_lock<std::mutex> lock(mutex_);
  // On each wake the predicate rescans and unpacks every message, so the first match in arrival
  // order wins. An empty fromIp accepts any sender, and on timeout out is left untouched.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const Message& m : messages_) {
      msgpack::object_handle h;
      if (UnpackLocalMsgName(Unpack(m.second, h)) == name &&
          (fromIp.empty() || m.first.ipaddr().ToString() == fromIp)) {
        *out = m;
        return true;
      }
    }
    return false;
  });
}

size_t RecordingObserver::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

}  // namespace tavrin::testing
