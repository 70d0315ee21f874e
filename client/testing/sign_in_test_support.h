// End-to-end tests of the main window: creating it with a sign-in typed
// into its sign-in window, as a user does.
#pragma once

#include <QTimer>

#include <string>

#include "client/main_window/velmora_dialog.h"
#include "ui/edit.h"
#include "ui/messages.h"

namespace tavrin::testing {

// Creates `dialog`'s window; the sign-in window that opens first gets
// `user` and `password` and its button is clicked. True when signed in; a
// sign-in window still up after 20 s is closed, so a refused sign-in ends.
inline bool CreateSignedIn(VelmoraDialog& dialog, const std::string& user, const std::string& password) {
  QTimer::singleShot(0, [&dialog, user, password] {
    LoginDialog* login = dialog.loginDialog();
    const ui::WindowHandle handle = login->GetHWND();
    login->FindControl<ui::Edit>("editUser")->SetText(user);
    login->FindControl<ui::Edit>("editPasswd")->SetText(password);
    login->SendNotify(login->FindControl("btnLogin"), "click");
    QTimer::singleShot(20000, [handle] { ui::PostMessage(handle, ui::WM_CLOSE, 2, 0); });
  });
  return dialog.Create(nullptr, "Orvane") != 0 && dialog.loggedIn();
}

}  // namespace tavrin::testing
