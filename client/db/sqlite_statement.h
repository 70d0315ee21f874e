// SqliteStatement: one prepared statement of a connection, finalized with the
// object, or on a connection that keeps its statements (SqliteStatementCache)
// taken from and given back to that store. Values only ever reach SQL through the Bind calls, never as text
// pasted into a statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrin {

class SqliteStatement {
 public:
  // Prepares `sql` on `db`; ok() tells whether it worked (a null `db` fails).
  // `sql` must outlive the object.
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();

  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // The statement as prepared, with its parameters as placeholders.
  std::string_view sql() const { return sql_; }
  // The result code of the failed prepare, or of the last failed step.
  int error() const { return error_; }

  // Parameters count from 1. Texts are bound as copies; a null text binds "".
  void Bind(int index, int64_t value);
  void BindText(int index, std::string_view text);
  void BindText(int index, const char* text) { BindText(index, std::string_view(text ? text : "")); }
  // Binds the values to parameters 1, 2, ... in order: texts as texts,
  // integers as 64-bit integers.
  template <typename... Values>
  void BindAll(const Values&... values) {
    int index = 0;
    (BindOne(++index, values), ...);
  }

  // Runs one step: a row, the end, or an error (kept in error()).
  enum StepResult { kRow, kDone, kError };
  StepResult Step();
  // Steps until done, skipping rows; false on an error.
  bool Run();
  // Makes the statement ready to run again with new values.
  void Reset();

  int64_t ColumnInt64(int column) const;
  // The column as text (empty for NULL); valid until the next step or reset.
  std::string_view ColumnText(int column) const;

 private:
  void BindOne(int index, const char* text) { BindText(index, text); }
  void BindOne(int index, std::string_view text) { BindText(index, text); }
  void BindOne(int index, const std::string& text) { BindText(index, std::string_view(text)); }
  template <typename Int, typename = std::enable_if_t<std::is_integral_v<Int>>>
  void BindOne(int index, Int value) {
    Bind(index, static_cast<int64_t>(value));
  }

  sqlite3* db_;
  std::string_view sql_;
  sqlite3_stmt* stmt_ = nullptr;
  int error_ = 0;
};

}  // namespace tavrin
