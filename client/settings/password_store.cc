// PasswordStore: the saved password in the secret store, or RC4-enciphered
// with a random key file as the fallback.
#include "client/settings/password_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "client/common/client_log.h"
#include "client/common/random_bytes.h"
#include "client/settings/rc4.h"

namespace tavrin {
namespace {

// Holds hex cipher text only in the fallback case; it stays empty while the secret store holds the
// password or when none is saved.
constexpr char kPassKey[] = "pass";
// Set while the secret store may still hold a password the user dropped.
constexpr char kRemovalKey[] = "pass_removal";
constexpr char kKeyFileName[] = "opt.key";

// Writes two lowercase hex digits per byte, high nibble first: the byte 0x5C becomes "5c". This
// lets zero, line-feed or backslash cipher bytes survive the text settings file.
std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts either letter case. An odd length ("abc") or a non-hex digit ("zz") fails, and bytes may
// then hold a partial result.
bool FromHex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t k = 0; k < hex.size(); k += 2) {
    int hi = HexDigit(hex[k]);
    int lo = HexDigit(hex[k + 1]);
    if (hi < 0 || lo < 0) return false;
    *bytes += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

std::string Rc4(const std::string& key, std::string data) {
  Rc4State state;
  Rc4Init(state, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  Rc4Crypt(state, data.data(), static_cast<int>(data.size()));
  return data;
}

// Writes path.tmp and renames it over path, so path holds either its old contents or the whole new
// key. On any failure the temporary file is removed and false is returned.
bool WriteKeyFile(const std::string& path, const std::string& key) {
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // fchmod gives owner-only access even when the temporary file already existed, since open's mode
  // applies only on creation. fsync puts the key on disk before the rename publishes it.
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
            ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// The entry name uses the absolute, normalized settings path, so each settings file gets its own
// entry: "conf/./opt.ini" run from "/data" gives "pass:/data/conf/opt.ini". If absolute() fails,
// the given path is normalized as is. The key file uses the path as given, so a bare "opt.ini"
// yields "opt.key" in the working directory.
PasswordStore::PasswordStore(const std::string& iniPath, std::unique_ptr<SecretStore> secrets)
    : secrets_(std::move(secrets)) {
  std::filesystem::path ini(iniPath);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(ini, ec);
  secretKey_ = "pass:" + (ec ? ini : absolute).lexically_normal().string();
  keyFilePath_ = (ini.parent_path() / kKeyFileName).string();
}

std::unique_ptr<PasswordStore> PasswordStore::ForSettingsFile(const std::string& iniPath) {
  const char* off = std::getenv("TAVRIN_NO_KEYCHAIN");
  // An unset or empty variable, or "0", keeps the secret store. Any other value gives a null
  // store, leaving only the key-file fallback.
  bool useKeychain = !off || !*off || std::strcmp(off, "0") == 0;
  return std::make_unique<PasswordStore>(
      iniPath, useKeychain ? MakeKeychainSecretStore(std::chrono::seconds(3)) : nullptr);
}

void PasswordStore::Save(ConfigFile& config, const std::string& password) {
  const std::string kept = password.substr(0, kMaxPasswordBytes);
  // "pass" is emptied before the store is asked, so the fallback cipher text goes even when the
  // store cannot be reached. No key file is made on this path.
  if (kept.empty()) {
    config.SetString(kPassKey, "");
    if (!secrets_) return;
    if (secrets_->Remove(secretKey_)) {
      config.Erase(kRemovalKey);
    } else {
      ClientLog(ClientLogSeverity::kWarning, __FILE__, "saved password not removed; retried at the next start");
      config.SetString(kRemovalKey, "1");
    }
    return;
  }
  if (secrets_ && secrets_->Write(secretKey_, kept)) {
    // The entry now holds the password wanted: nothing is left to remove.
    config.Erase(kRemovalKey);
    config.SetString(kPassKey, "");
    return;
  }
  std::string key;
  // A usable existing key is reused, so earlier cipher text stays readable.
  if (!ReadOrCreateKey(&key)) {
    // Without a key the password cannot be kept safely: it is not kept.
    ClientLog(ClientLogSeverity::kError, __FILE__, "password key file not writable; password not saved");
    config.SetString(kPassKey, "");
    return;
  }
  config.SetString(kPassKey, ToHex(Rc4(key, kept)));
}

std::string PasswordStore::Load(const ConfigFile& config) {
  std::string stored;
  config.GetString(kPassKey, &stored);
  if (stored.empty()) {
    std::string removal;
    if (config.GetString(kRemovalKey, &removal) && !removal.empty()) return {};  // a dropped password
    std::string secret;
    if (secrets_ && secrets_->Read(secretKey_, &secret)) return secret.substr(0, kMaxPasswordBytes);
    return {};
  }
  std::string cipher;
  std::string key;
  // Bad hex, a missing key file or a key of the wrong length gives no password rather than wrong
  // bytes.
  if (!FromHex(stored, &cipher) || !ReadKey(&key)) {
    ClientLog(ClientLogSeverity::kWarning, __FILE__, "saved password unreadable; ignored");
    return {};
  }
  // Cutting the cipher text gives the same bytes as cutting the plain text, since RC4 works byte
  // by byte.
  return Rc4(key, cipher.substr(0, kMaxPasswordBytes));
}

bool PasswordStore::RetryPendingRemoval(ConfigFile& config) {
  std::string removal;
  if (!secrets_ || !config.GetString(kRemovalKey, &removal) || removal.empty()) return false;
  if (!secrets_->Remove(secretKey_)) return false;
  config.Erase(kRemovalKey);
  return true;
}

bool PasswordStore::ReadKey(std::string* key) const {
  int fd = ::open(keyFilePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // One byte more than a key, so a 25-byte file reads 21 bytes and is rejected like a short one;
  // only exactly 20 bytes from one read count.
  char buffer[kKeyBytes + 1];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyBytes)) return false;
  key->assign(buffer, kKeyBytes);
  return true;
}

bool PasswordStore::ReadOrCreateKey(std::string* key) const {
  if (ReadKey(key)) return true;
  std::string fresh(kKeyBytes, '\0');
  // key is set only after the file is written, so Save never enciphers with a key that is not on
  // disk.
  if (!GetRandomBytes(fresh.data(), fresh.size())) return false;
  if (!WriteKeyFile(keyFilePath_, fresh)) return false;
  *key = fresh;
  return true;
}

std::string PasswordForLoginField(const std::string& saved) {
  // 32 bytes or more gives an empty field; 31 bytes are shown as they are.
  return saved.size() >= 32 ? std::string() : saved;
}

}  // namespace tavrin
