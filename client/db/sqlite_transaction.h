// SqliteTransaction: a deferred transaction on a connection that is rolled
// back when the object goes away without a successful Commit, so every
// failure path and early return leaves the connection outside a transaction.
#pragma once

struct sqlite3;

namespace tavrin {

class SqliteTransaction {
 public:
  explicit SqliteTransaction(sqlite3* db) : db_(db) {}
  ~SqliteTransaction();

  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // BEGIN; false on failure (nothing to roll back then).
  bool Begin();
  // COMMIT; false on failure, and the transaction is then rolled back.
  bool Commit();

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace tavrin
