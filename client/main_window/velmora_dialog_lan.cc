// The main window's LAN messages: unpacked on the LAN thread one datagram at
// a time, decided on the user-interface thread where the device list and the
// history window live.
#include <utility>
#include <vector>

#include "client/main_window/local_msg_decision.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/messages.h"

namespace tavrin {

void VelmoraDialog::HandleLocalDatagram(const std::string& ip, const std::string& data) {
  std::vector<LocalMsg> msgs = UnpackLocalDatagram(data);
  if (msgs.empty()) return;
  RunOnUi([this, ip, msgs = std::move(msgs)] {
    for (const LocalMsg& msg : msgs) HandleLocalMsg(ip, msg);
  });
}

void VelmoraDialog::HandleLocalMsg(const std::string& ip, const LocalMsg& msg) {
  const bool known = devices_.Find(msg.cid) != nullptr;
  const bool historyWindow = history_ && history_->HasWindow();
  const auto post = DecideLocalMsg(msg, ip, known, historyWindow);
  if (!post) return;
  ui::PostMessage(history_->GetHWND(), post->msg, reinterpret_cast<ui::WPARAM>(new std::string(post->text)),
                  post->lParam, ui::DeleteWParam<std::string>);
}

}  // namespace tavrin
