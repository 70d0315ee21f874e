// DbCall: the steps every DB operation is made of, run on an open (or null)
// connection by an operation that already holds the DB's lock: one write, a
// batch of writes in one transaction, a query. Each logs its failure as the
// statement followed by the operation's error text and SQLite's message, and
// maps it to the operation's result code.
#pragma once

#include <deque>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "client/db/db.h"
#include "client/db/sqlite_statement.h"
#include "client/db/sqlite_transaction.h"

struct sqlite3;

namespace tavrin {

// A binder for the DbCall steps that binds `values` to parameters 1, 2, ...
// (see SqliteStatement::BindAll). It refers to the values, so it is made in
// the statement that runs the step.
template <typename... Values>
auto Params(const Values&... values) {
  return [&values...](SqliteStatement& st) { st.BindAll(values...); };
}

class DbCall {
 public:
  explicit DbCall(sqlite3* db) : db_(db) {}

  sqlite3* db() const { return db_; }

  // Logs the statement (when given) and then `text` with SQLite's message.
  void LogFailure(const SqliteStatement* st, const char* text) const;

  // What an operation about to run on the calling thread without a
  // connection fails as (see DB::LastFailure); its failure then reads it.
  static void NoteNoConnection(DB::Failure failure);

  // One statement in its own implicit transaction: 0; -1 when it cannot be
  // prepared (logged with `prepareError`); -2 when it fails (`runError`).
  template <typename Bind>
  int Write(std::string_view sql, Bind&& bind, const char* prepareError, const char* runError) const {
    SqliteStatement st(db_, sql);
    if (!st.ok()) {
      LogFailure(&st, prepareError);
      return -1;
    }
    bind(st);
    if (!st.Run()) {
      LogFailure(&st, runError);
      return -2;
    }
    return 0;
  }

  // The statement once per item, in order, in one transaction that commits
  // once: 0; -1 when the transaction or the statement cannot start or a step
  // fails (everything rolled back); -2 when the commit fails.
  template <typename Items, typename Bind>
  int Batch(std::string_view sql, const Items& items, Bind&& bind, const char* error,
            const char* commitError) const {
    return Batch({sql}, items, bind, error, commitError);
  }
  // The same with several statements, each run for an item in the order
  // given, every one bound by `bind`.
  template <typename Items, typename Bind>
  int Batch(std::initializer_list<std::string_view> sqls, const Items& items, Bind&& bind, const char* error,
            const char* commitError) const {
    SqliteTransaction tx(db_);
    if (!tx.Begin()) {
      LogFailure(nullptr, error);
      return -1;
    }
    std::deque<SqliteStatement> statements;
    for (std::string_view sql : sqls) {
      if (!statements.emplace_back(db_, sql).ok()) {
        LogFailure(&statements.back(), error);
        return -1;
      }
    }
    for (const auto& item : items) {
      for (SqliteStatement& st : statements) {
        st.Reset();
        bind(st, item);
        if (!st.Run()) {
          LogFailure(&st, error);
          return -1;
        }
      }
    }
    if (!tx.Commit()) {
      LogFailure(&statements.back(), commitError);
      return -2;
    }
    return 0;
  }

  // Hands each row of a query to `each`: the row count, or -1 (rows handed
  // before a failure stay handed).
  template <typename Bind, typename Each>
  int QueryEach(std::string_view sql, Bind&& bind, Each&& each, const char* error) const {
    SqliteStatement st(db_, sql);
    if (!st.ok()) {
      LogFailure(&st, error);
      return -1;
    }
    bind(st);
    int count = 0;
    for (;;) {
      switch (st.Step()) {
        case SqliteStatement::kDone:
          return count;
        case SqliteStatement::kError:
          LogFailure(&st, error);
          return -1;
        case SqliteStatement::kRow:
          each(static_cast<const SqliteStatement&>(st));
          ++count;
          break;
      }
    }
  }

  // Appends one record per row, read by `read`, which sets every field of
  // the record (it is not cleared first): the row count, or -1 (rows appended
  // before a failure stay).
  template <typename Record, typename Bind, typename Read>
  int QueryRows(std::string_view sql, Bind&& bind, std::vector<std::unique_ptr<Record>>& out, Read&& read,
                const char* error) const {
    return QueryEach(
        sql, bind,
        [&](const SqliteStatement& st) {
          auto record = std::make_unique_for_overwrite<Record>();
          read(st, *record);
          out.push_back(std::move(record));
        },
        error);
  }

  // Runs a query for its first row, handed to `read`: 1 with a row, 0
  // without, -1 on failure.
  template <typename Bind, typename Read>
  int QueryFirst(std::string_view sql, Bind&& bind, Read&& read, const char* error) const {
    SqliteStatement st(db_, sql);
    if (!st.ok()) {
      LogFailure(&st, error);
      return -1;
    }
    bind(st);
    switch (st.Step()) {
      case SqliteStatement::kRow:
        read(st);
        return 1;
      case SqliteStatement::kDone:
        return 0;
      case SqliteStatement::kError:
        break;
    }
    LogFailure(&st, error);
    return -1;
  }

 private:
  sqlite3* db_;
};

}  // namespace tavrin
