// Tests of the settings defaults, the start-up load and the two write
// sequences, down to the bytes of opt.ini after each save.
#include "client/settings/client_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "client/settings/config_file.h"
#include "client/testing/fake_secret_store.h"
#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

// Each test gets its own fixture, and so its own TestTempDir member. The locale variables are
// reset before every test, so DefaultLanguage and the default-loading tests start from the same
// environment.
class ClientSettingsTest : public ::testing::Test {
 protected:
  // LC_ALL and LC_MESSAGES are cleared and LANG is set to C.UTF-8. The empty-file test expects
  // language "en" from this environment.
  void SetUp() override {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "C.UTF-8", 1);
  }
  // The rename hook is a process-wide static in config_file.cc, and RecordSaves' hook captures
  // this fixture. Clearing it keeps a later test's saves from writing into a fixture that no
  // longer exists.
  void TearDown() override { config_file_testing::SetBeforeRenameHook(nullptr); }

  // Records the file's bytes at every save.
  void RecordSaves() {
    // Clearing first leaves only the saves made after this call in saves_.
    saves_.clear();
    // Save calls the hook once the temporary file is complete and before the rename. Reading that
    // file therefore records each save's exact bytes, even one that a later save in the same
    // sequence replaces. A Save whose content the file already holds returns before a temporary
    // file is made, so it records nothing.
    config_file_testing::SetBeforeRenameHook(
        [this](const std::string& temp) { saves_.push_back(ReadFileBytes(temp)); });
  }

  TestTempDir dir_;
  // Members initialise in declaration order, so dir_ exists before File is called on it. Declaring
  // ini_ above dir_ would call File on an unconstructed object.
  std::string ini_ = dir_.File("opt.ini");
  // One entry per save that reached the rename, in the order the saves ran.
  std::vector<std::string> saves_;
};

// LC_ALL, when non-empty, decides the language ahead of LANG. "zh_TW" with LANG "es_ES" gives
// "cn", and "fr_FR" with LANG "zh_CN" gives "en". With LC_ALL empty, LANG decides, and an unlisted
// or empty locale falls to "en".
TEST_F(ClientSettingsTest, DefaultLanguageFollowsLocale) {
  const struct {
    const char* lcAll;
    const char* lang;
    const char* expected;
  } cases[] = {{"", "zh_CN.UTF-8", "cn"}, {"", "es_ES.UTF-8", "sp"}, {"", "de_DE.UTF-8", "en"},
               {"", "", "en"},           {"zh_TW", "es_ES", "cn"},    {"fr_FR", "zh_CN", "en"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll) + "/" + c.lang);
    ::setenv("LC_ALL", c.lcAll, 1);
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(DefaultLanguage(), c.expected);
  }
}

// With no file, every default is taken and both folders are created under the data folder. Only
// appversion, picpath and videopath are written, in key order.
TEST_F(ClientSettingsTest, EmptyFileTakesDefaultsAndCreatesFolders) {
  ClientSettings s = LoadClientSettings(ini_, dir_.path(), nullptr);
  EXPECT_EQ(s.language, "en");
  EXPECT_EQ(s.serverAddr, kDefaultServerAddr);
  EXPECT_EQ(s.serverPort, "443");
  EXPECT_EQ(s.user, "");
  EXPECT_FALSE(s.savePassword || s.autoLogin || s.camera || s.autorun || s.rollPlay);
  EXPECT_EQ(s.rollPlayInterval, "30");
  EXPECT_EQ(s.fileRecvPort, 55000);
  EXPECT_EQ(s.appVersion, "1.4.0.7");
  EXPECT_EQ(s.picPath, dir_.path() + "/snapshot/");
  EXPECT_EQ(s.videoPath, dir_.path() + "/video/");
  EXPECT_TRUE(std::filesystem::is_directory(s.picPath));
  EXPECT_TRUE(std::filesystem::is_directory(s.videoPath));
  // The language default is not written back; the version rides along with
  // the folders.
  EXPECT_EQ(ReadFileBytes(ini_), "appversion=1.4.0.7\r\npicpath=" + dir_.path() +
                                     "/snapshot/\r\nvideopath=" + dir_.path() + "/video/\r\n");
}

TEST_F(ClientSettingsTest, PresentValuesAreUsedAsReadAndNothingIsSaved) {
  const std::string file =
      "appversion=1.0\r\nautologin=1\r\ncamera=0\r\nlanguage=sp\r\npicpath=/pics/\r\n"
      "rollplay=1\r\nrollplayinterval=45\r\nserver_addr=127.0.0.1\r\nserver_port=8443\r\n"
      "user=alice\r\nvideopath=/nowhere/video/\r\nzz=kept\r\n";
  WriteFileBytes(ini_, file);
  ClientSettings s = LoadClientSettings(ini_, dir_.path(), nullptr);
  EXPECT_EQ(s.language, "sp");
  EXPECT_EQ(s.serverAddr, "127.0.0.1");
  EXPECT_EQ(s.serverPort, "8443");
  EXPECT_EQ(s.user, "alice");
  EXPECT_TRUE(s.autoLogin);
  EXPECT_TRUE(s.rollPlay);
  EXPECT_FALSE(s.camera);
  EXPECT_EQ(s.rollPlayInterval, "45");
  EXPECT_EQ(s.picPath, "/pics/");
  EXPECT_EQ(s.videoPath, "/nowhere/video/");
  // A folder read from the file is not created at load, unlike the default folders in the
  // empty-file test.
  EXPECT_FALSE(std::filesystem::exists("/nowhere/video/"));
  EXPECT_EQ(ReadFileBytes(ini_), file);
}

// A relative folder is taken under the working directory the program runs
// in, where its files under that folder have always landed; nothing else in
// it is rewritten (".." may follow a link) and the file is left as it is.
TEST_F(ClientSettingsTest, RelativeFoldersAreTakenUnderTheWorkingDirectory) {
  const std::string file = "picpath=pics/\r\nvideopath=link/../video/\r\n";
  WriteFileBytes(ini_, file);
  ClientSettings s = LoadClientSettings(ini_, dir_.path(), nullptr);
  EXPECT_EQ(s.picPath, dir_.path() + "/pics/");
  // The relative value is joined to the data folder exactly as written, with "link/.." left in
  // place.
  EXPECT_EQ(s.videoPath, dir_.path() + "/link/../video/");
  EXPECT_EQ(ReadFileBytes(ini_), file);
}

// An empty value counts as absent: server_addr, server_port, rollplayinterval and videopath take
// their defaults. A non-empty picpath is kept.
TEST_F(ClientSettingsTest, EmptyValuesTakeDefaults) {
  WriteFileBytes(ini_, "server_addr=\r\nserver_port=\r\nrollplayinterval=\r\npicpath=/p/\r\nvideopath=\r\n");
  ClientSettings s = LoadClientSettings(ini_, dir_.path(), nullptr);
  EXPECT_EQ(s.serverAddr, kDefaultServerAddr);
  EXPECT_EQ(s.serverPort, "443");
  EXPECT_EQ(s.rollPlayInterval, "30");
  EXPECT_EQ(s.picPath, "/p/");
  EXPECT_EQ(s.videoPath, dir_.path() + "/video/");
}

// Only a whole number from 1 to 65535 is taken. "65536", "0", "-1", "60x" and "" all give 55000,
// although ConfigFile::GetInt alone would read "60x" as 60.
TEST_F(ClientSettingsTest, FileRecvPortIsReadWhenAPortAndNeverWritten) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{"6000", 6000}, {"1", 1},      {"65535", 65535}, {"", 55000},
               {"0", 55000},   {"65536", 55000}, {"-1", 55000}, {"60x", 55000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Both folders are given so that load has no default folder to write. The file must then stay
    // byte-identical after each case.
    const std::string file = std::string("filerecvport=") + c.value + "\r\npicpath=/p/\r\nvideopath=/v/\r\n";
    WriteFileBytes(ini_, file);
    EXPECT_EQ(LoadClientSettings(ini_, dir_.path(), nullptr).fileRecvPort, c.expected);
    EXPECT_EQ(ReadFileBytes(ini_), file);
  }
}

// One save: save_password=1 and autologin=0 come from the two flags, and server_port=443 and the
// new appversion are added. The existing pass value is left untouched.
TEST_F(ClientSettingsTest, LoginAttemptWritesItsKeys) {
  WriteFileBytes(ini_, "appversion=1.0\r\npass=00ff\r\nuser=old\r\n");
  RecordSaves();
  ASSERT_TRUE(SaveLoginAttempt(ini_, true, false, "bob@example.org"));
  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(ReadFileBytes(ini_),
            "appversion=1.4.0.7\r\nautologin=0\r\npass=00ff\r\nsave_password=1\r\n"
            "server_port=443\r\nuser=bob@example.org\r\n");
}

// SaveAfterSignIn makes five saves, and each one is a complete file. They add, in turn, the server
// and user keys, then the flags with an empty pass, then rollplayinterval, then picpath, then
// videopath.
TEST_F(ClientSettingsTest, SignInWritesGroupsInOrder) {
  // keep=1 is unknown to the settings and must survive every one of the five saves.
  WriteFileBytes(ini_, "keep=1\r\n");
  PasswordStore passwords(ini_, nullptr);
  ClientSettings s;
  s.language = "cn";
  s.serverAddr = "127.0.0.1";
  s.serverPort = "443";
  s.user = "carol";
  s.password = "secret";
  s.savePassword = false;
  s.autoLogin = true;
  s.camera = true;
  s.rollPlay = false;
  s.autorun = false;
  s.rollPlayInterval = "60";
  s.picPath = "/data/pics/";
  s.videoPath = "/data/video/";
  RecordSaves();
  ASSERT_TRUE(SaveAfterSignIn(ini_, s, passwords));
  const std::string g1 = "keep=1\r\nlanguage=cn\r\nserver_addr=127.0.0.1\r\nserver_port=443\r\nuser=carol\r\n";
  const std::string g2 =
      "autologin=1\r\nautorun=0\r\ncamera=1\r\nkeep=1\r\nlanguage=cn\r\npass=\r\nrollplay=0\r\n"
      "save_password=0\r\nserver_addr=127.0.0.1\r\nserver_port=443\r\nuser=carol\r\n";
  const std::string g3 =
      "autologin=1\r\nautorun=0\r\ncamera=1\r\nkeep=1\r\nlanguage=cn\r\npass=\r\nrollplay=0\r\n"
      "rollplayinterval=60\r\nsave_password=0\r\nserver_addr=127.0.0.1\r\nserver_port=443\r\nuser=carol\r\n";
  const std::string g4 =
      "autologin=1\r\nautorun=0\r\ncamera=1\r\nkeep=1\r\nlanguage=cn\r\npass=\r\npicpath=/data/pics/\r\n"
      "rollplay=0\r\nrollplayinterval=60\r\nsave_password=0\r\nserver_addr=127.0.0.1\r\n"
      "server_port=443\r\nuser=carol\r\n";
  const std::string g5 =
      "autologin=1\r\nautorun=0\r\ncamera=1\r\nkeep=1\r\nlanguage=cn\r\npass=\r\npicpath=/data/pics/\r\n"
      "rollplay=0\r\nrollplayinterval=60\r\nsave_password=0\r\nserver_addr=127.0.0.1\r\n"
      "server_port=443\r\nuser=carol\r\nvideopath=/data/video/\r\n";
  // Five entries show that no group was skipped as already held, since each group adds at least
  // one key.
  EXPECT_EQ(saves_, (std::vector<std::string>{g1, g2, g3, g4, g5}));
  EXPECT_EQ(ReadFileBytes(ini_), g5);
  // No password kept, so no key file either.
  EXPECT_FALSE(std::filesystem::exists(passwords.keyFilePath()));
}

TEST_F(ClientSettingsTest, SignInKeepsPasswordOnlyWhenAsked) {
  PasswordStore passwords(ini_, nullptr);
  ClientSettings s = LoadClientSettings(ini_, dir_.path(), &passwords);
  s.user = "dave";
  // ConfigFile::IsValidValue refuses both a backslash and a line feed. This password contains both
  // and must still come back unchanged.
  s.password = "p\\a\nss";
  s.savePassword = true;
  ASSERT_TRUE(SaveAfterSignIn(ini_, s, passwords));
  ClientSettings back = LoadClientSettings(ini_, dir_.path(), &passwords);
  EXPECT_EQ(back.password, "p\\a\nss");
  EXPECT_TRUE(back.savePassword);
  // With remember off, the next load must return an empty password.
  s.savePassword = false;
  ASSERT_TRUE(SaveAfterSignIn(ini_, s, passwords));
  EXPECT_EQ(LoadClientSettings(ini_, dir_.path(), &passwords).password, "");
}

// "Remember password" turned off while the secret store cannot remove the
// password: no later start reads that password back, whether save_password
// is still 0 or a sign-in attempt has turned it on again, and the removal is
// retried at each start until it goes through.
TEST_F(ClientSettingsTest, DroppedPasswordIsNeverReadBackAndItsRemovalIsRetried) {
  struct Case {
    const char* name;
    // When true, SaveLoginAttempt turns save_password back to 1 before the next start.
    bool attemptWithRememberOn;  // a sign-in attempt before the next start
    // Whether the fake store accepts Remove during the first load after the drop.
    bool storeRemovesAtStart;
  } const cases[] = {
      {"store answers at the next start", false, true},
      {"store still refuses, remember turned on again", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary folder is shared by both cases, so each case starts with no settings file.
    std::filesystem::remove(ini_);
    auto fake = std::make_unique<testing::FakeSecretStore>(true);
    // The raw pointer is taken before the move, so the test can still steer the fake once
    // PasswordStore owns it. It stays valid while passwords lives in this iteration.
    testing::FakeSecretStore* secrets = fake.get();
    PasswordStore passwords(ini_, std::move(fake));
    ClientSettings s = LoadClientSettings(ini_, dir_.path(), &passwords);
    s.user = "erin";
    s.password = "kept";
    s.savePassword = true;
    ASSERT_TRUE(SaveAfterSignIn(ini_, s, passwords));
    ASSERT_EQ(LoadClientSettings(ini_, dir_.path(), &passwords).password, "kept");

    secrets->refuseRemove = true;
    s.savePassword = false;
    ASSERT_TRUE(SaveAfterSignIn(ini_, s, passwords));
    // The refused removal leaves the password's entry in the fake store.
    ASSERT_EQ(secrets->entries.size(), 1u);
    if (c.attemptWithRememberOn) {
      ASSERT_TRUE(SaveLoginAttempt(ini_, true, false, "erin"));
    }

    secrets->refuseRemove = !c.storeRemovesAtStart;
    // The password comes back empty even when the store still holds it and save_password has been
    // turned on again.
    EXPECT_EQ(LoadClientSettings(ini_, dir_.path(), &passwords).password, "");
    // The entry is gone exactly when the store accepted the removal at this start.
    EXPECT_EQ(secrets->entries.empty(), c.storeRemovesAtStart);
    secrets->refuseRemove = false;
    EXPECT_EQ(LoadClientSettings(ini_, dir_.path(), &passwords).password, "");
    EXPECT_TRUE(secrets->entries.empty());
    EXPECT_EQ(ReadFileBytes(ini_).find("pass_removal"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavrin
