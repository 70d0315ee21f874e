// client_db_bench.cc: times DB::InsertMsgInfoList of 10,000 messages and the
// message page queries on a table of 50,000 rows, against the sqlite3 C API
// running the same statements on a file with the same schema: prepared once,
// values bound, the inserts in one transaction. Rounds alternate between the
// two; prints median, minimum and maximum of each and the ratio of medians,
// and the load average at the start and the end.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "bench/latency_figures.h"
#include "bench/load_average.h"
#include "client/db/db.h"
#include "client/db/record_text.h"

namespace {

using namespace tavrin;
using bench::Clock;

// Rows per timed list insert, rows in the page-query table, and the number of queries that make up
// one page sample.
constexpr int kInsertRows = 10000;
constexpr int kTableRows = 50000;
constexpr int kPageQueries = 2000;
// Each round yields one sample for each side.
constexpr int kRounds = 7;
constexpr int kPageRounds = 21;

// Builds the k-th message. DevCid cycles through cam0..cam7 and the TimeStamp is unique per k, so
// kInsert's NOT EXISTS check never skips a row; for example, k=11 gives cam3, 1700000011 and
// alarm_11_1.jpg.
MsgInfoRecord Message(int k) {
  MsgInfoRecord r{};
  r.MsgSrc = 1;
  r.MsgType = 3;
  CopyRecordText(r.DevCid, "cam" + std::to_string(k % 8));
  r.PushType = 1;
  r.TimeStamp = 1700000000 + k;
  CopyRecordText(r.UserName, "ann@example.invalid");
  CopyRecordText(r.Text1, "0");
  CopyRecordText(r.Text2, "0");
  CopyRecordText(r.Picture1, "alarm_" + std::to_string(k) + "_1.jpg");
  CopyRecordText(r.Picture2, "alarm_" + std::to_string(k) + "_2.jpg");
  CopyRecordText(r.Title, "Motion detected");
  CopyRecordText(r.Content, "It's the front door camera");
  return r;
}

// The statement DB::InsertMsgInfo runs for a message, with its values bound.
const char kInsert[] =
    "INSERT INTO MsgInfo(MsgSrc,MsgType,DevCid,PushType,TimeStamp,Deleted,Answered,Read,Synced,UserName,"
    "Text1,Text2,Value1,Value2,Picture1,Picture2,Picture3,Title,Content) "
    "SELECT ?1,?2,?3,?4,?5,?6,?7,?8,1,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18 "
    "WHERE NOT EXISTS (SELECT 1 FROM MsgInfo WHERE DevCid=?3 AND TimeStamp=?5 AND UserName=?9 AND MsgSrc=?1 "
    "AND (CASE MsgType WHEN 16 THEN 15 ELSE MsgType END)=(CASE ?2 WHEN 16 THEN 15 ELSE ?2 END)) "
    "ON CONFLICT DO NOTHING RETURNING Id;";

// RawPage reads columns by position in this order: 0 is Id, 5 is TimeStamp, and 6 through 19 are
// the rest.
const char kColumns[] =
    "Id,MsgSrc,MsgType,DevCid,PushType,TimeStamp,Deleted,Answered,Read,Synced,"
    "UserName,Text1,Text2,Value1,Value2,Picture1,Picture2,Picture3,Title,Content";

// A connection of the C API's own on a file DB::Open made.
class Raw {
 public:
  // The file is opened without SQLITE_OPEN_CREATE, so it must already exist (FreshFile makes it);
  // any failure aborts.
  explicit Raw(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
  }
  ~Raw() { sqlite3_close(db_); }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    // Any prepare error aborts, so a timed loop never runs on a null statement.
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      std::abort();
    return stmt;
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

 private:
  sqlite3* db_ = nullptr;
};

void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  // The length is passed explicitly, so the text need not end in a NUL; SQLITE_TRANSIENT makes
  // SQLite copy it, so a temporary from RecordText may go away after the call.
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The inserts through the C API: one prepared statement, one transaction.
void RawInsert(Raw& raw, const std::list<MsgInfoRecord>& list) {
  // There are 18 parameters for 19 columns, because Synced is the literal 1 in kInsert.
  sqlite3_stmt* stmt = raw.Prepare(kInsert);
  raw.Exec("BEGIN;");
  for (const MsgInfoRecord& r : list) {
    sqlite3_bind_int(stmt, 1, r.MsgSrc);
    sqlite3_bind_int(stmt, 2, r.MsgType);
    BindText(stmt, 3, RecordText(r.DevCid));
    sqlite3_bind_int(stmt, 4, r.PushType);
    sqlite3_bind_int64(stmt, 5, r.TimeStamp);
    sqlite3_bind_int(stmt, 6, r.Deleted);
    sqlite3_bind_int(stmt, 7, r.Answered);
    sqlite3_bind_int(stmt, 8, r.Read);
    BindText(stmt, 9, RecordText(r.UserName));
    BindText(stmt, 10, RecordText(r.Text1));
    BindText(stmt, 11, RecordText(r.Text2));
    sqlite3_bind_int64(stmt, 12, r.Value1);
    sqlite3_bind_int(stmt, 13, r.Value2);
    BindText(stmt, 14, RecordText(r.Picture1));
    BindText(stmt, 15, RecordText(r.Picture2));
    BindText(stmt, 16, RecordText(r.Picture3));
    BindText(stmt, 17, RecordText(r.Title));
    BindText(stmt, 18, RecordText(r.Content));
    // RETURNING yields a row for each inserted message, so the loop steps until no rows remain;
    // the row itself is not read.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    // The reset lets the next record's bindings and step reuse the same prepared statement.
    sqlite3_reset(stmt);
  }
  raw.Exec("COMMIT;");
  sqlite3_finalize(stmt);
}

// Steps a prepared page query, reading every column as the DB does into
// its records; returns the rows.
int RawPage(sqlite3_stmt* stmt) {
  int rows = 0;
  // One record is overwritten on every row. Columns 6 through 19 are copied into Content or Value1
  // by storage type, which copies data of the same kinds without mapping each field.
  MsgInfoRecord r{};
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    r.MsgSrc = sqlite3_column_int(stmt, 1);
    r.MsgType = sqlite3_column_int(stmt, 2);
    CopyRecordText(r.DevCid, reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
    r.PushType = sqlite3_column_int(stmt, 4);
    r.TimeStamp = sqlite3_column_int64(stmt, 5);
    for (int c = 6; c < 20; ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
        CopyRecordText(r.Content, reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
      } else {
        r.Value1 = sqlite3_column_int64(stmt, c);
      }
    }
    ++rows;
  }
  // sqlite3_reset keeps the bindings, so the user bound once in main carries over to the next
  // query.
  sqlite3_reset(stmt);
  return rows;
}

// A fresh file with the schema, as DB::Open makes it.
void FreshFile(const std::string& path) {
  // The old file is removed, so DB::Open writes the schema into a new, empty file.
  std::filesystem::remove(path);
  DB db;
  if (db.Open(path.c_str()) != 0) std::abort();
}

// Prints the DB figures, then the C API figures, then the ratio of the DB median to the C API
// median.
void Report(const std::string& what, const std::vector<double>& ours, const std::vector<double>& raw) {
  std::printf("%s\n", what.c_str());
  const bench::Figures a = bench::PrintFigures("  DB", ours, "ms");
  const bench::Figures b = bench::PrintFigures("  sqlite3 C API, prepared once", raw, "ms");
  bench::PrintRatio("  DB / C API", a, b);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tavrin-db-bench-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so pattern then names the created directory.
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  bench::PrintLoadAverage("start");

  // List insert.
  std::list<MsgInfoRecord> list;
  // The list is built once, before any timing, so building records is never measured.
  for (int k = 0; k < kInsertRows; ++k) list.push_back(Message(k));
  std::vector<double> ours, raw;
  for (int round = 0; round < kRounds; ++round) {
    const std::string a = dir + "/ours.db", b = dir + "/raw.db";
    // Both files are recreated every round, so each round inserts into an empty table.
    FreshFile(a);
    FreshFile(b);
    {
      DB db;
      if (db.Open(a.c_str()) != 0) return 1;
      // The clock starts after Open, so only the insert is timed; the C API side likewise opens
      // its connection before t0.
      const auto t0 = Clock::now();
      if (db.InsertMsgInfoList(list) != 0) return 1;
      ours.push_back(bench::Ms(t0, Clock::now()));
    }
    {
      Raw connection(b);
      const auto t0 = Clock::now();
      RawInsert(connection, list);
      raw.push_back(bench::Ms(t0, Clock::now()));
    }
  }
  Report("InsertMsgInfoList, 10000 rows in one transaction", ours, raw);

  // Pages on 50,000 rows: the first page, and a keyset page in the middle.
  const std::string table = dir + "/table.db";
  FreshFile(table);
  DB db;
  if (db.Open(table.c_str()) != 0) return 1;
  // The same list is reused, cleared and rebuilt with 50000 messages for the query table.
  list.clear();
  for (int k = 0; k < kTableRows; ++k) list.push_back(Message(k));
  if (db.InsertMsgInfoList(list) != 0) return 1;
  Raw connection(table);
  // This key would belong to row k = 25000 (TimeStamp 1700025000, Id 25001) if Ids count from 1 in
  // insert order; the keyset page asks for the 20 rows before it.
  const int64_t midTime = 1700000000 + kTableRows / 2;
  const int midId = kTableRows / 2 + 1;
  const std::string user = "ann@example.invalid";
  // The shared SELECT prefix; ?1 is the user name, and each page statement appends its own
  // ordering.
  const std::string where = std::string("SELECT ") + kColumns +
                            " FROM MsgInfo WHERE UserName=?1 AND MsgSrc=1 AND Deleted=0 ";
  const struct {
    const char* name;
    std::string statement;
    std::function<int()> run;
  } pages[] = {
      {"GetMsgInfoPage, newest 20 of 50000 rows", where + "ORDER BY TimeStamp DESC, Id DESC LIMIT 20 OFFSET 0;",
       [&] {
         MsgInfoRows rows;
         return db.GetMsgInfoPage(user.c_str(), 1, 20, 0, rows);
       }},
      {"GetMsgInfoPageByKey, 20 older rows in the middle of 50000",
       where + "AND (TimeStamp, Id) < (" + std::to_string(midTime) + ", " + std::to_string(midId) +
           ") ORDER BY TimeStamp DESC, Id DESC LIMIT 20;",
       [&] {
         MsgInfoRows rows;
         return db.GetMsgInfoPageByKey(user.c_str(), 1, midTime, midId, true, rows);
       }},
  };
  for (const auto& page : pages) {
    // Each page's C API statement is prepared, and its user bound, once for all rounds.
    sqlite3_stmt* stmt = connection.Prepare(page.statement);
    BindText(stmt, 1, user);
    ours.clear();
    raw.clear();
    // Each side goes first in every other round.
    for (int round = 0; round < kPageRounds; ++round) {
      const auto oursOnce = [&] {
        const auto t0 = Clock::now();
        // A sample spans 2000 queries; any page without exactly 20 rows makes main return 1, so
        // both sides must read full pages.
        for (int q = 0; q < kPageQueries; ++q)
          if (page.run() != 20) return false;
        ours.push_back(bench::Ms(t0, Clock::now()));
        return true;
      };
      const auto rawOnce = [&] {
        const auto t0 = Clock::now();
        for (int q = 0; q < kPageQueries; ++q)
          if (RawPage(stmt) != 20) return false;
        raw.push_back(bench::Ms(t0, Clock::now()));
        return true;
      };
      // Even rounds run the DB first and odd rounds the C API first, so neither side always runs
      // second; && stops the round at the first failed side.
      if (!(round % 2 == 0 ? oursOnce() && rawOnce() : rawOnce() && oursOnce())) return 1;
    }
    sqlite3_finalize(stmt);
    Report(std::string(page.name) + ", " + std::to_string(kPageQueries) + " queries", ours, raw);
  }
  // The temporary directory and every database file in it are removed once both reports are
  // printed.
  std::filesystem::remove_all(dir);
  bench::PrintLoadAverage("end");
  return 0;
}
