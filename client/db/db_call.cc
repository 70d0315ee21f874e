// Failure logging shared by the DB operations.
#include "client/db/db_call.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

#include "base/qzt_log.h"
#include "client/db/db.h"
#include "client/db/store_file.h"

namespace tavrin {
namespace {

thread_local DB::Failure t_lastFailure = DB::Failure::kNone;
thread_local std::string t_lastFailureText;
// Set by the DB just before an operation that has no connection; read once.
thread_local DB::Failure t_noConnection = DB::Failure::kOther;

DB::Failure Classify(sqlite3* db) {
  if (!db) return std::exchange(t_noConnection, DB::Failure::kOther);
  switch (sqlite3_errcode(db)) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DB::Failure::kBusy;
    case SQLITE_FULL:
      return DB::Failure::kFull;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      return DB::Failure::kUnwritable;
    default:
      return DB::Failure::kOther;
  }
}

std::string FailureText(sqlite3* db) {
  if (!db) return "no database open";
  std::string text = sqlite3_errmsg(db);
  const int code = sqlite3_errcode(db);
  if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN && code != SQLITE_IOERR) return text;
  // Why the store cannot be written: asked of the file and its folder, as
  // the errno SQLite keeps may be a later call's; else that errno.
  const char* file = sqlite3_db_filename(db, "main");
  std::string why = file && *file ? WhyNotWritable(file) : "";
  if (why.empty() && code != SQLITE_READONLY && sqlite3_system_errno(db) != 0)
    why = std::strerror(sqlite3_system_errno(db));
  return why.empty() ? text : text + " (" + why + ")";
}

}  // namespace

DB::Failure DB::LastFailure() { return t_lastFailure; }

std::string DB::LastFailureText() { return t_lastFailureText; }

void DbCall::NoteNoConnection(DB::Failure failure) { t_noConnection = failure; }

void DbCall::LogFailure(const SqliteStatement* st, const char* text) const {
  constexpr int kError = 2;
  // Read here, before a roll-back resets the connection's error.
  t_lastFailure = Classify(db_);
  t_lastFailureText = FailureText(db_);
  if (st) QZT_LOG(kError) << st->sql();
  QZT_LOG(kError) << text << t_lastFailureText;
}

}  // namespace tavrin
