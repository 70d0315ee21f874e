// LanMessagePart: unpacking on the LAN thread, deciding on the UI thread.
#include "client/main_window/lan_message_part.h"

#include <utility>
#include <vector>

namespace tavrin {

void LanMessagePart::OnDatagram(const std::string& ip, const std::string& data) {
  std::vector<LocalMsg> msgs = UnpackLocalDatagram(data);
  if (msgs.empty()) return;
  port_.runOnUi([this, ip, msgs = std::move(msgs)] {
    for (const LocalMsg& msg : msgs) Handle(ip, msg);
  });
}

void LanMessagePart::Handle(const std::string& ip, const LocalMsg& msg) {
  const auto post = DecideLocalMsg(msg, ip, port_.isKnownDevice(msg.cid), port_.historyWindowOpen());
  if (post) port_.postToHistory(*post);
}

}  // namespace tavrin
