// PasswordStore: the saved sign-in password behind opt.ini's "pass" key.
// With a reachable secret store the password lives there and "pass" stays
// empty; without one it is RC4-enciphered with a random per-installation key
// kept in its own owner-only file beside opt.ini, and stored hex-encoded.
#pragma once

#include <memory>
#include <string>

#include "client/settings/config_file.h"
#include "client/settings/secret_store.h"

namespace tavrin {

class PasswordStore {
 public:
  // Longest password kept; longer ones are cut.
  static constexpr size_t kMaxPasswordBytes = 259;
  // Length of the fallback cipher key.
  static constexpr size_t kKeyBytes = 20;

  // iniPath: the settings file; the key file is "opt.key" in its folder.
  // secrets may be null (fallback only).
  PasswordStore(const std::string& iniPath, std::unique_ptr<SecretStore> secrets);

  // The secret store unless TAVRIN_NO_KEYCHAIN is set to a non-empty value
  // other than "0"; waits at most 3 s for it.
  static std::unique_ptr<PasswordStore> ForSettingsFile(const std::string& iniPath);

  // Sets "pass" in config (the caller saves). An empty password clears "pass"
  // and removes the secret store's entry; a removal the store does not
  // confirm is marked in config ("pass_removal") and retried later, and
  // until then that entry is never read back.
  void Save(ConfigFile& config, const std::string& password);
  // The saved password, or empty when none or it cannot be read back. The
  // caller asks only while "save_password" is on.
  std::string Load(const ConfigFile& config);
  // Retries a marked removal; true when it went through and the mark was
  // dropped from config (the caller saves).
  bool RetryPendingRemoval(ConfigFile& config);

  const std::string& keyFilePath() const { return keyFilePath_; }

 private:
  bool ReadKey(std::string* key) const;
  bool ReadOrCreateKey(std::string* key) const;

  std::string secretKey_;    // the entry's name in the secret store
  std::string keyFilePath_;  // the fallback cipher key
  std::unique_ptr<SecretStore> secrets_;
};

// The login window leaves its password field empty for a saved password of
// 32 or more bytes.
std::string PasswordForLoginField(const std::string& saved);

}  // namespace tavrin
