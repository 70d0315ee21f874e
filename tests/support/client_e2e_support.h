// Shared by the end-to-end tests and benchmarks that drive the client's main
// window on the real SDK: a held loopback UDP port for the SDK's LAN worker,
// the window signed in through its sign-in window and a real-time wait.
// Header only: the support library itself has no Qt.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/testing/client_window_test_support.h"
#include "client/testing/sign_in_test_support.h"
#include "client/main_window/velmora_dialog.h"
#include "client/testing/window_probes_test_support.h"

namespace tavrin::testing {

// A UDP port of 127.0.0.1 held while this lives, so the SDK's LAN
// broadcasts go to a port nobody else uses.
class HeldUdpPort {
 public:
  HeldUdpPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~HeldUdpPort() { ::close(fd_); }
  HeldUdpPort(const HeldUdpPort&) = delete;
  HeldUdpPort& operator=(const HeldUdpPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The main window made with `options`, its sign-in window filled in with
// `user` and `password` and submitted, then shown as the program shows it
// (so its video paints); null when it did not sign in (the sign-in window is
// closed after 20 s).
inline std::unique_ptr<VelmoraDialog> SignedInWindow(VelmoraDialogOptions options, const std::string& user,
                                                     const std::string& password) {
  auto dialog = std::make_unique<VelmoraDialog>(std::move(options));
  if (!CreateSignedIn(*dialog, user, password)) return nullptr;
  dialog->ShowWindow(true, false);
  return dialog;
}

}  // namespace tavrin::testing
