// LanMessagePart: the main window's LAN messages. A datagram is unpacked on
// the LAN thread, on its own; what it leads to is decided on the
// user-interface thread, where the device list and the history window live,
// and handed to the history window there. It keeps no state of its own.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "client/main_window/local_msg_decision.h"

namespace tavrin {

class LanMessagePart {
 public:
  // What the part needs of the window.
  struct Port {
    // Any thread: runs work on the UI thread later.
    std::function<void(std::function<void()>)> runOnUi;
    // UI thread: the cid is in the device list; the history window exists;
    // hands a message to the history window.
    std::function<bool(const std::string& cid)> isKnownDevice;
    std::function<bool()> historyWindowOpen;
    std::function<void(const HistoryPost&)> postToHistory;
  };

  explicit LanMessagePart(Port port) : port_(std::move(port)) {}

  // LAN thread: one datagram from ip.
  void OnDatagram(const std::string& ip, const std::string& data);

 private:
  // UI thread.
  void Handle(const std::string& ip, const LocalMsg& msg);

  const Port port_;
};

}  // namespace tavrin
