// Message box entry points and the service switch.
#include "ui/message_box.h"

#include "base/qzt_log.h"
#include "ui/message_dispatcher.h"
#include "ui/messages.h"
#include "ui/qt_message_box_service.h"

#include <atomic>

namespace tavrin::ui {
namespace {

// Atomic so that it can be set from any thread while Run reads it; null selects the built-in Qt
// service.
std::atomic<MessageBoxService*> gService{nullptr};

MessageBoxService& Service() {
  // Built on first use and used whenever no service has been set.
  static QtMessageBoxService qtService;
  MessageBoxService* service = gService.load();
  return service ? *service : qtService;
}

int Run(const MessageBoxRequest& request) {
  // A box that cannot be shown, because no window exists yet, answers IDCANCEL.
  int result = IDCANCEL;
  // The box is shown on the UI thread while the calling thread waits for its answer.
  auto show = [&] { result = Service().Show(request); };
  if (!RunOnUiThreadBlocking(show)) QZT_LOG(1) << "ui: message box asked for before any window exists";
  return result;
}

}  // namespace

// Passing nullptr returns to the Qt service.
void SetMessageBoxService(MessageBoxService* service) { gService = service; }

int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption, UINT flags,
               unsigned langId) {
  return Run({owner, text, caption, flags, langId, 0});
}

int AskWithdrawable(const void* topic, WindowHandle owner, const std::string& text, const std::string& caption,
                    UINT flags, unsigned langId) {
  MessageBoxRequest request{owner, text, caption, flags, langId, 0};
  request.topic = topic;
  return Run(request);
}

void WithdrawBoxes(const void* topic) {
  // A null topic withdraws nothing.
  if (topic) Service().Withdraw(topic);
}

int MessageBoxTimeout(WindowHandle owner, const std::string& text, const std::string& caption,
                      UINT flags, unsigned langId, int timeoutMs) {
  return Run({owner, text, caption, flags, langId, timeoutMs});
}

void ShowNotice(WindowHandle owner, const std::string& text, const std::string& caption, unsigned langId) {
  // The notice's answer is discarded.
  Run({owner, text, caption, MB_OK, langId, 0, true});
}

}  // namespace tavrin::ui
