// Tests of the start-up's places: the working directory, the skin folder
// and the single-instance lock file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "client/common/client_log.h"

#include "client/app/single_instance_lock.h"
#include "client/app/skin_folder.h"
#include "client/testing/test_temp_dir.h"
#include "client/app/working_directory.h"

namespace tavrin {
namespace {

// Saves one variable at construction and, at destruction, puts it back or unsets it if it was
// unset; had_ tells an unset variable from an empty one.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    if (value) saved_ = value, had_ = true;
  }
  ~EnvGuard() {
    if (had_)
      ::setenv(name_, saved_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(WorkingDirectoryTest, ResolvesFromTheEnvironment) {
  EnvGuard a("TAVRIN_HOME"), b("XDG_DATA_HOME"), c("HOME");
  // The expectations fix the order. A non-empty TAVRIN_HOME wins, and an empty one counts as
  // unset. An absolute XDG_DATA_HOME gets "tavrin" appended without a doubled slash, while a
  // relative one is passed over for HOME/.local/share/tavrin. With none of the three set, the
  // result is empty.
  const struct {
    const char* tavrinHome;
    const char* xdgDataHome;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/srv/t", "/x", "/h", "/srv/t"},
      {nullptr, "/x/data", "/h", "/x/data/tavrin"},
      {"", "/x/data/", "/h", "/x/data/tavrin"},
      {nullptr, "relative", "/h", "/h/.local/share/tavrin"},
      {nullptr, nullptr, "/h", "/h/.local/share/tavrin"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    for (auto [name, value] : {std::pair{"TAVRIN_HOME", c.tavrinHome}, std::pair{"XDG_DATA_HOME", c.xdgDataHome},
                               std::pair{"HOME", c.home}}) {
      // A null value means unset, so every case writes all three variables afresh and none carries
      // over.
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
    EXPECT_EQ(ResolveWorkingDirectory(), c.expected);
  }
}

TEST(WorkingDirectoryTest, FreshFolderIsCreatedOwnerOnlyAndEntered) {
  TestTempDir dir;
  // EnterWorkingDirectory changes the whole process's current directory, so the old one is kept to
  // return to. getcwd with a null buffer allocates, and the result is freed below.
  char* saved = ::getcwd(nullptr, 0);
  // Neither a nor b exists yet, so entering must create every missing parent.
  const std::string home = dir.File("a/b/tavrin");
  std::string error;
  ASSERT_TRUE(EnterWorkingDirectory(home, &error)) << error;
  char* now = ::getcwd(nullptr, 0);
  EXPECT_EQ(std::string(now), home);
  struct stat st{};
  ASSERT_EQ(::stat(home.c_str(), &st), 0);
  // Masking with 0777 compares the permission bits only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Entering it again keeps what is there.
  WriteFileBytes(home + "/opt.ini", "user=x\r\n");
  ASSERT_TRUE(EnterWorkingDirectory(home, &error));
  // A relative read that finds the file proves the process is inside home and that the file was
  // kept.
  EXPECT_EQ(ReadFileBytes("opt.ini"), "user=x\r\n");
  ASSERT_EQ(::chdir(saved), 0);
  std::free(now);
  std::free(saved);
  // A file in the way is a clear error.
  WriteFileBytes(dir.File("file"), "");
  EXPECT_FALSE(EnterWorkingDirectory(dir.File("file"), &error));
  EXPECT_NE(error.find("file"), std::string::npos);
  EXPECT_FALSE(EnterWorkingDirectory("", &error));
}

std::vector<std::string>& LoggedLines() {
  static std::vector<std::string> lines;
  return lines;
}
void CaptureLog(ClientLogSeverity, const char*, const std::string& text) { LoggedLines().push_back(text); }

// An existing data folder that group or others may write to loses that right
// with a log line and is entered; a shared (sticky) one, and one that belongs
// to another user (checked only where the test may give a folder away), are
// refused.
TEST(WorkingDirectoryTest, FolderOthersMayWriteIsTightenedAndAForeignOneRefused) {
  TestTempDir dir;
  char* saved = ::getcwd(nullptr, 0);
  const std::string home = dir.File("shared");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask, so chmod afterwards sets 0777 exactly.
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
  LoggedLines().clear();
  const ClientLogSink previous = SetClientLogSink(&CaptureLog);
  std::string error;
  EXPECT_TRUE(EnterWorkingDirectory(home, &error)) << error;
  SetClientLogSink(previous);
  struct stat st{};
  ASSERT_EQ(::stat(home.c_str(), &st), 0);
  // Only the write bits for group and others are removed: 0777 becomes 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(LoggedLines().size(), 1u);
  EXPECT_NE(LoggedLines()[0].find("was writable by others"), std::string::npos);
  // Returns to the saved directory, since the successful entry moved the process into home.
  ASSERT_EQ(::chdir(saved), 0);

  // A shared folder keeps everyone's rights and is not used.
  const std::string shared = dir.File("sticky");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  // 01777 is full rights plus the sticky bit, the mode of a shared folder such as /tmp.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  EXPECT_FALSE(EnterWorkingDirectory(shared, &error));
  EXPECT_NE(error.find("shared folder"), std::string::npos) << error;
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  // The 07777 mask includes the sticky bit, so this checks that the folder was left exactly as
  // made.
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  // Only root may give a folder to another owner, so this part runs only as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(home.c_str(), 4321, 4321), 0);
    EXPECT_FALSE(EnterWorkingDirectory(home, &error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    char* now = ::getcwd(nullptr, 0);
    // A refused folder leaves the current directory where it was.
    EXPECT_EQ(std::string(now), std::string(saved));
    std::free(now);
  }
  std::free(saved);
}

TEST(SkinFolderTest, BesideTheExecutableFirstThenInstallPrefix) {
  TestTempDir dir;
  // With exeDir at prefix/bin, the second candidate is prefix/share/tavrin/Velmora. Each step
  // below creates a folder of higher priority and expects it to win.
  const std::string exeDir = dir.File("prefix/bin");
  const std::string dataDir = dir.File("other/share");
  std::filesystem::create_directories(exeDir);
  EXPECT_EQ(FindSkinFolder(exeDir, dataDir), "");
  std::filesystem::create_directories(dataDir + "/tavrin/Velmora");
  EXPECT_EQ(FindSkinFolder(exeDir, dataDir), dataDir + "/tavrin/Velmora");
  std::filesystem::create_directories(dir.File("prefix/share/tavrin/Velmora"));
  EXPECT_EQ(FindSkinFolder(exeDir, dataDir), dir.File("prefix/share/tavrin/Velmora"));
  std::filesystem::create_directories(exeDir + "/Velmora");
  EXPECT_EQ(FindSkinFolder(exeDir, dataDir), exeDir + "/Velmora");
  EXPECT_FALSE(ExecutableDirectory().empty());
}

TEST(SingleInstanceLockTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  TestTempDir dir;
  const std::string path = SingleInstanceLock::PathIn(dir.path());
  EXPECT_EQ(path, dir.File("Tavrin.lock"));
  EXPECT_EQ(SingleInstanceLock::PathIn("/work/dir/"), "/work/dir/Tavrin.lock");

  // Two objects in one process still exclude each other, because each opens the file on its own
  // and flock locks belong to the open file, not to the process.
  SingleInstanceLock first(path);
  SingleInstanceLock second(path);
  ASSERT_TRUE(first.TryLock());
  EXPECT_FALSE(second.TryLock());
  EXPECT_FALSE(second.held());
  first.Unlock();
  EXPECT_TRUE(second.TryLock());
  EXPECT_FALSE(first.TryLock());
  SingleInstanceLock nowhere(dir.File("no/such/Tavrin.lock"));
  // A missing parent folder is an open failure, so TryLock is false here too, though no one holds
  // a lock.
  EXPECT_FALSE(nowhere.TryLock());
}

// Only a lock someone else holds means "already running"; a lock file that
// cannot be opened is an error that names the file and the reason.
TEST(SingleInstanceLockTest, TakenHeldAndErrorAreTold) {
  TestTempDir dir;
  WriteFileBytes(dir.File("plain"), "");
  // A plain file as parent makes open fail with ENOTDIR, and a directory at the lock path makes it
  // fail with EISDIR.
  std::filesystem::create_directories(dir.File("lockdir/Tavrin.lock"));
  SingleInstanceLock holder(dir.File("Tavrin.lock"));
  // holder keeps Tavrin.lock for the whole loop, so that case sees kHeld.
  ASSERT_EQ(holder.Lock(), SingleInstanceLock::Outcome::kTaken);
  using Outcome = SingleInstanceLock::Outcome;
  const struct {
    std::string path;
    Outcome outcome;
    const char* error;
  } cases[] = {
      {dir.File("fresh.lock"), Outcome::kTaken, ""},
      {dir.File("Tavrin.lock"), Outcome::kHeld, ""},
      {dir.File("plain/Tavrin.lock"), Outcome::kError, "Not a directory"},
      {dir.File("missing/Tavrin.lock"), Outcome::kError, "No such file or directory"},
      {dir.File("lockdir/Tavrin.lock"), Outcome::kError, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SingleInstanceLock lock(c.path);
    std::string error;
    EXPECT_EQ(lock.Lock(&error), c.outcome);
    EXPECT_EQ(lock.held(), c.outcome == Outcome::kTaken);
    if (c.outcome == Outcome::kError) {
      // The reason is strerror's text, so these expectations rely on its usual English messages.
      EXPECT_EQ(error, "cannot open " + c.path + ": " + c.error);
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

}  // namespace
}  // namespace tavrin
