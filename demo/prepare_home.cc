// tavrin_prepare_home: writes a fresh client data folder for the demo, with
// the account saved as the client's own sign-in would save it: opt.ini
// pointing at the given server, the password kept by the client's password
// store ("remember password"), automatic sign-in on. The password is read
// from standard input. Run it with the same TAVRIN_NO_KEYCHAIN as the client.
//   tavrin_prepare_home HOME SERVER_ADDR SERVER_PORT USER [LANGUAGE] < password
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "client/settings/client_settings.h"
#include "client/sign_in/login_dialog.h"
#include "client/settings/password_store.h"

namespace {

bool IsPort(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int port = std::stoi(text);
  return port > 0 && port <= 65535;
}

int Usage() {
  std::fprintf(stderr, "usage: tavrin_prepare_home HOME SERVER_ADDR SERVER_PORT USER [en|cn|sp] < password\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) return Usage();
  const std::string home = argv[1];
  tavrin::ClientSettings settings;
  settings.serverAddr = argv[2];
  settings.serverPort = argv[3];
  settings.user = argv[4];
  settings.language = argc == 6 ? argv[5] : "en";
  if (settings.language != "en" && settings.language != "cn" && settings.language != "sp") return Usage();
  if (!IsPort(settings.serverPort)) return Usage();
  // What the sign-in window would refuse could never sign in by itself.
  if (!tavrin::LoginDialog::IsValidEmail(settings.user.c_str())) {
    std::fprintf(stderr, "not an account the sign-in accepts: %s\n", settings.user.c_str());
    return 2;
  }
  if (!std::getline(std::cin, settings.password) || settings.password.empty()) {
    std::fprintf(stderr, "no password on standard input\n");
    return 2;
  }
  settings.savePassword = true;
  settings.autoLogin = true;

  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", home.c_str(), ec.message().c_str());
    return 1;
  }
  const std::string iniPath = home + "/" + tavrin::kSettingsFileName;
  // The snapshot and video folders take their defaults under home, as on a
  // first start.
  tavrin::ClientSettings defaults = tavrin::LoadClientSettings(iniPath, home, nullptr);
  settings.picPath = defaults.picPath;
  settings.videoPath = defaults.videoPath;
  auto passwords = tavrin::PasswordStore::ForSettingsFile(iniPath);
  if (!passwords || !tavrin::SaveAfterSignIn(iniPath, settings, *passwords)) {
    std::fprintf(stderr, "cannot write %s\n", iniPath.c_str());
    return 1;
  }

  // Read back as the client's start-up reads it.
  const tavrin::ClientSettings saved = tavrin::LoadClientSettings(iniPath, home, passwords.get());
  if (saved.password != settings.password || !saved.savePassword || !saved.autoLogin || saved.user != settings.user) {
    std::fprintf(stderr, "%s does not read back as written\n", iniPath.c_str());
    return 1;
  }
  std::printf("prepared %s: %s on %s:%s, password saved, automatic sign-in on\n", home.c_str(),
              saved.user.c_str(), saved.serverAddr.c_str(), saved.serverPort.c_str());
  return 0;
}
