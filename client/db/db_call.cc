// Failure logging shared by the DB operations.
#include "client/db/db_call.h"

#include <sqlite3.h>

#include "base/qzt_log.h"
#include "client/db/db.h"

namespace tavrin {
namespace {

thread_local DB::Failure t_lastFailure = DB::Failure::kNone;

DB::Failure Classify(sqlite3* db) {
  if (!db) return DB::Failure::kOther;
  switch (sqlite3_errcode(db)) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DB::Failure::kBusy;
    case SQLITE_FULL:
      return DB::Failure::kFull;
    default:
      return DB::Failure::kOther;
  }
}

}  // namespace

DB::Failure DB::LastFailure() { return t_lastFailure; }

void DbCall::LogFailure(const SqliteStatement* st, const char* text) const {
  constexpr int kError = 2;
  // Read here, before a roll-back resets the connection's error.
  t_lastFailure = Classify(db_);
  if (st) QZT_LOG(kError) << st->sql();
  QZT_LOG(kError) << text << (db_ ? sqlite3_errmsg(db_) : "no database open");
}

}  // namespace tavrin
