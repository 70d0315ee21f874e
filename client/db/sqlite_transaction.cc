// Scoped transactions over the SQLite C API.
#include "client/db/sqlite_transaction.h"

#include <sqlite3.h>

namespace tavrin {

SqliteTransaction::~SqliteTransaction() {
  // The rollback's own result is of no use here: a connection that cannot
  // roll back has already ended the transaction itself.
  if (open_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteTransaction::Begin() {
  open_ = db_ && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  return open_;
}

bool SqliteTransaction::Commit() {
  if (!open_) return false;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  open_ = false;
  return true;
}

}  // namespace tavrin
