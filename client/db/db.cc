// DB's life cycle, the table-existence query and the sequence reset; the
// operations on each table are in db_msg_info.cc and db_down_v_info.cc.
#include "client/db/db.h"

#include <sqlite3.h>

#include <cstring>
#include <ctime>

#include "base/qzt_log.h"
#include "client/db/store_file.h"
#include "client/db/db_call.h"
#include "client/db/db_schema.h"
#include "client/db/sqlite_statement_cache.h"
#include "client/db/sqlite_transaction.h"

namespace tavrin {
namespace {

constexpr int kBusyTimeoutMs = 200;

// Guards the process-wide pointer (creation and release).
std::mutex g_instanceLock;
DB* g_instance = nullptr;

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

DB* DB::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instanceLock);
  if (!g_instance) g_instance = new DB();
  return g_instance;
}

int DB::Release() {
  std::lock_guard<std::mutex> lock(g_instanceLock);
  delete g_instance;  // closes the connection under its own lock
  g_instance = nullptr;
  return 0;
}

DB::DB() : wallClock_(&SystemSeconds) {}

DB::~DB() {
  std::lock_guard<std::recursive_mutex> lock(dbLock_);
  SqliteStatementCache::Close(db_.exchange(nullptr));
}

void DB::SetWallClockForTesting(WallClock clock) { wallClock_.store(clock ? clock : &SystemSeconds); }

void DB::SetStatementObserverForTesting(StatementObserver observer) {
  std::lock_guard<std::recursive_mutex> lock(dbLock_);
  observer_ = std::move(observer);
  InstallObserver();
}

int DB::ExecForTesting(const char* sql) {
  std::lock_guard<std::recursive_mutex> lock(dbLock_);
  return sqlite3_exec(db_.current(), sql, nullptr, nullptr, nullptr);
}

void DB::InstallObserver() {
  sqlite3* db = db_.current();
  if (!db) return;
  if (!observer_) {
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    return;
  }
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE,
                   [](unsigned, void* context, void* statement, void*) {
                     auto* stmt = static_cast<sqlite3_stmt*>(statement);
                     StatementRun run;
                     const char* sql = sqlite3_sql(stmt);
                     run.sql = sql ? sql : "";
                     run.write = sqlite3_stmt_readonly(stmt) == 0;
                     run.steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
                     (*static_cast<StatementObserver*>(context))(run);
                     return 0;
                   },
                   &observer_);
}

int64_t DB::Now() const { return wallClock_.load()(); }

int DB::Open(const char* path) {
  std::lock_guard<std::recursive_mutex> lock(dbLock_);
  keepBrokenAside_ = false;
  return OpenFile(path, nullptr);
}

int DB::OpenFile(const char* path, OpenFailure* failure) {
  std::lock_guard<std::recursive_mutex> lock(dbLock_);
  SqliteStatementCache::Close(db_.exchange(nullptr));
  reopen_ = Reopen::kNo;
  closedBecause_ = Failure::kOther;
  if (!path) return -1;
  CreateOwnerOnly(path);
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(path, &db, flags, nullptr);
  db_schema::SchemaResult result;
  // SQLite opens a file it may not write (its rights, a read-only mount)
  // for reading, and says so only here.
  bool readOnly = false;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    readOnly = sqlite3_db_readonly(db, "main") == 1;
    result = db_schema::CreateMissingTables(db);
  } else {
    result.code = rc;
    result.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
  const int code = result.code & 0xff;
  const bool held = code == SQLITE_BUSY || code == SQLITE_LOCKED;
  if (held || readOnly) {
    // Opened again once that may help: the other program lets go, the file
    // becomes writable.
    reopen_ = held ? Reopen::kAtNextUse : Reopen::kOnceWritable;
    reopenPath_ = path;
  }
  if (failure) {
    failure->held = held;
    failure->readOnly = readOnly;
  }
  if (result.code != SQLITE_OK) {
    QZT_LOG(2) << "DB open failed: " << path << ": " << result.message
               << (held ? "; opened again at its next use" : "");
    sqlite3_close(db);
    if (held) closedBecause_ = Failure::kBusy;
    if (failure) {
      failure->message = result.message;
      failure->unusable = result.foreign || code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    }
    return -1;
  }
  if (readOnly) {
    const std::string reason = ReadOnlyReason(path);
    QZT_LOG(2) << "DB: " << path << ": " << reason << "; open for reading until it can be written";
    if (failure) failure->message = reason;
  }
  SqliteStatementCache::Attach(db);
  db_.store(db);
  InstallObserver();
  return 0;
}

sqlite3* DB::ConnectionForUse() {
  const bool again = reopen_ == Reopen::kAtNextUse ||
                     (reopen_ == Reopen::kOnceWritable && StoreFileWritable(reopenPath_));
  if (again) OpenAgain();
  sqlite3* db = db_.current();
  if (!db) DbCall::NoteNoConnection(closedBecause_);
  return db;
}

void DB::OpenAgain() {
  const std::string path = reopenPath_;
  OpenReport report;
  const int opened = keepBrokenAside_ ? OpenOrKeepAside(path.c_str(), &report) : OpenFile(path.c_str(), nullptr);
  if (opened == 0 && reopen_ == Reopen::kNo) QZT_LOG(1) << "DB: " << path << " opened again";
  // Nobody but the listener hears of it: the failures of the operations
  // that follow say only that no store is open. A store still held, or open
  // for reading only, is told by the writes it refuses.
  const bool untold = keepBrokenAside_ && !report.held && (opened != 0 || !report.keptAs.empty());
  if (untold && reopenListener_) reopenListener_(opened, report);
}

void DB::SetReopenListener(ReopenListener listener) {
  std::lock_guard<std::recursive_mutex> lock(dbLock_);
  reopenListener_ = std::move(listener);
}

int DB::OpenKeepingBrokenAside(const char* path, OpenReport* report) {
  std::lock_guard<std::recursive_mutex> lock(dbLock_);
  keepBrokenAside_ = true;
  return OpenOrKeepAside(path, report);
}

int DB::OpenOrKeepAside(const char* path, OpenReport* report) {
  OpenReport ignored;
  if (!report) report = &ignored;
  *report = OpenReport();
  OpenFailure failure;
  const int opened = OpenFile(path, &failure);
  report->error = failure.message;
  report->held = failure.held;
  report->readOnly = failure.readOnly;
  if (opened == 0) return 0;
  // A file the client cannot use is kept for the user under another name:
  // nothing in it is deleted, and a new store takes its place.
  if (!failure.unusable) return -1;
  std::string moveError;
  report->keptAs = KeepBrokenFileAside(path, Now(), &moveError);
  if (report->keptAs.empty()) {
    QZT_LOG(2) << "DB: " << path << " cannot be kept aside: " << moveError;
    return -1;
  }
  QZT_LOG(2) << "DB: " << path << " (" << failure.message << ") kept as " << report->keptAs
             << "; a new one is started";
  return OpenFile(path, nullptr);
}

int DB::IsTableExist(const char* table, const char* pattern) {
  if (!table) return -1;
  std::lock_guard<std::recursive_mutex> lock(dbLock_);
  const DbCall call(db_.load());
  const char* sql = pattern
      ? "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1 AND sql LIKE ?2;"
      : "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1;";
  int64_t count = 0;
  const int r = call.QueryFirst(
      sql,
      [&](SqliteStatement& st) {
        st.BindText(1, table);
        if (pattern) st.BindText(2, pattern);
      },
      [&](const SqliteStatement& st) { count = st.ColumnInt64(0); }, "DB Query error:");
  return r < 0 ? -1 : static_cast<int>(count);
}

int DB::ResetSequence(const char* table) {
  // The table name is part of the statement text, so it comes from this list
  // only, never from the caller.
  const char* maxSql = nullptr;
  if (table && std::strcmp(table, "MsgInfo") == 0) {
    maxSql = "SELECT max(Id) FROM MsgInfo;";
  } else if (table && std::strcmp(table, "DownVInfo") == 0) {
    maxSql = "SELECT max(Id) FROM DownVInfo;";
  } else if (table) {
    QZT_LOG(2) << "DB ResetSequence: no such table";
    return -1;
  }
  std::lock_guard<std::recursive_mutex> lock(dbLock_);
  const DbCall call(db_.load());
  if (!table) {
    return call.Write("DELETE FROM sqlite_sequence;", [](SqliteStatement&) {}, "DB update failed:",
                      "DB update failed:") == 0
               ? 0
               : -2;
  }
  int64_t maxId = 0;
  if (call.QueryFirst(maxSql, [](SqliteStatement&) {}, [&](const SqliteStatement& st) { maxId = st.ColumnInt64(0); },
                      "DB del failed:") < 0) {
    return -2;
  }
  SqliteTransaction tx(call.db());
  if (!tx.Begin()) {
    call.LogFailure(nullptr, "DB update failed:");
    return -2;
  }
  const auto bind = [&](SqliteStatement& st) {
    st.BindText(1, table);
    st.Bind(2, maxId + 1);
  };
  // A table that never had a row has no sequence row yet: it gets one, so the
  // next Id is the same either way.
  if (call.Write("UPDATE sqlite_sequence SET seq=?2 WHERE name=?1;", bind, "DB update failed:",
                 "DB update failed:") != 0 ||
      call.Write("INSERT INTO sqlite_sequence(name, seq) SELECT ?1, ?2 "
                 "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name=?1);",
                 bind, "DB update failed:", "DB update failed:") != 0) {
    return -2;
  }
  if (!tx.Commit()) {
    call.LogFailure(nullptr, "DB update failed:");
    return -2;
  }
  return 0;
}

}  // namespace tavrin
