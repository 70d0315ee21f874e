// SqliteStatementCache: prepared statements kept per connection, so a query
// that runs again is reset and re-bound instead of prepared anew. Only
// connections registered with Attach use it; Detach finalizes what is kept
// and must come before the connection is closed (SQLite refuses to close a
// connection with statements alive). A statement is handed out to one user at
// a time: a second user of the same text while the first holds it gets a
// fresh one, which the cache keeps too, up to a bound. Statements are reset
// and their bindings cleared when given back, so a kept statement holds no
// read lock and no value of an earlier query. SQLite prepares a kept
// statement again by itself when the schema changes.
#pragma once

#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrin {

class SqliteStatementCache {
 public:
  // Statements kept per connection at most; more are finalized when given
  // back (the statement texts are a small fixed set, so in use this bound is
  // not reached).
  static constexpr size_t kMaxKept = 64;

  // Starts keeping statements of `db`.
  static void Attach(sqlite3* db);
  // Finalizes every kept statement of `db` and stops keeping them. Statements
  // handed out at that moment are finalized when given back.
  static void Detach(sqlite3* db);
  // Detach, then sqlite3_close.
  static void Close(sqlite3* db);

  // A kept statement of `db` with exactly the text `sql`, now handed out;
  // null when `db` is not attached or none is idle.
  static sqlite3_stmt* Take(sqlite3* db, std::string_view sql);
  // Gives back a statement of `db` prepared from `sql`: reset, bindings
  // cleared, then kept (when `db` is attached and the bound allows) or
  // finalized.
  static void Give(sqlite3* db, std::string_view sql, sqlite3_stmt* stmt);
  // Statements kept (idle or handed out) for `db`, for tests.
  static size_t KeptForTesting(sqlite3* db);
};

}  // namespace tavrin
