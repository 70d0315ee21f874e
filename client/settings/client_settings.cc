// The client's settings in opt.ini: defaults, start-up load, write sequences.
#include "client/settings/client_settings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "client/common/client_log.h"
#include "client/settings/config_file.h"

namespace tavrin {
namespace {

// An empty stored value counts as absent, so "language=" yields the locale default.
std::string GetOr(const ConfigFile& config, const char* key, const std::string& fallback) {
  std::string value;
  if (!config.GetString(key, &value) || value.empty()) return fallback;
  return value;
}

// An absent or non-integer key and 0 are false; any nonzero integer is true.
bool GetFlag(const ConfigFile& config, const char* key) {
  int value = 0;
  return config.GetInt(key, &value) && value != 0;
}

// Fills an absent or empty folder key with currentDir/name/, creating it.
// Returns true when the key was filled (the caller then saves).
bool FillFolder(ConfigFile& config, const char* key, const std::string& currentDir,
                const char* name, std::string* out) {
  // A stored folder is resolved against currentDir but not written back, so false is returned and
  // no save follows.
  std::string value;
  if (config.GetString(key, &value) && !value.empty()) {
    *out = FolderFromSetting(value, currentDir);
    return false;
  }
  std::string folder = currentDir;
  // For example, currentDir "/opt/t" and name "video" give "/opt/t/video/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += name;
  folder += '/';
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    // A failed creation is only logged; the path is still stored and returned.
    if (ec) ClientLog(ClientLogSeverity::kWarning, __FILE__, "cannot create folder " + folder);
  }
  if (!config.SetString(key, folder))
    ClientLog(ClientLogSeverity::kWarning, __FILE__, std::string("folder not storable in ") + key);
  *out = folder;
  return true;
}

uint16_t GetPort(const ConfigFile& config, const char* key, uint16_t fallback) {
  std::string text;
  if (!config.GetString(key, &text) || text.empty()) return fallback;
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  // strtol must consume the whole text, so "80x", "0" and "70000" are each logged and the fallback
  // is returned.
  if (*end != '\0' || number < 1 || number > 65535) {
    ClientLog(ClientLogSeverity::kWarning, __FILE__, std::string("ignoring malformed ") + key);
    return fallback;
  }
  return static_cast<uint16_t>(number);
}

}  // namespace

std::string DefaultLanguage() {
  std::string locale;
  // The first non-empty variable wins, in this order. For example, LC_ALL unset and
  // LANG=es_ES.UTF-8 give "sp", and only the prefix is checked, so zh_TW gives "cn".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  if (locale.rfind("zh", 0) == 0) return "cn";
  if (locale.rfind("es", 0) == 0) return "sp";
  return "en";
}

std::string FolderFromSetting(const std::string& value, const std::string& workingDirectory) {
  // Empty or absolute values, and any value when the working directory is empty, come back
  // unchanged. For example, "pics/" with "/opt/t" gives "/opt/t/pics/".
  if (value.empty() || value.front() == '/' || workingDirectory.empty()) return value;
  std::string folder = workingDirectory;
  if (folder.back() != '/') folder += '/';
  return folder + value;
}

ClientSettings LoadClientSettings(const std::string& iniPath, const std::string& currentDir,
                                  PasswordStore* passwords) {
  ConfigFile config(iniPath);
  config.Load();
  ClientSettings s;
  s.language = GetOr(config, "language", DefaultLanguage());
  s.serverAddr = GetOr(config, "server_addr", kDefaultServerAddr);
  s.serverPort = GetOr(config, "server_port", kDefaultServerPort);
  s.user = GetOr(config, "user", "");
  s.savePassword = GetFlag(config, "save_password");
  if (passwords) {
    // The pending removal is retried before the password is read, and the file is saved only when
    // the retry reports a change.
    if (passwords->RetryPendingRemoval(config)) config.Save();
    // A password is read back only while the user asks to keep it.
    if (s.savePassword) s.password = passwords->Load(config);
  }
  s.autoLogin = GetFlag(config, "autologin");
  s.camera = GetFlag(config, "camera");
  s.autorun = GetFlag(config, "autorun");
  s.rollPlay = GetFlag(config, "rollplay");
  s.rollPlayInterval = GetOr(config, "rollplayinterval", kDefaultRollPlayInterval);
  s.fileRecvPort = GetPort(config, "filerecvport", kDefaultFileRecvPort);
  // The loaded copy carries this version; it reaches the file only with a
  // folder default below.
  config.SetString("appversion", kAppVersion);
  s.appVersion = kAppVersion;
  // Each filled folder key triggers a save of the whole file, so when both keys are filled the
  // file is written twice. When both keys were already set, nothing is saved.
  if (FillFolder(config, "picpath", currentDir, "snapshot", &s.picPath)) config.Save();
  if (FillFolder(config, "videopath", currentDir, "video", &s.videoPath)) config.Save();
  return s;
}

bool SaveLoginAttempt(const std::string& iniPath, bool savePassword, bool autoLogin,
                      const std::string& user, std::string* error) {
  ConfigFile config(iniPath);
  config.Load();
  config.SetInt("save_password", savePassword ? 1 : 0);
  config.SetInt("autologin", autoLogin ? 1 : 0);
  config.SetString("user", user);
  // server_port is reset to the default on every attempt, whatever value the file held before.
  config.SetString("server_port", kDefaultServerPort);
  config.SetString("appversion", kAppVersion);
  if (config.Save()) return true;
  if (error) *error = config.error();
  return false;
}

bool SaveAfterSignIn(const std::string& iniPath, const ClientSettings& s, PasswordStore& passwords,
                     std::string* error) {
  ConfigFile config(iniPath);
  config.Load();
  bool ok = true;
  // Only the first failure's reason goes into error. Later failures still clear ok, and the
  // remaining groups are still set and saved.
  const auto save = [&] {
    if (config.Save()) return;
    if (ok && error) *error = config.error();
    ok = false;
  };
  config.SetString("language", s.language);
  config.SetString("server_addr", s.serverAddr);
  config.SetString("server_port", s.serverPort);
  config.SetString("user", s.user);
  save();
  // Any keys this call changes in config reach the file with the next group's save.
  passwords.Save(config, s.savePassword ? s.password : std::string());
  config.SetInt("camera", s.camera ? 1 : 0);
  config.SetInt("autorun", s.autorun ? 1 : 0);
  config.SetInt("save_password", s.savePassword ? 1 : 0);
  config.SetInt("autologin", s.autoLogin ? 1 : 0);
  config.SetInt("rollplay", s.rollPlay ? 1 : 0);
  save();
  config.SetString("rollplayinterval", s.rollPlayInterval);
  save();
  config.SetString("picpath", s.picPath);
  save();
  config.SetString("videopath", s.videoPath);
  save();
  return ok;
}

}  // namespace tavrin
