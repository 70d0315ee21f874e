// Tests of the saved password: the fallback cipher with its key file, the
// secret-store path, and the limits on length.
#include "client/settings/password_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "client/testing/fake_secret_store.h"
#include "client/settings/rc4.h"
#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

using testing::FakeSecretStore;

// Each test gets its own temporary folder, so opt.ini and opt.key start absent.
class PasswordStoreTest : public ::testing::Test {
 protected:
  // Saves through one store object and reads back through a fresh one, as
  // two runs of the program would.
  std::string RoundTrip(const std::string& password) {
    {
      // A null secret store forces the key-file fallback. The block ends this store and config
      // before fresh ones read the saved file back.
      PasswordStore store(ini_, nullptr);
      ConfigFile config(ini_);
      config.Load();
      store.Save(config, password);
      EXPECT_TRUE(config.Save());
    }
    PasswordStore store(ini_, nullptr);
    ConfigFile config(ini_);
    EXPECT_TRUE(config.Load());
    return store.Load(config);
  }
  // Reads the raw "pass" value from disk: hex cipher text, or empty.
  std::string StoredPass() {
    ConfigFile config(ini_);
    config.Load();
    std::string pass;
    config.GetString("pass", &pass);
    return pass;
  }

  TestTempDir dir_;
  std::string ini_ = dir_.File("opt.ini");
};

TEST_F(PasswordStoreTest, FallbackKeepsCipherBytesThatBrokeTheOldForm) {
  // A known key lets the test pick passwords whose cipher text holds a zero
  // byte, a line feed or a backslash.
  const std::string key = "fixed-test-key-20byt";
  ASSERT_EQ(key.size(), PasswordStore::kKeyBytes);
  WriteFileBytes(dir_.File("opt.key"), key);
  // Enciphering 16 zero bytes yields the keystream itself. It is the same keystream Save uses,
  // since each Rc4 call starts afresh from the fixed key.
  std::string keystream(16, '\0');
  Rc4State state;
  Rc4Init(state, reinterpret_cast<const unsigned char*>(key.data()), 20);
  Rc4Crypt(state, keystream.data(), 16);
  // For bad 0x0A the password is "pw-10-xyz" with byte 1 set to keystream byte 1 XOR 0x0A, so its
  // cipher byte 1 is exactly 0x0A.
  for (unsigned char bad : {0x00, 0x0A, 0x5C}) {
    std::string password = "pw-" + std::to_string(bad) + "-xyz";
    password[1] = static_cast<char>(keystream[1] ^ bad);  // cipher byte 1 becomes `bad`
    // Stops the case if the keystream byte equals bad, which would put a zero byte into the
    // password itself.
    ASSERT_EQ(password.find('\0'), std::string::npos);
    SCOPED_TRACE(static_cast<int>(bad));
    EXPECT_EQ(RoundTrip(password), password);
    // For example, 9 password bytes must give 18 hex digits.
    EXPECT_EQ(StoredPass().size(), password.size() * 2);  // hex: nothing cut
  }
}

TEST_F(PasswordStoreTest, FallbackKeyIsRandomPerInstallationAndOwnerOnly) {
  EXPECT_EQ(RoundTrip("hunter2"), "hunter2");
  const std::string firstCipher = StoredPass();
  const std::string key = ReadFileBytes(dir_.File("opt.key"));
  // The first save made the key; it must be exactly kKeyBytes long.
  ASSERT_EQ(key.size(), 20u);
  struct stat st{};
  ASSERT_EQ(::stat(dir_.File("opt.key").c_str(), &st), 0);
  // Only the owner's read and write bits may be set, on the key file and on the settings file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes(ini_).find("hunter2"), std::string::npos);
  // Another installation gets another key, so another cipher text.
  TestTempDir other;
  // A second folder gets a second random key, so the same password enciphers differently.
  PasswordStore store(other.File("opt.ini"), nullptr);
  ConfigFile config(other.File("opt.ini"));
  store.Save(config, "hunter2");
  std::string otherCipher;
  config.GetString("pass", &otherCipher);
  EXPECT_NE(otherCipher, firstCipher);
  EXPECT_NE(ReadFileBytes(other.File("opt.key")), key);
}

TEST_F(PasswordStoreTest, KeepsAtMost259Bytes) {
  const std::string exact(259, 'e');
  EXPECT_EQ(RoundTrip(exact), exact);
  // The 4 bytes past the limit are cut, leaving the first 259.
  const std::string longer = std::string(259, 'l') + "tail";
  EXPECT_EQ(RoundTrip(longer), std::string(259, 'l'));
}

TEST_F(PasswordStoreTest, LoginFieldShowsOnlyPasswordsBelow32Bytes) {
  EXPECT_EQ(PasswordForLoginField(std::string(31, 'a')), std::string(31, 'a'));
  EXPECT_EQ(PasswordForLoginField(std::string(32, 'a')), "");
  // A 40-byte saved password round-trips whole, but the login field is left empty.
  EXPECT_EQ(PasswordForLoginField(RoundTrip(std::string(40, 'b'))), "");
}

TEST_F(PasswordStoreTest, EmptyPasswordClearsPassWithoutKeyFile) {
  EXPECT_EQ(RoundTrip(""), "");
  EXPECT_EQ(StoredPass(), "");
  // Save returns before ReadOrCreateKey for an empty password, so no key file appears.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("opt.key")));
}

TEST_F(PasswordStoreTest, UnreadableStoredValuesGiveNoPassword) {
  ASSERT_EQ(RoundTrip("abc"), "abc");
  const std::string good = StoredPass();
  // "abc" and good plus one digit have odd lengths, and "zz" has no hex digits; each must load as
  // an empty password.
  for (const std::string& bad : {std::string("abc"), std::string("zz"), good + "0"}) {
    SCOPED_TRACE(bad);
    ConfigFile config(ini_);
    config.SetString("pass", bad);
    PasswordStore store(ini_, nullptr);
    EXPECT_EQ(store.Load(config), "");
  }
  // Without its key file the cipher text cannot be read.
  std::filesystem::remove(dir_.File("opt.key"));
  ConfigFile config(ini_);
  config.SetString("pass", good);
  PasswordStore store(ini_, nullptr);
  EXPECT_EQ(store.Load(config), "");
}

TEST_F(PasswordStoreTest, SecretStoreKeepsPasswordOutOfTheFile) {
  auto fake = std::make_unique<FakeSecretStore>(true);
  // The store owns the fake; the raw pointer only lets the test inspect its entries.
  FakeSecretStore* secrets = fake.get();
  PasswordStore store(ini_, std::move(fake));
  ConfigFile config(ini_);
  store.Save(config, "in the keyring");
  // Preset to "x" so the test sees GetString overwrite it with the empty value Save wrote.
  std::string pass = "x";
  ASSERT_TRUE(config.GetString("pass", &pass));
  EXPECT_EQ(pass, "");
  ASSERT_EQ(secrets->entries.size(), 1u);
  EXPECT_EQ(secrets->entries.begin()->second, "in the keyring");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("opt.key")));
  // Load reads from the store because "pass" is empty and no removal is marked.
  EXPECT_EQ(store.Load(config), "in the keyring");
  // The confirmed removal empties the store, so Load then finds nothing.
  store.Save(config, "");
  EXPECT_TRUE(secrets->entries.empty());
  EXPECT_EQ(store.Load(config), "");
}

TEST_F(PasswordStoreTest, UnreachableSecretStoreFallsBack) {
  PasswordStore store(ini_, std::make_unique<FakeSecretStore>(false));
  ConfigFile config(ini_);
  store.Save(config, "fallback");
  std::string pass;
  ASSERT_TRUE(config.GetString("pass", &pass));
  // The failed write falls back: "fallback" is 8 bytes, so 16 hex digits.
  EXPECT_EQ(pass.size(), 16u);
  EXPECT_EQ(store.Load(config), "fallback");
}

TEST_F(PasswordStoreTest, EnvironmentSwitchSelectsFallback) {
  ::setenv("TAVRIN_NO_KEYCHAIN", "1", 1);
  auto store = PasswordStore::ForSettingsFile(ini_);
  ConfigFile config(ini_);
  store->Save(config, "no keyring here");
  std::string pass;
  ASSERT_TRUE(config.GetString("pass", &pass));
  // The fallback leaves cipher text in "pass", which the secret-store path would keep empty.
  EXPECT_FALSE(pass.empty());
  EXPECT_EQ(store->Load(config), "no keyring here");
}

}  // namespace
}  // namespace tavrin
