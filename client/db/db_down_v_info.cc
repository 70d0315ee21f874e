// DB operations on the DownVInfo table.
#include "client/db/db.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "client/db/db_call.h"
#include "client/db/db_rows.h"
#include "client/db/db_schema.h"
#include "client/db/record_text.h"

namespace tavrin {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// "SELECT <all columns> FROM DownVInfo WHERE <where>".
std::string SelectDownVInfo(const char* where) {
  // The `where` text is appended as given, with its own ORDER BY, LIMIT and semicolon; the callers
  // build each such string once, in a function-level static.
  return std::string("SELECT ") + db_schema::kDownVInfoColumns + " FROM DownVInfo WHERE " + where;
}

// A segment queued again is updated in place; only a new one reaches an
// INSERT. SQLite takes an AUTOINCREMENT Id for every row an INSERT is
// handed, also one that a conflict clause then replaces or drops, and a
// replaced row would change its Id.
const char kRequeueSegment[] =
    "UPDATE DownVInfo SET State=?4, FilePath=?5, CreateTime=?6, FinishTime=0 "
    "WHERE DevCid=?1 AND StartTime=?2 AND EndTime=?3;";
// Batch runs this right after kRequeueSegment with the same bindings, so one of the two changes a
// row: a stored segment is updated there and skipped here by NOT EXISTS, and a new one is missed
// there and added here. Both store FinishTime 0.
const char kAddSegment[] =
    "INSERT INTO DownVInfo(DevCid,StartTime,EndTime,State,FilePath,CreateTime,FinishTime) "
    "SELECT ?1,?2,?3,?4,?5,?6,0 "
    "WHERE NOT EXISTS (SELECT 1 FROM DownVInfo WHERE DevCid=?1 AND StartTime=?2 AND EndTime=?3);";

// Parameters are the state, the finish time, then the segment key (cid, start, end), the order
// both state setters bind. A key that matches no row changes nothing and is not a failure.
const char kSetState[] =
    "UPDATE DownVInfo SET State=?1, FinishTime=?2 WHERE DevCid=?3 AND StartTime=?4 AND EndTime=?5;";

// Reads rows into `out` and narrows [*minId, *maxId] to their Ids, from
// INT64_MAX and 0 before the first row.
int QueryWithIdRange(const DbCall& call, const std::string& sql, const std::function<void(SqliteStatement&)>& bind,
                     int64_t* minId, int64_t* maxId, DownVInfoRows& out) {
  *minId = std::numeric_limits<int64_t>::max();
  *maxId = 0;
  // QueryRows appends without clearing `out`, so the Id range covers only the rows read by this
  // call; with no rows it keeps INT64_MAX and 0 and the result is 0.
  return call.QueryRows(sql, bind, out,
                        [&](const SqliteStatement& st, DownVInfoRecord& r) {
                          ReadDownVInfoRow(st, r);
                          if (r.Id < *minId) *minId = r.Id;
                          if (r.Id > *maxId) *maxId = r.Id;
                        },
                        "DB Query failed:");
}

}  // namespace

// An empty list gives -1 before the lock is taken. Every record runs both statements inside one
// transaction, so one failing record rolls back all the records before it.
int DB::InsertDownVInfoList(const std::list<DownVInfoRecord>& records) {
  if (records.empty()) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Batch(
      {kRequeueSegment, kAddSegment}, records,
      [](SqliteStatement& st, const DownVInfoRecord& r) {
        // Six values for ?1 to ?6, shared by both statements; the record's FinishTime is not
        // bound, as both statements store 0.
        st.BindAll(RecordText(r.DevCid), r.StartTime, r.EndTime, r.State, RecordText(r.FilePath), r.CreateTime);
      },
      "DB op failed:", "DB op failed:");
}

// A new key inserts all seven columns from the record; a stored one changes only State and
// FinishTime, keeping its FilePath and CreateTime. dbLock_ is recursive, so GetDownVInfo can take
// it again on this thread.
int DB::SaveDownVInfo(const DownVInfoRecord& record) {
  // The lookup runs under the same hold of the lock as the write, so another
  // thread cannot store the segment in between.
  Lock lock(dbLock_);
  const std::string cid(RecordText(record.DevCid));
  const int64_t id = GetDownVInfo(cid.c_str(), record.StartTime, record.EndTime);
  // A failed lookup writes nothing; 0 below means no stored row.
  if (id < 0) return -1;
  const DbCall call(db_.load());
  if (id == 0) {
    return call.Write(
        "INSERT INTO DownVInfo(DevCid,StartTime,EndTime,State,FilePath,CreateTime,FinishTime) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7);",
        Params(cid, record.StartTime, record.EndTime, record.State, RecordText(record.FilePath),
               record.CreateTime, record.FinishTime),
        "DB op failed:", "DB op failed:");
  }
  return call.Write(
      "UPDATE DownVInfo SET State=?1, FinishTime=?2 WHERE Id=?3;",
      Params(record.State, record.FinishTime, id),
      "DB op failed:", "DB op failed:");
}

int DB::DeleteDownVInfoByCid(const char* cid) {
  if (!cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(
      "DELETE FROM DownVInfo WHERE DevCid=?1;", Params(cid), "DB op failed:", "DB del error:");
}

int DB::DeleteDownVInfo(const char* cid, int64_t start, int64_t end) {
  if (!cid || start == 0 || end == 0) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(
      "DELETE FROM DownVInfo WHERE DevCid=?1 AND StartTime=?2 AND EndTime=?3;",
      Params(cid, start, end), "DB op failed:", "DB del failed:");
}

int DB::DeleteDownVInfoById(int64_t id) {
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(
      "DELETE FROM DownVInfo WHERE Id=?1;", Params(id), "DB op failed:", "DB del error:");
}

int DB::GetDownVInfoRange(const char* cid, int64_t* min, int64_t* max, const char* column) {
  if (!cid || !min || !max || !column) return -1;
  const char* sql = nullptr;
  // Only these two fixed names choose a statement, so `column` never becomes SQL text; any other
  // name, State included, gives -1.
  if (std::strcmp(column, "Id") == 0) {
    sql = "SELECT min(Id), max(Id) FROM DownVInfo WHERE DevCid=?1;";
  } else if (std::strcmp(column, "StartTime") == 0) {
    sql = "SELECT min(StartTime), max(StartTime) FROM DownVInfo WHERE DevCid=?1;";
  } else {
    return -1;
  }
  *min = 0;
  *max = 0;
  // The aggregate yields one row even for a cid with no segments; its NULL min and max are read
  // back as 0 and 0 in the tests, and a failed query leaves both at 0.
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryFirst(
      sql, Params(cid),
      [&](const SqliteStatement& st) {
        *min = st.ColumnInt64(0);
        *max = st.ColumnInt64(1);
      },
      "DB Query failed:");
  return r < 0 ? -1 : 0;
}

int DB::GetDownVInfoLatest(const char* cid, int limit, int64_t* minId, int64_t* maxId, DownVInfoRows& out) {
  if (!cid || limit <= 0 || !minId || !maxId) return -1;
  // Newest StartTime first, equal StartTimes by descending Id; `limit` must be at least 1.
  static const std::string sql = SelectDownVInfo("DevCid=?1 ORDER BY StartTime DESC, Id DESC LIMIT ?2;");
  Lock lock(dbLock_);
  return QueryWithIdRange(
      DbCall(db_.load()), sql, Params(cid, limit), minId, maxId, out);
}

// Rows are chosen by Id alone, above `id` when `newer` and below otherwise, then ordered by
// StartTime, newest first, up to 20.
int DB::GetDownVInfoPage(bool newer, int64_t id, std::string cid, int64_t* minId, int64_t* maxId,
                         DownVInfoRows& out) {
  if (!minId || !maxId) return -1;
  static const std::string newerSql =
      SelectDownVInfo("DevCid=?1 AND Id>?2 ORDER BY StartTime DESC, Id DESC LIMIT 20;");
  static const std::string olderSql =
      SelectDownVInfo("DevCid=?1 AND Id<?2 ORDER BY StartTime DESC, Id DESC LIMIT 20;");
  Lock lock(dbLock_);
  return QueryWithIdRange(
      DbCall(db_.load()), newer ? newerSql : olderSql, Params(cid, id), minId, maxId, out);
}

// Compares the (StartTime, Id) pair as a row value: from key (30, 4), newer takes StartTime above
// 30, or 30 with Id above 4, in ascending order; older takes the pairs below, descending. Up to 20
// rows, and no Id range is returned.
int DB::GetDownVInfoPageByKey(bool newer, int64_t startTime, int64_t id, const std::string& cid,
                              DownVInfoRows& out) {
  static const std::string newerSql =
      SelectDownVInfo("DevCid=?1 AND (StartTime, Id) > (?2, ?3) ORDER BY StartTime, Id LIMIT 20;");
  static const std::string olderSql =
      SelectDownVInfo("DevCid=?1 AND (StartTime, Id) < (?2, ?3) ORDER BY StartTime DESC, Id DESC LIMIT 20;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(
      newer ? newerSql : olderSql, Params(cid, startTime, id), out, ReadDownVInfoRow, "DB Query failed:");
}

// Several rows with one key give the smallest Id; none gives 0, a failure -1.
int64_t DB::GetDownVInfo(const char* cid, int64_t start, int64_t end) {
  if (!cid) return -1;
  int64_t id = 0;
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryFirst(
      "SELECT Id FROM DownVInfo WHERE DevCid=?1 AND StartTime=?2 AND EndTime=?3 ORDER BY Id LIMIT 1;",
      Params(cid, start, end), [&](const SqliteStatement& st) { id = st.ColumnInt64(0); },
      "DB Query failed:");
  return r < 0 ? -1 : id;
}

int DB::GetDownVInfoById(int64_t id, DownVInfoRecord* out) {
  if (!out) return -1;
  static const std::string sql = SelectDownVInfo("Id=?1;");
  // Copied to `out` only once a row was read, so `out` keeps its contents on a miss or a failure,
  // which both give -1.
  DownVInfoRecord found{};
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryFirst(
      sql, Params(id), [&](const SqliteStatement& st) { ReadDownVInfoRow(st, found); }, "DB Query Error:");
  if (r <= 0) return -1;
  *out = found;
  return 0;
}

// Changes every segment of the cid that is in oldState; newState is the third argument but binds
// to ?1.
int DB::ResetDownVInfoState(const char* cid, int oldState, int newState) {
  if (!cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(
      "UPDATE DownVInfo SET State=?1 WHERE DevCid=?2 AND State=?3;",
      Params(newState, cid, oldState), "DB op failed:", "DB op failed:");
}

// Each (start, end) pair runs kSetState inside one transaction, and Now() is read per pair, so
// pairs can get different finish times. An empty list gives -1.
int DB::SetDownVInfoState(const char* cid, const std::vector<std::pair<int64_t, int64_t>>& ranges, int state) {
  if (!cid || ranges.empty()) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Batch(
      kSetState, ranges,
      [&](SqliteStatement& st, const std::pair<int64_t, int64_t>& range) {
        st.BindAll(state, Now(), cid, range.first, range.second);
      },
      "DB op failed:", "DB op failed:");
}

// FinishTime comes from Now(), the clock that SetWallClockForTesting replaces.
int DB::SetDownVInfoStateByTime(const char* cid, int64_t start, int64_t end, int state) {
  if (!cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(
      kSetState, Params(state, Now(), cid, start, end), "DB op failed:", "DB op failed:");
}

}  // namespace tavrin
