// Thin RAII layer over the SQLite C API's prepared statements.
#include "client/db/sqlite_statement.h"

#include <sqlite3.h>

#include "client/db/sqlite_statement_cache.h"

namespace tavrin {

// A kept statement of the same text is reused first; only when none is idle is a new one prepared,
// as PERSISTENT since it may be kept a long time.
SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
  if (!db_) {
    error_ = SQLITE_MISUSE;
    return;
  }
  stmt_ = SqliteStatementCache::Take(db_, sql);
  if (stmt_) {
    error_ = SQLITE_OK;
    return;
  }
  error_ = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                              nullptr);
  if (error_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

// Give resets the statement and clears its bindings, then keeps or finalizes it; a null stmt_ is
// ignored there.
SqliteStatement::~SqliteStatement() { SqliteStatementCache::Give(db_, sql_, stmt_); }

void SqliteStatement::Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void SqliteStatement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call; null data
  // binds "" rather than NULL.
  sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

SqliteStatement::StepResult SqliteStatement::Step() {
  if (!stmt_) return kError;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return kRow;
  if (rc == SQLITE_DONE) return kDone;
  // A failed step overwrites error_, so error() then reports the step's code.
  error_ = rc;
  return kError;
}

bool SqliteStatement::Run() {
  for (;;) {
    switch (Step()) {
      // Rows are stepped over and discarded.
      case kRow: continue;
      case kDone: return true;
      case kError: return false;
    }
  }
}

void SqliteStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int64_t SqliteStatement::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view SqliteStatement::ColumnText(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

}  // namespace tavrin
