// Tests of ConfigFile: line reading, validity rules, byte-exact saving and
// the temporary-file save.
#include "client/settings/config_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "client/testing/test_temp_dir.h"

namespace tavrin {
namespace {

using Map = std::map<std::string, std::string>;

// One Load case: the raw file bytes and the entries that Load must produce from them.
struct LoadCase {
  const char* name;
  std::string bytes;
  Map expected;
};

// In "inner cr kept", only the CR directly before LF is dropped: "k=a\rb\r\n" gives "a\rb".
// "a=1=2" splits at the first "=". With two "k" lines, emplace keeps the first. Lines with no "="
// are skipped, and the 5000-character line must arrive whole.
TEST(ConfigFileTest, LoadsLinesKeepingEveryCharacter) {
  const LoadCase cases[] = {
      {"crlf", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"bare lf", "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
      {"last line without end", "x=1\r\nuser=abc", {{"x", "1"}, {"user", "abc"}}},
      {"second equals sign", "a=1=2\r\n", {{"a", "1=2"}}},
      {"first of two wins", "k=first\r\nk=second\r\n", {{"k", "first"}}},
      {"line without equals skipped", "junk\r\nk=v\r\n", {{"k", "v"}}},
      {"key equals lf", "k=\n", {{"k", ""}}},
      {"empty key", "=v\r\n", {{"", "v"}}},
      {"inner cr kept", "k=a\rb\r\n", {{"k", "a\rb"}}},
      {"blank lines", "\r\n\n\r\n", {}},
      {"long line whole", "k=" + std::string(5000, 'x') + "=y\r\n", {{"k", std::string(5000, 'x') + "=y"}}},
  };
  // One folder serves every case: each case overwrites opt.ini and loads it with a new ConfigFile.
  TestTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir.File("opt.ini"), c.bytes);
    ConfigFile config(dir.File("opt.ini"));
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.entries(), c.expected);
  }
}

// Load clears the entries before opening the file, so the stale entry is gone even though the open
// fails.
TEST(ConfigFileTest, MissingFileLoadsEmpty) {
  TestTempDir dir;
  ConfigFile config(dir.File("opt.ini"));
  config.SetString("stale", "1");
  EXPECT_FALSE(config.Load());
  EXPECT_TRUE(config.entries().empty());
}

// Lines come out in std::map key order: "a" < "appversion" < "autologin" < "server_port". A value
// may contain "=", and SetInt(-5) stores "-5".
TEST(ConfigFileTest, SaveWritesSortedCrlfLinesOwnerOnly) {
  TestTempDir dir;
  ConfigFile config(dir.File("opt.ini"));
  ASSERT_TRUE(config.SetString("server_port", "443"));
  ASSERT_TRUE(config.SetString("appversion", "1.4.0.7"));
  ASSERT_TRUE(config.SetInt("autologin", -5));
  ASSERT_TRUE(config.SetString("a", "x=y"));
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(ReadFileBytes(dir.File("opt.ini")),
            "a=x=y\r\nappversion=1.4.0.7\r\nautologin=-5\r\nserver_port=443\r\n");
  struct stat st{};
  ASSERT_EQ(::stat(dir.File("opt.ini").c_str(), &st), 0);
  // The mode comes from the fchmod on the temporary file, which the rename then puts in place.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("opt.ini.tmp")));
}

TEST(ConfigFileTest, SaveThenLoadRoundTrips) {
  TestTempDir dir;
  ConfigFile out(dir.File("opt.ini"));
  // "a\rb\r" is saved as "cr=a\rb\r\r\n", and Load strips only the CR before the LF, so the value
  // returns intact. The empty key, empty value and padding spaces also survive unchanged.
  const Map values = {{"", "empty key"}, {"cr", "a\rb\r"}, {"path", "/home/u/video/"},
                      {"utf8", "\xe4\xbd\xa0\xe5\xa5\xbd"}, {"spaces", " padded "}, {"none", ""}};
  for (const auto& [k, v] : values) ASSERT_TRUE(out.SetString(k, v));
  ASSERT_TRUE(out.Save());
  ConfigFile in(dir.File("opt.ini"));
  ASSERT_TRUE(in.Load());
  EXPECT_EQ(in.entries(), values);
}

// A save of what the file holds already writes nothing (each write waits
// for the disk); one that changes a value, or a file others can read, is
// written anew.
TEST(ConfigFileTest, ASaveThatChangesNothingLeavesTheFileAsItIs) {
  struct Case {
    const char* name;
    const char* bytes;      // the file before
    mode_t mode;
    const char* setValue;   // "user" set to this, or nothing
    bool rewritten;
  };
  // "open to others" fails the owner-only check in HoldsAlready. "bare line feeds" differs
  // byte-wise from the CR LF text Save builds, so both are rewritten.
  const Case cases[] = {
      {"the same settings", "user=ann\r\nx=1\r\n", 0600, "ann", false},
      {"nothing set", "user=ann\r\nx=1\r\n", 0600, nullptr, false},
      {"a changed value", "user=ann\r\nx=1\r\n", 0600, "bob", true},
      {"open to others", "user=ann\r\nx=1\r\n", 0644, nullptr, true},
      {"bare line feeds", "user=ann\nx=1\n", 0600, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempDir dir;
    const std::string path = dir.File("opt.ini");
    {
      std::FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fputs(c.bytes, file);
      std::fclose(file);
    }
    // The mode is set separately because fopen created the file with the process umask.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ConfigFile config(path);
    ASSERT_TRUE(config.Load());
    if (c.setValue) ASSERT_TRUE(config.SetString("user", c.setValue));
    ASSERT_TRUE(config.Save());
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A rewrite renames a new file into place, so a changed inode means a write happened and an
    // unchanged one means none did.
    EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten);
    EXPECT_EQ(after.st_mode & 0777, c.rewritten ? 0600u : static_cast<unsigned>(c.mode));
    const std::string user = c.setValue ? c.setValue : "ann";
    EXPECT_EQ(ReadFileBytes(path), c.rewritten ? "user=" + user + "\r\nx=1\r\n" : std::string(c.bytes));
    // Saved once, the same content again is not written twice.
    const ino_t saved = after.st_ino;
    // After a rewrite, onDisk_ holds the text just written, so an identical second Save matches
    // and renames nothing.
    ASSERT_TRUE(config.Save());
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, saved);
  }
}

TEST(ConfigFileTest, RefusesInvalidKeysAndValues) {
  // No file is read or written here, so the path is never opened.
  ConfigFile config("unused");
  EXPECT_FALSE(config.SetString("a\nb", "v"));
  EXPECT_FALSE(config.SetString("a\\b", "v"));
  EXPECT_FALSE(config.SetString("a=b", "v"));
  EXPECT_FALSE(config.SetInt("a=b", 1));
  EXPECT_FALSE(config.SetString("k", "line\nbreak"));
  // A backslash is refused anywhere in a value, so folders must be given with forward slashes.
  EXPECT_FALSE(config.SetString("picpath", "C:\\Users\\me\\snapshot\\"));
  EXPECT_TRUE(config.SetString("picpath", "C:/Users/me/snapshot/"));
  EXPECT_TRUE(config.SetString("k", "a=b\rc"));
  EXPECT_EQ(config.entries(), (Map{{"k", "a=b\rc"}, {"picpath", "C:/Users/me/snapshot/"}}));
  std::string value = "untouched";
  EXPECT_FALSE(config.GetString("a=b", &value));
  EXPECT_FALSE(config.GetString("missing", &value));
  EXPECT_EQ(value, "untouched");
}

TEST(ConfigFileTest, GetIntReadsLeadingNumber) {
  // strtol reads the leading number: "7x" gives 7 and "abc" gives 0. "99999999999" is clamped to
  // INT_MAX and "-99999999999" to INT_MIN.
  const std::pair<const char*, int> cases[] = {
      {"12", 12}, {"-3", -3}, {"abc", 0}, {"7x", 7}, {"", 0}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
  ConfigFile config("unused");
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(config.SetString("n", text));
    int value = 42;
    ASSERT_TRUE(config.GetInt("n", &value));
    EXPECT_EQ(value, expected);
  }
  int value = 42;
  // A missing key returns false and leaves the output untouched.
  EXPECT_FALSE(config.GetInt("absent", &value));
  EXPECT_EQ(value, 42);
}

// A save that cannot land reports failure and leaves no temporary file.
TEST(ConfigFileTest, SaveThatCannotLandFailsAndSaysWhy) {
  TestTempDir dir;
  std::filesystem::create_directory(dir.File("taken"));
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {dir.File("no/such/opt.ini"), "cannot create a new file: No such file or directory"},
      {dir.File("taken"), "cannot replace the file: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ConfigFile config(c.path);
    config.SetString("a", "1");
    EXPECT_FALSE(config.Save());
    EXPECT_EQ(config.error(), c.error);
  }
  // Only "taken" remains, so neither failure left a temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  ConfigFile fine(dir.File("opt.ini"));
  // A save with no entries writes an empty file and clears the previous error.
  EXPECT_TRUE(fine.Save());
  EXPECT_EQ(fine.error(), "");
}

// A disk that fills during the write (a file-size limit in a child process
// stands for it): the save fails naming the reason, the old file stays whole
// and no temporary file is left.
TEST(ConfigFileDeathTest, DiskFullDuringTheWriteKeepsTheOldFile) {
  TestTempDir dir;
  const std::string path = dir.File("opt.ini");
  WriteFileBytes(path, "user=old\r\n");
  // This runs in a child process under EXPECT_EXIT. With SIGXFSZ ignored, a write past the
  // 4096-byte limit fails with EFBIG ("File too large") instead of killing the child. The
  // 100000-byte value is far over that limit.
  const auto saveOnAFullDisk = [&path] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ConfigFile config(path);
    config.Load();
    config.SetString("more", std::string(100000, 'm'));
    const bool saved = config.Save();
    std::fprintf(stderr, "error: %s\n", config.error().c_str());
    // _Exit ends the child at once without running destructors, and the exit code 3 tells the
    // parent that Save returned false.
    std::_Exit(saved ? 0 : 3);
  };
  EXPECT_EXIT(saveOnAFullDisk(), ::testing::ExitedWithCode(3), "error: cannot write: File too large");
  EXPECT_EQ(ReadFileBytes(path), "user=old\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Threads saving different versions at once while another loads: every save
// reports success, every load sees one whole version (never an empty or mixed
// file), and the file ends as the last save left it.
TEST(ConfigFileTest, OverlappingSavesNeverLeaveAPartialFile) {
  TestTempDir dir;
  const std::string path = dir.File("opt.ini");
  // 4 writers each make 25 saves of about 32 KiB, so saves overlap one another and the reader's
  // loads.
  constexpr int kWriters = 4;
  constexpr int kSaves = 25;
  const std::string filler(32 * 1024, 'f');
  std::atomic<int> failedSaves{0};
  std::atomic<int> partialLoads{0};
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing) {
      ConfigFile config(path);
      // Load returns false until the first save has created the file.
      if (!config.Load()) continue;  // before the first save
      std::string writer, fill;
      // A load that saw a truncated or mixed file would miss a key or find a shortened filler.
      if (!config.GetString("writer", &writer) || !config.GetString("fill", &fill) || fill != filler)
        ++partialLoads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; n < kSaves; ++n) {
        // Nothing is loaded first, so every save replaces the whole file with exactly the two keys
        // "writer" and "fill".
        ConfigFile config(path);
        config.SetString("writer", std::to_string(w));
        config.SetString("fill", filler);
        if (!config.Save()) ++failedSaves;
      }
    });
  }
  for (auto& t : writers) t.join();
  // writing is cleared only after every writer has joined, so the reader runs through all the
  // saves.
  writing = false;
  reader.join();
  EXPECT_EQ(failedSaves, 0);
  EXPECT_EQ(partialLoads, 0);
  ConfigFile last(path);
  ASSERT_TRUE(last.Load());
  EXPECT_EQ(last.entries().size(), 2u);
  // One entry left: each temporary file was either renamed into place or removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ConfigFileDeathTest, CrashBeforeRenameKeepsOldFile) {
  TestTempDir dir;
  const std::string path = dir.File("opt.ini");
  WriteFileBytes(path, "user=old\r\n");
  // The hook exits the child with code 7 after the temporary file is complete and before the
  // rename.
  EXPECT_EXIT(
      {
        config_file_testing::SetBeforeRenameHook([](const std::string&) { ::_exit(7); });
        ConfigFile config(path);
        config.Load();
        config.SetString("user", "new");
        config.SetString("more", std::string(100000, 'm'));
        config.Save();
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(ReadFileBytes(path), "user=old\r\n");
  // The next save removes the leftover temporary file.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  ConfigFile config(path);
  ASSERT_TRUE(config.Load());
  config.SetString("user", "next");
  // This Save first calls RemoveLeftoverTemps. The leftover's name after "opt.ini.tmp" is a dot
  // and six characters, 7 in all, so it matches and is removed.
  ASSERT_TRUE(config.Save());
  EXPECT_EQ(ReadFileBytes(path), "user=next\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace tavrin
