// End-to-end tests of the main window: creating it with a sign-in typed
// into its sign-in window, as a user does.
#pragma once

#include <QTimer>

#include <string>

#include "client/velmora_dialog.h"
#include "ui/edit.h"

namespace tavrin::testing {

// Creates `dialog`'s window; the sign-in window that opens first gets
// `user` and `password` and its button is clicked. True when signed in.
inline bool CreateSignedIn(VelmoraDialog& dialog, const std::string& user, const std::string& password) {
  QTimer::singleShot(0, [&dialog, user, password] {
    LoginDialog* login = dialog.loginDialog();
    login->FindControl<ui::Edit>("editUser")->SetText(user);
    login->FindControl<ui::Edit>("editPasswd")->SetText(password);
    login->SendNotify(login->FindControl("btnLogin"), "click");
  });
  return dialog.Create(nullptr, "Orvane") != 0 && dialog.loggedIn();
}

}  // namespace tavrin::testing
