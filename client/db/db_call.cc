// Failure logging shared by the DB operations.
#include "client/db/db_call.h"

#include <sqlite3.h>

#include "base/qzt_log.h"

namespace tavrin {

void DbCall::LogFailure(const SqliteStatement* st, const char* text) const {
  constexpr int kError = 2;
  if (st) QZT_LOG(kError) << st->sql();
  QZT_LOG(kError) << text << (db_ ? sqlite3_errmsg(db_) : "no database open");
}

}  // namespace tavrin
