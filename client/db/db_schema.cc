// CREATE statements of Client.db's tables and their indexes, and their
// creation.
#include "client/db/db_schema.h"

#include <sqlite3.h>

#include "client/db/sqlite_statement.h"
#include "client/db/sqlite_transaction.h"

namespace tavrin::db_schema {

const char kCreateMsgInfo[] =
    "CREATE TABLE MsgInfo("
    "Id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "MsgSrc INTEGER NOT NULL,"
    "MsgType INTEGER NOT NULL,"
    "DevCid TEXT NOT NULL,"
    "PushType INTEGER NOT NULL,"
    "TimeStamp INTEGER NOT NULL,"
    "Deleted INTEGER NOT NULL DEFAULT 0,"
    "Answered INTEGER NOT NULL DEFAULT 0,"
    "Read INTEGER NOT NULL DEFAULT 0,"
    "Synced INTEGER NOT NULL DEFAULT 1,"
    "UserName TEXT NOT NULL,"
    "Text1 TEXT NOT NULL,"
    "Text2 TEXT NOT NULL,"
    "Value1 INTEGER NOT NULL,"
    "Value2 INTEGER NOT NULL,"
    "Picture1 TEXT NOT NULL,"
    "Picture2 TEXT NOT NULL,"
    "Picture3 TEXT NOT NULL,"
    "Title TEXT NOT NULL,"
    "Content TEXT NOT NULL);"
    // The message key; its leading (DevCid, TimeStamp) also serves the
    // lookups by device and second.
    "CREATE UNIQUE INDEX MsgInfoKey ON MsgInfo("
    "DevCid, TimeStamp, UserName, MsgSrc, (CASE MsgType WHEN 16 THEN 15 ELSE MsgType END));"
    // Pages of one account and source, newest first; the rowid (Id) closes
    // every index entry, so (TimeStamp, Id) keysets are served in order.
    "CREATE INDEX MsgInfoPage ON MsgInfo(UserName, MsgSrc, Deleted, TimeStamp);";

// The unread counts and the read mark of one account and source, answered
// from the index alone. A MsgInfo made before it existed gains it on open.
const char kCreateMsgInfoUnread[] =
    "CREATE INDEX IF NOT EXISTS MsgInfoUnread ON MsgInfo(UserName, MsgSrc, Read, Deleted);";

// A device tab cleared by the user whose clear the server may not have had:
// its messages up to UpTo (the newest the client knew of at the click) are
// deleted, here and, by the next sign-in, there. A file made before it
// existed gains it on open; no other table refers to it.
const char kCreateMsgClearMark[] =
    "CREATE TABLE IF NOT EXISTS MsgClearMark("
    "UserName TEXT NOT NULL,"
    "DevCid TEXT NOT NULL,"
    "UpTo INTEGER NOT NULL,"
    "PRIMARY KEY(UserName, DevCid));";

const char kCountUnreadMsgInfo[] =
    "SELECT count(*) FROM MsgInfo WHERE UserName=?1 AND MsgSrc=?2 AND Read=0 AND Deleted=0;";
const char kAnyUnreadMsgInfo[] =
    "SELECT EXISTS(SELECT 1 FROM MsgInfo WHERE UserName=?1 AND MsgSrc=?2 AND Read=0 AND Deleted=0);";
const char kMarkMsgInfoRead[] = "UPDATE MsgInfo SET Read=1 WHERE Read=0 AND UserName=?1 AND MsgSrc=?2;";
// A step of the mark, found through MsgInfoUnread: rows stored after the
// mark began (Id above ?3) stay unread.
const char kMarkSomeMsgInfoRead[] =
    "UPDATE MsgInfo SET Read=1 WHERE Id IN "
    "(SELECT Id FROM MsgInfo WHERE UserName=?1 AND MsgSrc=?2 AND Read=0 AND Id<=?3 LIMIT ?4);";
const char kLastMsgInfoId[] = "SELECT ifnull(max(Id), 0) FROM MsgInfo;";

const char kCreateDownVInfo[] =
    "CREATE TABLE DownVInfo("
    "Id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "DevCid TEXT NOT NULL,"
    "StartTime INTEGER NOT NULL,"
    "EndTime INTEGER NOT NULL,"
    "State INTEGER NOT NULL,"
    "FilePath TEXT NOT NULL,"
    "CreateTime INTEGER NOT NULL,"
    "FinishTime INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX DownVInfoKey ON DownVInfo(DevCid, StartTime, EndTime);"
    // Pages of one camera by (StartTime, Id).
    "CREATE INDEX DownVInfoPage ON DownVInfo(DevCid, StartTime);";

namespace {

// SQLite's names match whatever the case of their ASCII letters.
std::string FoldCase(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// 1 when the table exists, 0 when not, -1 when the file cannot be read.
int TableExists(sqlite3* db, const char* name) {
  SqliteStatement st(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE;");
  if (!st.ok()) return -1;
  st.BindText(1, name);
  if (st.Step() != SqliteStatement::kRow) return -1;
  return st.ColumnInt64(0) > 0 ? 1 : 0;
}

// The connection's last error (never SQLITE_OK) and its message. Read at the
// failure: the transaction's roll-back would reset both to "not an error".
SchemaResult LastError(sqlite3* db, bool foreign = false) {
  SchemaResult result;
  result.code = sqlite3_errcode(db);
  if (result.code == SQLITE_OK) result.code = SQLITE_ERROR;
  result.message = sqlite3_errmsg(db);
  // A plain SQL error in a schema step means the names are taken by
  // something that is not the client's table.
  result.foreign = foreign && result.code == SQLITE_ERROR;
  return result;
}

// The first of `columns` (comma-separated) the table lacks; "" when it has
// them all, or when its columns cannot be read (the error is then the
// connection's).
std::string MissingColumn(sqlite3* db, const char* table, const std::string& columns, bool* readFailed) {
  SqliteStatement st(db, "SELECT name FROM pragma_table_info(?1);");
  *readFailed = !st.ok();
  if (*readFailed) return {};
  st.BindText(1, table);
  std::string present = ",";
  for (;;) {
    const int step = st.Step();
    if (step == SqliteStatement::kDone) break;
    if (step != SqliteStatement::kRow) {
      *readFailed = true;
      return {};
    }
    present += FoldCase(std::string(st.ColumnText(0))) + ",";
  }
  size_t from = 0;
  while (from <= columns.size()) {
    size_t to = columns.find(',', from);
    if (to == std::string::npos) to = columns.size();
    const std::string name = columns.substr(from, to - from);
    if (present.find("," + FoldCase(name) + ",") == std::string::npos) return name;
    from = to + 1;
  }
  return {};
}

}  // namespace

SchemaResult CreateMissingTables(sqlite3* db) {
  SqliteTransaction tx(db);
  if (!tx.Begin()) return LastError(db);
  const struct {
    const char* name;
    const char* create;
    const char* columns;
  } tables[] = {{"MsgInfo", kCreateMsgInfo, kMsgInfoColumns}, {"DownVInfo", kCreateDownVInfo, kDownVInfoColumns}};
  for (const auto& t : tables) {
    const int exists = TableExists(db, t.name);
    if (exists < 0) return LastError(db);
    if (exists == 0) {
      if (sqlite3_exec(db, t.create, nullptr, nullptr, nullptr) != SQLITE_OK) return LastError(db, true);
      continue;
    }
    bool readFailed = false;
    const std::string missing = MissingColumn(db, t.name, t.columns, &readFailed);
    if (readFailed) return LastError(db);
    if (!missing.empty()) {
      SchemaResult result;
      result.code = SQLITE_ERROR;
      result.message = std::string("table ") + t.name + " has no column " + missing;
      result.foreign = true;
      return result;
    }
  }
  // A file that can only be read does without the index (its queries are
  // the same, only slower) and the clear marks (it stores no rows and sends
  // no deletion).
  if (sqlite3_db_readonly(db, "main") != 1) {
    for (const char* sql : {kCreateMsgInfoUnread, kCreateMsgClearMark})
      if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return LastError(db, true);
  }
  if (!tx.Commit()) return LastError(db);
  return {};
}

}  // namespace tavrin::db_schema
