// Message boxes in the user's language: OK, OK/Cancel (with the question
// icon when asked) and a timed box that closes itself. Every box goes through
// one service, which tests replace with their own.
#pragma once

#include "ui/window_message.h"

#include <string>

namespace tavrin::ui {

struct MessageBoxRequest {
  WindowHandle owner = 0;  // 0: no owner
  std::string text;
  std::string caption;
  UINT flags = MB_OK;      // MB_OK or MB_OKCANCEL, optionally | MB_ICONQUESTION
  unsigned langId = 0;     // language of the buttons; 0: the current UI language
  int timeoutMs = 0;       // > 0: closes itself after this long with IDTIMEOUT
  bool leftUp = false;     // an OK box shown and left up: the call returns IDOK at once
  // Non-null: what the box asks about, for WithdrawBoxes.
  const void* topic = nullptr;
};

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // Shows the box and returns IDOK, IDCANCEL or IDTIMEOUT.
  virtual int Show(const MessageBoxRequest& request) = 0;
  // Takes back every box still up about `topic`: each goes, and its Show
  // returns what Escape answers (IDCANCEL where it has Cancel). UI thread.
  virtual void Withdraw(const void* topic) { (void)topic; }
};

// Replaces the service (nullptr restores the Qt one); not owned.
void SetMessageBoxService(MessageBoxService* service);

// Any thread: a box asked for off the user-interface thread is shown there
// while the caller waits.
int MessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
               UINT flags = MB_OK, unsigned langId = 0);
// A question that a later step may find no longer stands (the session it is
// about has ended under it): WithdrawBoxes(topic) takes the box back, and the
// call returns IDCANCEL.
int AskWithdrawable(const void* topic, WindowHandle owner, const std::string& text, const std::string& caption,
                    UINT flags, unsigned langId);
void WithdrawBoxes(const void* topic);
int MessageBoxTimeout(WindowHandle owner, const std::string& text, const std::string& caption,
                      UINT flags, unsigned langId, int timeoutMs);
// An OK box that asks nothing, shown and left up until the user answers it:
// it blocks no other window and no step waits behind it, so whatever arrives
// meanwhile (a ring, the login answer) is handled as if it were not there.
// It goes with its owner.
void ShowNotice(WindowHandle owner, const std::string& text, const std::string& caption, unsigned langId = 0);

}  // namespace tavrin::ui
