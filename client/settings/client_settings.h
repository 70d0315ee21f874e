// The client's settings in opt.ini: every key's default, the start-up load,
// and the two write sequences (a sign-in attempt, a successful sign-in).
#pragma once

#include <cstdint>
#include <string>

#include "client/file_recv_port.h"
#include "client/settings/password_store.h"

namespace tavrin {

inline constexpr char kSettingsFileName[] = "opt.ini";
inline constexpr char kAppVersion[] = "1.4.0.7";
// The cloud signalling server; a setting, so tests and the demo point it at
// their stand-in.
inline constexpr char kDefaultServerAddr[] = "signal.tavrin.example";
inline constexpr char kDefaultServerPort[] = "443";
inline constexpr char kDefaultRollPlayInterval[] = "30";

struct ClientSettings {
  std::string language;  // "en", "cn" or "sp"
  std::string serverAddr = kDefaultServerAddr;
  std::string serverPort = kDefaultServerPort;
  std::string user;
  std::string password;  // as typed; kept through PasswordStore
  bool savePassword = false;
  bool autoLogin = false;
  bool camera = false;
  bool autorun = false;
  bool rollPlay = false;
  std::string rollPlayInterval = kDefaultRollPlayInterval;
  std::string appVersion = kAppVersion;
  std::string picPath;    // "/" separators, trailing "/"
  std::string videoPath;  // "/" separators, trailing "/"
  // The port of a device's recording sender ("filerecvport"); read only,
  // never written back. Anything but 1-65535 keeps the default.
  uint16_t fileRecvPort = kDefaultFileRecvPort;
};

// "cn" for a Chinese, "sp" for a Spanish user locale (LC_ALL, LC_MESSAGES,
// LANG), else "en".
std::string DefaultLanguage();

// A picture or video folder as read from opt.ini: a relative one is taken
// against `workingDirectory`, the folder the program runs in and where its
// files under that folder have always landed. Nothing else is rewritten: a
// ".." after a link stays for the system to follow, as when writing.
std::string FolderFromSetting(const std::string& value, const std::string& workingDirectory);

// The main window's start-up load: every absent or empty key takes its
// default; an absent or empty picpath/videopath becomes currentDir +
// "/snapshot/" or "/video/", that folder is created, and the file is saved
// with it (and with appversion); a relative one is taken against currentDir
// (FolderFromSetting), the file left as it is. The password is read only while
// save_password is 1; a secret-store removal that failed before is retried
// first. passwords may be null (password left empty).
ClientSettings LoadClientSettings(const std::string& iniPath, const std::string& currentDir,
                                  PasswordStore* passwords);

// The login window's writes on each sign-in attempt. False when the file
// was not written, with ConfigFile::error()'s reason in `error` when given.
bool SaveLoginAttempt(const std::string& iniPath, bool savePassword, bool autoLogin,
                      const std::string& user, std::string* error = nullptr);

// The main window's writes after a successful sign-in, group by group, the
// file saved after each group. The password is kept only when savePassword.
// False when a save failed, with the first reason in `error` when given.
bool SaveAfterSignIn(const std::string& iniPath, const ClientSettings& settings,
                     PasswordStore& passwords, std::string* error = nullptr);

}  // namespace tavrin
