// The main window's side of the live view (LiveViewPart): the window's
// timers, posted messages, boxes and SDK as the part sees them.
#include <utility>

#include "client/common/picture_not_saved.h"
#include "client/common/window_messages.h"
#include "client/main_window/history_part.h"
#include "client/main_window/main_window_text_ids.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/button.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"

namespace tavrin {

using namespace main_window_text;

namespace {

// How long a timed box stays up: 5000 ms, that is 5 s.
constexpr unsigned kTimedBoxMs = 5000;

}  // namespace

// Forwards each LiveViewPart request to the dialog, reaching its private members as a nested
// class.
class VelmoraDialog::LiveHost : public LiveViewPart::Host {
 public:
  explicit LiveHost(VelmoraDialog& main) : main_(main) {}

  QztApi* Sdk() override { return main_.sdk_.get(); }
  ui::WindowHandle Handle() const override { return main_.GetHWND(); }
  void SetTimer(ui::UINT_PTR id, unsigned ms) override { main_.SetTimer(id, ms); }
  void KillTimer(ui::UINT_PTR id) override { main_.KillTimer(id); }
  bool HasTimer(ui::UINT_PTR id) const override { return main_.HasTimer(id); }
  // Posted through the dialog, while PostNoMedia posts to its handle with both parameters 0.
  void PostDisconnect() override { main_.PostMessage(WM_DISCONNECT_CAMERA); }
  void PostNoMedia() override { ui::PostMessage(main_.GetHWND(), WM_NO_MEDIA, 0, 0); }
  void RunOnUi(std::function<void()> work) override { main_.RunOnUi(std::move(work)); }
  bool ServerConnected() const override { return main_.serverConnected(); }
  // Sends the tree view the same itemdbclick notification a user's double click on that row sends,
  // so the row opens along the usual path.
  void OpenRow(int index) override { main_.SendNotify(main_.tree_.view(), "itemdbclick", ui::WPARAM(index)); }
  void ShowHistoryButton(bool visible) override {
    if (main_.btnHistory_) main_.btnHistory_->SetVisible(visible);
  }
  void Tell(int textId, ui::WindowHandle owner) override {
    ui::MessageBox(owner, ui::LoadString(textId), ui::LoadString(kIdPrompt), ui::MB_OK, main_.langId_);
  }
  void RollPlayBox(int textId) override { main_.RollPlayBox(textId); }
  // The language is applied before the texts are loaded; the box has no owner window and closes
  // after kTimedBoxMs.
  void TellTimed(int textId) override {
    main_.ApplyLanguage();
    ui::MessageBoxTimeout(0, ui::LoadString(textId), ui::LoadString(kIdPrompt), ui::MB_OK, main_.langId_,
                          kTimedBoxMs);
  }
  void Notice(int textId) override { main_.Notice(textId); }
  void PictureNotSaved(const std::string& folder, int error) override {
    ReportPictureNotSaved(main_.GetHWND(), folder, main_.langId_, error);
  }

 private:
  VelmoraDialog& main_;
};

// liveHost_ is made first because the part is given a reference to it; history_ is dereferenced
// here, so MakeHistory must already have run.
void VelmoraDialog::MakeLiveView() {
  liveHost_ = std::make_unique<LiveHost>(*this);
  live_ = std::make_unique<LiveViewPart>(
      *liveHost_, LiveViewPart::Shared{settings_, devices_, tree_, *history_, callIds_, options_.workingDirectory});
}

int VelmoraDialog::CallIdOf(const std::string& cid) const { return callIds_.Of(cid); }

// The live part hears of a restore before the base class handles the command.
void VelmoraDialog::OnSysCommand(ui::WPARAM command, bool& handled) {
  if (command == ui::SC_RESTORE) live_->OnRestore();
  ui::Window::OnSysCommand(command, handled);
}

}  // namespace tavrin
