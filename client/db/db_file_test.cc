// What Open does with the file it is given, and how failures end: a file
// that is no database is left untouched and the client runs without storage;
// a file without the tables gets them; an existing table is never altered; a
// write that fails half-way or cannot commit is rolled back, logged, and
// leaves the lock and the file free.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/log_test_support.h"
#include "client/db/db_schema.h"
#include "client/db/db_test_support.h"
#include "client/db/fault_vfs.h"
#include "client/db/store_file.h"

namespace tavrin::testing {
namespace {

// The CREATE text of a schema object, "" when there is none.
std::string SchemaSql(const std::string& dbPath, const std::string& name) {
  sqlite3* db = nullptr;
  std::string out;
  sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name=?1;", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// SQLite's plan of `sql` on the file, its details joined by "; ".
std::string QueryPlan(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "; ";
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Client.db as the build before the unread index made it, with two rows.
const char kEarlierBuildFile[] =
    "CREATE TABLE MsgInfo(Id INTEGER PRIMARY KEY AUTOINCREMENT,MsgSrc INTEGER NOT NULL,MsgType INTEGER NOT NULL,"
    "DevCid TEXT NOT NULL,PushType INTEGER NOT NULL,TimeStamp INTEGER NOT NULL,Deleted INTEGER NOT NULL DEFAULT 0,"
    "Answered INTEGER NOT NULL DEFAULT 0,Read INTEGER NOT NULL DEFAULT 0,Synced INTEGER NOT NULL DEFAULT 1,"
    "UserName TEXT NOT NULL,Text1 TEXT NOT NULL,Text2 TEXT NOT NULL,Value1 INTEGER NOT NULL,Value2 INTEGER NOT NULL,"
    "Picture1 TEXT NOT NULL,Picture2 TEXT NOT NULL,Picture3 TEXT NOT NULL,Title TEXT NOT NULL,Content TEXT NOT NULL);"
    "CREATE UNIQUE INDEX MsgInfoKey ON MsgInfo("
    "DevCid, TimeStamp, UserName, MsgSrc, (CASE MsgType WHEN 16 THEN 15 ELSE MsgType END));"
    "CREATE INDEX MsgInfoPage ON MsgInfo(UserName, MsgSrc, Deleted, TimeStamp);"
    "CREATE TABLE DownVInfo(Id INTEGER PRIMARY KEY AUTOINCREMENT,DevCid TEXT NOT NULL,StartTime INTEGER NOT NULL,"
    "EndTime INTEGER NOT NULL,State INTEGER NOT NULL,FilePath TEXT NOT NULL,CreateTime INTEGER NOT NULL,"
    "FinishTime INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX DownVInfoKey ON DownVInfo(DevCid, StartTime, EndTime);"
    "CREATE INDEX DownVInfoPage ON DownVInfo(DevCid, StartTime);"
    "INSERT INTO MsgInfo VALUES(NULL,1,3,'c1',1,100,0,0,0,1,'ann','0','0',0,0,'0','0','0','0','0');"
    "INSERT INTO MsgInfo VALUES(NULL,1,3,'c1',1,200,0,0,1,1,'ann','0','0',0,0,'0','0','0','0','0');";

// `text` with each `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The names of the files in `folder`, joined by " ".
std::string FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

// Log lines at error level while the object lives.
class ErrorLog {
 public:
  ErrorLog() : lines_(std::make_shared<CapturedLines>()) {
    LogMessage::AddSink(std::make_unique<CaptureSink>(lines_), LS_ERROR);
  }
  ~ErrorLog() { LogMessage::RemoveAllLogSinks(); }
  bool Has(const std::string& text) {
    for (const auto& line : lines_->Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::shared_ptr<CapturedLines> lines_;
};

class DbFileTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.File("Client.db"); }
  TestTempDir dir_;
  DB db_;
};

TEST_F(DbFileTest, NotADatabaseIsLeftAloneAndEveryOperationFails) {
  std::string garbage(8192, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
  WriteFileBytes(path(), garbage);
  ErrorLog log;

  EXPECT_EQ(db_.Open(path().c_str()), -1);
  EXPECT_TRUE(log.Has("DB open failed"));
  EXPECT_EQ(ReadFileBytes(path()), garbage);

  MsgInfoRows rows;
  EXPECT_EQ(db_.InsertMsgInfo(MakeMsg("ann", 1, "c1", 1)), -1);
  EXPECT_EQ(db_.InsertMsgInfoList({MakeMsg("ann", 1, "c1", 1)}), -1);
  EXPECT_EQ(db_.GetMsgInfoPage("ann", 1, 20, 0, rows), -1);
  EXPECT_EQ(db_.GetUnreadCount("ann", 1), -2);
  EXPECT_EQ(db_.SetMsgInfoRead("ann", 1), -1);
  EXPECT_EQ(db_.InsertDownVInfoList({MakeDown("c1", 1, 2)}), -1);
  EXPECT_EQ(db_.SaveDownVInfo(MakeDown("c1", 1, 2)), -1);
  EXPECT_EQ(db_.GetDownVInfo("c1", 1, 2), -1);
  EXPECT_EQ(db_.ResetSequence("MsgInfo"), -2);
  EXPECT_EQ(db_.IsTableExist("MsgInfo", nullptr), -1);
  EXPECT_TRUE(log.Has("no database open"));
  EXPECT_EQ(ReadFileBytes(path()), garbage);
}

TEST_F(DbFileTest, DamagedPagesFailTheirQueriesWithoutHarm) {
  {
    DB filler;
    ASSERT_EQ(filler.Open(path().c_str()), 0);
    std::list<MsgInfoRecord> list;
    for (int t = 1; t <= 500; ++t) list.push_back(MakeMsg("ann", 1, "c1", t));
    ASSERT_EQ(filler.InsertMsgInfoList(list), 0);
  }
  std::string bytes = ReadFileBytes(path());
  ASSERT_GT(bytes.size(), 16384u);
  for (size_t i = 8192; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
  WriteFileBytes(path(), bytes);
  ErrorLog log;

  if (db_.Open(path().c_str()) == 0) {
    MsgInfoRows rows;
    EXPECT_EQ(db_.GetMsgInfoBySrc("ann", 1, rows), -1);
    EXPECT_TRUE(log.Has("DB Query failed:"));
  } else {
    EXPECT_TRUE(log.Has("DB open failed"));
  }
}

TEST_F(DbFileTest, FileWithoutTablesGetsBoth) {
  ExecOnFile(path(), "CREATE TABLE Other(x); INSERT INTO Other VALUES(7);");
  ASSERT_EQ(db_.Open(path().c_str()), 0);
  EXPECT_EQ(db_.IsTableExist("MsgInfo", nullptr), 1);
  EXPECT_EQ(db_.IsTableExist("DownVInfo", "%AUTOINCREMENT%"), 1);
  EXPECT_EQ(db_.IsTableExist("MsgInfo", "%nothing like this%"), 0);
  EXPECT_EQ(db_.IsTableExist("Missing", nullptr), 0);
  EXPECT_EQ(SchemaSql(path(), "Other"), "CREATE TABLE Other(x)");
  EXPECT_NE(SchemaSql(path(), "MsgInfoKey"), "");
  // MsgSrc compares as a number whatever form the value takes.
  ASSERT_GT(db_.InsertMsgInfo(MakeMsg("ann", 2, "b1", 5)), 0);
  ExecOnFile(path(), "UPDATE MsgInfo SET MsgSrc='2';");
  EXPECT_EQ(db_.GetUnreadCount("ann", 2), 1);
}

TEST_F(DbFileTest, ExistingTableIsNeverAltered) {
  const std::string create =
      "CREATE TABLE MsgInfo(Id INTEGER PRIMARY KEY AUTOINCREMENT, MsgSrc INT, MsgType INT, DevCid TEXT, "
      "PushType INT, TimeStamp INT, Deleted INT, Answered INT, Read INT, Synced INT, UserName TEXT, Text1 TEXT, "
      "Text2 TEXT, Value1 INT, Value2 INT, Picture1 TEXT, Picture2 TEXT, Picture3 TEXT, Title TEXT, Content TEXT)";
  ExecOnFile(path(), create + ";");
  ASSERT_EQ(db_.Open(path().c_str()), 0);
  EXPECT_EQ(SchemaSql(path(), "MsgInfo"), create);
  EXPECT_EQ(SchemaSql(path(), "MsgInfoKey"), "");
  EXPECT_NE(SchemaSql(path(), "MsgInfoUnread"), "");  // an index, not a change of the table
  EXPECT_EQ(db_.IsTableExist("DownVInfo", nullptr), 1);
  EXPECT_GT(db_.InsertMsgInfo(MakeMsg("ann", 1, "c1", 5)), 0);
  MsgInfoRows rows;
  EXPECT_EQ(db_.GetMsgInfoPage("ann", 1, 20, 0, rows), 1);
}

// The message centre's unread counts and its read mark walk the unread
// index alone, never the account's rows; a file of the earlier build gains
// the index when opened, its rows kept.
TEST_F(DbFileTest, UnreadCountsAndTheReadMarkUseTheUnreadIndexAlsoOnAnEarlierFile) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier file" : "new file");
    TestTempDir dir;
    const std::string file = dir.File("Client.db");
    if (earlier) ExecOnFile(file, kEarlierBuildFile);
    DB db;
    ASSERT_EQ(db.Open(file.c_str()), 0);
    EXPECT_NE(QueryPlan(file, db_schema::kCountUnreadMsgInfo).find("USING COVERING INDEX MsgInfoUnread"),
              std::string::npos) << QueryPlan(file, db_schema::kCountUnreadMsgInfo);
    EXPECT_NE(QueryPlan(file, db_schema::kAnyUnreadMsgInfo).find("USING COVERING INDEX MsgInfoUnread"),
              std::string::npos) << QueryPlan(file, db_schema::kAnyUnreadMsgInfo);
    EXPECT_NE(QueryPlan(file, db_schema::kMarkMsgInfoRead).find("USING INDEX MsgInfoUnread"), std::string::npos)
        << QueryPlan(file, db_schema::kMarkMsgInfoRead);
    if (!earlier) continue;
    EXPECT_EQ(db.GetUnreadCount("ann", 1), 1);
    EXPECT_EQ(db.HasUnreadMsgInfo("ann", 1), 1);
    EXPECT_EQ(db.SetMsgInfoRead("ann", 1), 0);
    EXPECT_EQ(db.HasUnreadMsgInfo("ann", 1), 0);
    EXPECT_EQ(MsgRows(file), "ann/1/c1/100 ann/1/c1/200");
  }
}

int64_t FixedNow() { return 1700000000; }

// The name a file unusable at FixedNow() is kept under.
std::string BrokenName(const std::string& path) {
  const std::time_t t = FixedNow();
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return path + ".broken-" + text;
}

unsigned Mode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A file the client cannot use is kept whole under another name, with its
// journal; a new store takes its place and works; SQLite's own reason (not
// "not an error") reaches the log and the caller.
TEST_F(DbFileTest, UnusableFileIsKeptAsideAndANewOneStarted) {
  std::string cut;
  {
    TestTempDir source;
    DB filler;
    ASSERT_EQ(filler.Open(source.File("full.db").c_str()), 0);
    std::list<MsgInfoRecord> list;
    for (int t = 1; t <= 500; ++t) list.push_back(MakeMsg("ann", 1, "c1", t));
    ASSERT_EQ(filler.InsertMsgInfoList(list), 0);
    cut = ReadFileBytes(source.File("full.db"));
    ASSERT_GT(cut.size(), 3 * 4096u);
    cut.resize(cut.size() / 2);
  }
  std::string random(8192, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 131 + 7);
  const struct {
    const char* name;
    std::string bytes;  // written as Client.db; empty: made by `sql`
    const char* sql;
    const char* reason;
  } cases[] = {
      {"cut short", cut, nullptr, "malformed"},
      {"random bytes", random, nullptr, "not a database"},
      {"another program's table", "", "CREATE TABLE MsgInfo(Id INTEGER PRIMARY KEY, Body TEXT);", "no column MsgSrc"},
      {"a view in a table's place", "", "CREATE TABLE t(x); CREATE VIEW DownVInfo AS SELECT x FROM t;",
       "already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempDir dir;
    const std::string file = dir.File("Client.db");
    if (c.sql) {
      ExecOnFile(file, c.sql);
    } else {
      WriteFileBytes(file, c.bytes);
    }
    const std::string before = ReadFileBytes(file);
    ErrorLog log;
    DB db;
    db.SetWallClockForTesting(&FixedNow);
    DB::OpenReport report;

    ASSERT_EQ(db.OpenKeepingBrokenAside(file.c_str(), &report), 0);
    EXPECT_NE(report.error.find(c.reason), std::string::npos) << report.error;
    EXPECT_EQ(report.keptAs, BrokenName(file));
    EXPECT_EQ(ReadFileBytes(report.keptAs), before);
    EXPECT_TRUE(log.Has(c.reason));
    EXPECT_TRUE(log.Has(report.keptAs));
    EXPECT_FALSE(log.Has("not an error"));
    EXPECT_GT(db.InsertMsgInfo(MakeMsg("ann", 1, "c1", 5)), 0);
    EXPECT_EQ(MsgRows(file), "ann/1/c1/5");
    EXPECT_EQ(Mode(file), 0600u);

    // Broken again in the same second: the first kept file stays as it is.
    db.Open(nullptr);
    WriteFileBytes(file, random);
    ASSERT_EQ(db.OpenKeepingBrokenAside(file.c_str(), &report), 0);
    EXPECT_EQ(report.keptAs, BrokenName(file) + "-2");
    EXPECT_EQ(ReadFileBytes(BrokenName(file)), before);
  }
}

// The journal files go with the file they belong to, never meeting the new one.
TEST_F(DbFileTest, KeptAsideWithItsJournals) {
  for (const char* ending : {"", "-journal", "-wal"}) WriteFileBytes(path() + ending, std::string("x") + ending);
  std::string error;
  const std::string kept = KeepBrokenFileAside(path(), FixedNow(), &error);
  EXPECT_EQ(kept, BrokenName(path()));
  EXPECT_EQ(error, "");
  for (const char* ending : {"", "-journal", "-wal"}) {
    EXPECT_FALSE(std::filesystem::exists(path() + ending)) << ending;
    EXPECT_EQ(ReadFileBytes(kept + ending), std::string("x") + ending);
  }
  EXPECT_EQ(KeepBrokenFileAside(path(), FixedNow(), &error), "");
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// Failures that are not the file's content leave it where it is: a store
// held by another program, a folder that is not there.
TEST_F(DbFileTest, FileThatCannotBeReachedIsNotMoved) {
  ASSERT_EQ(db_.Open(path().c_str()), 0);
  ASSERT_GT(db_.InsertMsgInfo(MakeMsg("ann", 1, "c1", 5)), 0);
  db_.Open(nullptr);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  DB::OpenReport report;
  EXPECT_EQ(db_.OpenKeepingBrokenAside(path().c_str(), &report), -1);
  EXPECT_NE(report.error.find("locked"), std::string::npos) << report.error;
  EXPECT_EQ(report.keptAs, "");
  sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(MsgRows(path()), "ann/1/c1/5");
  ASSERT_EQ(db_.OpenKeepingBrokenAside(path().c_str(), &report), 0);
  EXPECT_EQ(report.error, "");

  EXPECT_EQ(db_.OpenKeepingBrokenAside(dir_.File("missing/Client.db").c_str(), &report), -1);
  EXPECT_NE(report.error, "");
  EXPECT_EQ(report.keptAs, "");
  EXPECT_EQ(std::filesystem::directory_iterator(dir_.path())->path().filename(), "Client.db");
}

// SQLite matches the names of tables and columns whatever the case of their
// letters: an earlier build's file that wrote them otherwise is the client's
// own store, opened in place with its rows.
TEST_F(DbFileTest, NamesMatchWhateverTheirCase) {
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  std::string lowerColumns = kEarlierBuildFile;
  for (const char* name : {"MsgSrc", "MsgType", "DevCid", "PushType", "TimeStamp", "UserName"})
    lowerColumns = ReplaceAll(lowerColumns, name, lower(name));
  const struct {
    const char* name;
    std::string sql;
  } cases[] = {
      {"six columns in lower case", lowerColumns},
      {"table names in other cases",
       ReplaceAll(ReplaceAll(kEarlierBuildFile, "MsgInfo", "MSGINFO"), "DownVInfo", "downvinfo")},
      {"every name in lower case", lower(kEarlierBuildFile)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempDir dir;
    const std::string file = dir.File("Client.db");
    ExecOnFile(file, c.sql);
    DB db;
    DB::OpenReport report;
    ASSERT_EQ(db.OpenKeepingBrokenAside(file.c_str(), &report), 0) << report.error;
    EXPECT_EQ(report.keptAs, "");
    MsgInfoRows rows;
    EXPECT_EQ(db.GetMsgInfoPage("ann", 1, 20, 0, rows), 2);
    EXPECT_GT(db.InsertMsgInfo(MakeMsg("ann", 1, "c1", 300)), 0);
    EXPECT_EQ(db.SaveDownVInfo(MakeDown("c1", 1, 2)), 0);
    EXPECT_EQ(MsgRows(file), "ann/1/c1/100 ann/1/c1/200 ann/1/c1/300");
    EXPECT_EQ(FilesIn(dir.path()), "Client.db");
  }
}

// Another program holds the store over the open, past its busy time-out:
// nothing is moved, and the store is opened at its next use once the other
// program lets go; until then each use fails as busy, as a statement on a
// held store does.
TEST_F(DbFileTest, StoreHeldOverTheOpenIsOpenedAtItsNextUse) {
  for (const bool withRows : {true, false}) {
    SCOPED_TRACE(withRows ? "a store with rows" : "an empty file");
    TestTempDir dir;
    const std::string file = dir.File("Client.db");
    if (withRows) ExecOnFile(file, kEarlierBuildFile);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    DB db;
    DB::OpenReport report;
    EXPECT_EQ(db.OpenKeepingBrokenAside(file.c_str(), &report), -1);
    EXPECT_TRUE(report.held);
    EXPECT_EQ(report.keptAs, "");
    if (withRows) {
      EXPECT_EQ(db.InsertMsgInfoList({MakeMsg("ann", 1, "c1", 300)}), -1);
      EXPECT_EQ(DB::LastFailure(), DB::Failure::kBusy);
      EXPECT_EQ(db.SaveDownVInfo(MakeDown("c1", 1, 2)), -1);
      EXPECT_EQ(DB::LastFailure(), DB::Failure::kBusy);
    }

    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // The message centre's first read once the store is let go.
    EXPECT_EQ(db.IsTableExist("MsgInfo", nullptr), 1);
    EXPECT_EQ(db.InsertMsgInfoList({MakeMsg("ann", 1, "c1", 300)}), 0);
    EXPECT_EQ(db.SaveDownVInfo(MakeDown("c1", 1, 2)), 0);
    EXPECT_EQ(MsgRows(file), withRows ? "ann/1/c1/100 ann/1/c1/200 ann/1/c1/300" : "ann/1/c1/300");
    EXPECT_EQ(DownRows(file), "c1/1-2/3");
    EXPECT_EQ(FilesIn(dir.path()), "Client.db");
  }
}

// A store held over the open and no store of this client by the time it is
// let go (replaced meanwhile by other bytes, or by something that cannot be
// opened at all): opened again as it was first opened. OpenKeepingBrokenAside
// keeps a broken file aside and starts a new store then, as at the start;
// what it could not use is heard of once. Open leaves the file as it is.
TEST_F(DbFileTest, StoreHeldOverTheOpenAndBrokenOnceLetGoIsOpenedAgainAsAtTheOpen) {
  std::string junk(40000, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 131 + 7);
  const struct {
    const char* name;
    bool keepingAside;
    bool folder;  // a folder in the file's place rather than junk
    const char* heard;  // "opened keptAs error", "" when nothing is heard
    bool stored;        // a new store took the file's place
  } cases[] = {
      {"junk, kept aside", true, false, "0 kept file is not a database", true},
      {"junk, plain open", false, false, "", false},
      {"a folder, kept aside", true, true, "-1  unable to open database file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempDir dir;
    const std::string file = dir.File("Client.db");
    ExecOnFile(file, kEarlierBuildFile);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    DB db;
    db.SetWallClockForTesting(&FixedNow);
    std::vector<std::string> heard;
    db.SetReopenListener([&](int opened, const DB::OpenReport& report) {
      const std::string kept = report.keptAs == BrokenName(file) ? "kept" : report.keptAs;
      heard.push_back(std::to_string(opened) + " " + kept + " " + report.error);
    });
    DB::OpenReport report;
    ASSERT_EQ(c.keepingAside ? db.OpenKeepingBrokenAside(file.c_str(), &report) : db.Open(file.c_str()), -1);
    if (c.folder) {
      ASSERT_TRUE(std::filesystem::remove(file));
      ASSERT_TRUE(std::filesystem::create_directory(file));
    } else {
      WriteFileBytes(file, junk);
    }
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    const int stored = db.InsertMsgInfoList({MakeMsg("ann", 1, "c1", 300)});
    EXPECT_EQ(stored, c.stored ? 0 : -1);
    EXPECT_EQ(db.InsertMsgInfoList({MakeMsg("ann", 1, "c1", 301)}), stored);  // opened once, heard once
    ASSERT_EQ(heard.size(), std::string(c.heard).empty() ? 0u : 1u);
    if (!heard.empty()) EXPECT_EQ(heard[0].rfind(c.heard, 0), 0u) << heard[0];
    const std::string kept = std::filesystem::path(BrokenName(file)).filename();
    EXPECT_EQ(FilesIn(dir.path()), c.stored ? "Client.db " + kept : "Client.db");
    if (c.stored) {
      EXPECT_EQ(MsgRows(file), "ann/1/c1/300 ann/1/c1/301");
      EXPECT_EQ(ReadFileBytes(BrokenName(file)), junk);
    } else if (!c.folder) {
      EXPECT_EQ(ReadFileBytes(file), junk);
    }
  }
}

// A store that cannot be written: open for reading only (a file of another
// owner, a read-only mount), a folder remounted read-only under it (no
// journal can be made), a failing disk. Its rows can still be read; each
// write fails as kUnwritable with its reason; once the fault is gone the
// next write is stored (a file open for reading only is opened again).
TEST_F(DbFileTest, StoreThatCannotBeWrittenFailsWithItsReasonUntilItCan) {
  using Fault = FaultVfs::Fault;
  const struct {
    const char* name;
    Fault fault;
    bool atOpen;
    const char* reason;
  } cases[] = {
      {"open for reading only", Fault::kReadOnlyFile, true, "attempt to write a readonly database"},
      {"no journal can be made", Fault::kNoJournal, false, "unable to open database file (Read-only file system)"},
      {"every write fails", Fault::kWriteError, false, "disk I/O error (Input/output error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempDir dir;
    const std::string file = dir.File("Client.db");
    ExecOnFile(file, kEarlierBuildFile);
    FaultVfs vfs(dir.path());
    DB db;
    DB::OpenReport report;
    if (c.atOpen) vfs.Set(c.fault);
    ASSERT_EQ(db.OpenKeepingBrokenAside(file.c_str(), &report), 0);
    EXPECT_EQ(report.readOnly, c.atOpen);
    EXPECT_EQ(report.error, c.atOpen ? "the file can only be read" : "");
    vfs.Set(c.fault);

    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_LT(db.InsertMsgInfoList({MakeMsg("ann", 1, "c1", 300)}), 0);
      EXPECT_EQ(DB::LastFailure(), DB::Failure::kUnwritable);
      EXPECT_EQ(DB::LastFailureText(), c.reason);
    }
    MsgInfoRows rows;
    EXPECT_EQ(db.GetMsgInfoPage("ann", 1, 20, 0, rows), 2);
    EXPECT_EQ(db.GetUnreadCount("ann", 1), 1);

    vfs.Set(Fault::kNone);
    EXPECT_EQ(db.InsertMsgInfoList({MakeMsg("ann", 1, "c1", 300)}), 0);
    EXPECT_EQ(MsgRows(file), "ann/1/c1/100 ann/1/c1/200 ann/1/c1/300");
    EXPECT_EQ(FilesIn(dir.path()), "Client.db");
  }
}

// The store is its owner's alone: a new file, and one an earlier build left
// open to others.
TEST_F(DbFileTest, StoreIsReadableByItsOwnerOnly) {
  ASSERT_EQ(db_.Open(path().c_str()), 0);
  ASSERT_GT(db_.InsertMsgInfo(MakeMsg("ann", 1, "c1", 5)), 0);
  EXPECT_EQ(Mode(path()), 0600u);
  db_.Open(nullptr);
  ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
  ASSERT_EQ(db_.Open(path().c_str()), 0);
  EXPECT_EQ(Mode(path()), 0600u);
  EXPECT_EQ(MsgRows(path()), "ann/1/c1/5");
}

TEST_F(DbFileTest, FileThatCannotBeOpened) {
  ErrorLog log;
  EXPECT_EQ(db_.Open(dir_.File("missing/Client.db").c_str()), -1);
  EXPECT_EQ(db_.Open(nullptr), -1);
  EXPECT_TRUE(log.Has("DB open failed"));
  EXPECT_EQ(db_.DeleteDownVInfoById(1), -1);
}

// The lock is free when another thread can run an operation; a hang fails
// the test instead of blocking it.
void ExpectLockFree(DB& db) {
  auto other = std::async(std::launch::async, [&db] { return db.GetDownVInfo("c1", 1, 2); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(other.get(), 0);
}

TEST_F(DbFileTest, FailedStepRollsTheBatchBack) {
  ASSERT_EQ(db_.Open(path().c_str()), 0);
  ExecOnFile(path(),
             "CREATE TRIGGER Refuse BEFORE INSERT ON DownVInfo WHEN NEW.StartTime=666 "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  ErrorLog log;
  EXPECT_EQ(db_.InsertDownVInfoList({MakeDown("c1", 1, 2), MakeDown("c1", 666, 700), MakeDown("c1", 3, 4)}), -1);
  EXPECT_TRUE(log.Has("DB op failed:refused"));
  EXPECT_EQ(DownRows(path()), "");
  ExpectLockFree(db_);
  ExecOnFile(path(), "INSERT INTO DownVInfo VALUES(NULL,'c2',1,2,3,'',0,0);");  // no transaction left open
  EXPECT_EQ(db_.InsertDownVInfoList({MakeDown("c1", 1, 2)}), 0);
  EXPECT_EQ(DownRows(path()), "c2/1-2/3 c1/1-2/3");
}

TEST_F(DbFileTest, CommitBlockedByAReaderFailsAndRollsBack) {
  ASSERT_EQ(db_.Open(path().c_str()), 0);
  ASSERT_EQ(db_.InsertMsgInfo(MakeMsg("ann", 1, "c1", 1)), 1);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM MsgInfo;", nullptr, nullptr, nullptr), SQLITE_OK);
  ErrorLog log;

  EXPECT_EQ(db_.InsertMsgInfoList({MakeMsg("ann", 1, "c1", 2), MakeMsg("ann", 1, "c1", 3)}), -2);
  EXPECT_EQ(db_.SetDownVInfoState("c1", {{1, 2}}, 2), -2);
  EXPECT_EQ(db_.DeleteMsgInfo("ann", nullptr, -1), -2);
  EXPECT_EQ(db_.ResetSequence("MsgInfo"), -2);
  EXPECT_TRUE(log.Has("DB insert failed:"));
  EXPECT_TRUE(log.Has("DB del error:"));
  EXPECT_TRUE(log.Has("DB update failed:"));
  ExpectLockFree(db_);

  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(MsgRows(path()), "ann/1/c1/1");
  EXPECT_EQ(db_.InsertMsgInfoList({MakeMsg("ann", 1, "c1", 2)}), 0);
  EXPECT_EQ(MsgRows(path()), "ann/1/c1/1 ann/1/c1/2");
}

}  // namespace
}  // namespace tavrin::testing
