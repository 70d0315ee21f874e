/*
 * Supports the database tests: DbTest opens a fresh DB on Client.db in a temporary folder, and the
 * builders make records with fixed filler texts. The row views read a table through a read-only
 * connection of their own, in Id order, so a test can check the file's contents apart from the DB
 * under test. ExecOnFile writes to the file through a separate connection as well.
 */
#include "client/db/db_test_support.h"

#include <sqlite3.h>

#include "client/db/record_text.h"

namespace tavrin::testing {
namespace {

// Returns the first column of every row of `sql`, joined by single spaces. It returns "" when the
// file cannot be opened, and it records a test failure when the query cannot be prepared.
std::string Join(const std::string& dbPath, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The client stores messages on the SDK's thread while a test reads:
    // wait out its write as the client's own connections do.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += ' ';
        out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
    } else {
      ADD_FAILURE() << sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
  }
  // sqlite3_open_v2 can hand back a connection even when it fails, so the close runs in every
  // case; closing a null handle does nothing.
  sqlite3_close(db);
  return out;
}

}  // namespace

// PushType follows the source: kMsgSrcSystem gives -1, kMsgSrcDoorbell gives 4 and any other
// source gives 1. Id and the fields not set here stay zero.
MsgInfoRecord MakeMsg(const std::string& user, int src, const std::string& cid, int64_t time, int type) {
  MsgInfoRecord r{};
  r.MsgSrc = src;
  r.MsgType = type;
  CopyRecordText(r.DevCid, cid);
  r.PushType = src == kMsgSrcSystem ? -1 : (src == kMsgSrcDoorbell ? 4 : 1);
  r.TimeStamp = time;
  CopyRecordText(r.UserName, user);
  CopyRecordText(r.Text1, "0");
  CopyRecordText(r.Text2, "0");
  CopyRecordText(r.Title, "title");
  CopyRecordText(r.Content, "content");
  return r;
}

// For cid "c1" and start 10 this gives FilePath "/v/c1-10.avi" and CreateTime 1010; FinishTime
// stays 0.
DownVInfoRecord MakeDown(const std::string& cid, int64_t start, int64_t end, int state) {
  DownVInfoRecord r{};
  CopyRecordText(r.DevCid, cid);
  r.StartTime = start;
  r.EndTime = end;
  r.State = state;
  CopyRecordText(r.FilePath, "/v/" + cid + "-" + std::to_string(start) + ".avi");
  r.CreateTime = start + 1000;
  return r;
}

std::string MsgRows(const std::string& dbPath) {
  return Join(dbPath, "SELECT UserName||'/'||MsgSrc||'/'||DevCid||'/'||TimeStamp FROM MsgInfo ORDER BY Id;");
}

std::string MsgTypedRows(const std::string& dbPath) {
  return Join(dbPath,
              "SELECT DevCid||'/'||MsgType||'/'||TimeStamp||IIF(Deleted=1,'+deleted','') FROM MsgInfo ORDER BY Id;");
}

std::string DownRows(const std::string& dbPath) {
  return Join(dbPath, "SELECT DevCid||'/'||StartTime||'-'||EndTime||'/'||State FROM DownVInfo ORDER BY Id;");
}

void ExecOnFile(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  // ASSERT_EQ returns from this void function when the open fails.
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Open must return 0 on the new file before any test body runs.
void DbTest::SetUp() {
  ASSERT_FALSE(dir_.path().empty());
  db_ = std::make_unique<DB>();
  ASSERT_EQ(db_->Open(path().c_str()), 0);
}

}  // namespace tavrin::testing
