// DB operations on the MsgInfo table.
#include "client/db/db.h"

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include <sqlite3.h>

#include "client/db/db_call.h"
#include "client/db/db_rows.h"
#include "client/db/db_schema.h"
#include "client/db/record_text.h"
#include "client/db/sqlite_transaction.h"

namespace tavrin {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A source is valid only from kMsgSrcSystem through kMsgSrcDoorbell. DeleteMsgInfo and
// DeleteMsgInfoByTime accept -1 as "every source" before they ever call this.
bool IsSource(int src) { return src >= kMsgSrcSystem && src <= kMsgSrcDoorbell; }

// "SELECT <all columns> FROM MsgInfo WHERE <where>".
std::string SelectMsgInfo(const char* where) {
  // Built anew on each call, so the queries below keep the result in function-local statics.
  // `where` must carry its own ORDER BY, LIMIT and closing semicolon.
  return std::string("SELECT ") + db_schema::kMsgInfoColumns + " FROM MsgInfo WHERE " + where;
}

// A row goes in only when its key is not stored. SQLite takes a new
// AUTOINCREMENT Id for every row an INSERT is handed, even one that an
// ON CONFLICT clause then drops, so the key is looked for first and a row
// already stored reaches no INSERT: each sign-in stores a device's newest
// page again. The lookup is the key of MsgInfoKey, so no conflict remains
// for the clause; it stays so that a file with a narrower key skips too.
#define TAVRIN_INSERT_MSG_INFO(DELETED, SYNCED)                                                             \
  "INSERT INTO MsgInfo(MsgSrc,MsgType,DevCid,PushType,TimeStamp,Deleted,Answered,Read,Synced,UserName,"      \
  "Text1,Text2,Value1,Value2,Picture1,Picture2,Picture3,Title,Content) "                                     \
  "SELECT ?1,?2,?3,?4,?5," DELETED ",?7,?8," SYNCED ",?9,?10,?11,?12,?13,?14,?15,?16,?17,?18 "               \
  "WHERE NOT EXISTS (SELECT 1 FROM MsgInfo WHERE DevCid=?3 AND TimeStamp=?5 AND UserName=?9 AND MsgSrc=?1 "   \
  "AND (CASE MsgType WHEN 16 THEN 15 ELSE MsgType END)=(CASE ?2 WHEN 16 THEN 15 ELSE ?2 END)) "              \
  "ON CONFLICT DO NOTHING "                                                                                  \
  "RETURNING Id;"
// The plain form: Deleted comes from the record (?6) and Synced is always stored as 1, so a
// record's own Synced is never read. In the key, 16 counts as 15, so a missed and an answered call
// at one second share a key. For example, with an answered call stored at 200, a missed call at
// 200 finds it, writes nothing and yields Id 0.
const char kInsertMsgInfo[] = TAVRIN_INSERT_MSG_INFO("?6", "1");
// Where the file keeps clear marks: a message of a device whose mark covers
// its time is stored deleted and not synced (the user cleared it, and the
// sign-in's sync deletes it on the server).
#define TAVRIN_CLEARED_MESSAGE                                                                    \
  "(?2 NOT IN (15, 16) AND EXISTS (SELECT 1 FROM MsgClearMark WHERE UserName=?9 AND DevCid=?3 " \
  "AND UpTo>=?5))"
// Used when MsgClearMark exists. Suppose a mark for (user, device) has UpTo 500. A message of type
// 3 at time 400 is then stored Deleted=1, Synced=0, while one at 600 keeps ?6 and Synced=1. Types
// 15 and 16 are never caught by a mark.
const char kInsertMsgInfoClearing[] =
    TAVRIN_INSERT_MSG_INFO("CASE WHEN " TAVRIN_CLEARED_MESSAGE " THEN 1 ELSE ?6 END",
                           "CASE WHEN " TAVRIN_CLEARED_MESSAGE " THEN 0 ELSE 1 END");
#undef TAVRIN_CLEARED_MESSAGE
#undef TAVRIN_INSERT_MSG_INFO

// A file open for reading only may lack the clear marks' table.
bool HasClearMarks(sqlite3* db) {
  // Probes sqlite_master once per store, before the statements are prepared.
  SqliteStatement st(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='MsgClearMark';");
  // A statement that fails to prepare also counts as no table, so the plain insert is chosen.
  return st.ok() && st.Step() == SqliteStatement::kRow;
}

// A missed call stored earlier becomes the answered call that comes now
// (run before the insert, for answered calls only).
const char kAnswerMsgInfo[] =
    "UPDATE MsgInfo SET MsgType=15, Answered=?5 "
    "WHERE DevCid=?1 AND TimeStamp=?2 AND UserName=?3 AND MsgSrc=?4 AND MsgType=16 "
    "RETURNING Id;";

// The argument order is the ?1..?18 numbering both inserts use: MsgSrc ?1, MsgType ?2, DevCid ?3,
// TimeStamp ?5, Deleted ?6, UserName ?9, Content ?18. Reordering it breaks the key lookup as well
// as the columns. Id and Synced are not bound.
void BindMsgInfo(SqliteStatement& st, const MsgInfoRecord& r) {
  st.BindAll(r.MsgSrc, r.MsgType, RecordText(r.DevCid), r.PushType, r.TimeStamp, r.Deleted, r.Answered, r.Read,
             RecordText(r.UserName), RecordText(r.Text1), RecordText(r.Text2), r.Value1, r.Value2,
             RecordText(r.Picture1), RecordText(r.Picture2), RecordText(r.Picture3), RecordText(r.Title),
             RecordText(r.Content));
}

// Steps a statement ending in "RETURNING Id": the Id of the row it wrote,
// 0 when it wrote none, -1 on failure.
int64_t StepForId(SqliteStatement& st) {
  // Stays 0 when RETURNING yields no row, as when the NOT EXISTS guard skipped the insert.
  int64_t id = 0;
  for (;;) {
    const auto step = st.Step();
    if (step == SqliteStatement::kDone) return id;
    if (step == SqliteStatement::kError) return -1;
    // Overwritten on each returned row, so the Id of the last row returned is the one kept.
    id = st.ColumnInt64(0);
  }
}

// Stores message rows in one transaction through the two statements above.
// Returns 0 with `lastId` the Id the last record wrote (0 when none); -1
// when the transaction or a statement cannot start or a step fails
// (everything rolled back); -2 when the commit fails.
template <typename Records>
int StoreMsgInfoRows(const DbCall& call, const Records& records, int64_t* lastId) {
  // Every store runs in one transaction, so a failed step leaves none of the list's rows behind.
  SqliteTransaction tx(call.db());
  if (!tx.Begin()) {
    call.LogFailure(nullptr, "DB transaction failed:");
    return -1;
  }
  // Both statements are prepared once per call and reused for every record through Reset and a
  // fresh bind.
  SqliteStatement answer(call.db(), kAnswerMsgInfo);
  SqliteStatement insert(call.db(), HasClearMarks(call.db()) ? kInsertMsgInfoClearing : kInsertMsgInfo);
  for (SqliteStatement* st : {&answer, &insert}) {
    if (!st->ok()) {
      call.LogFailure(st, "DB transaction failed:");
      return -1;
    }
  }
  for (const MsgInfoRecord& r : records) {
    int64_t id = 0;
    // An answered call first tries to turn a stored missed call into itself. For example, a missed
    // call at 100 with Id 7 becomes type 15 with the new Answered, keeping Id 7 and its Deleted,
    // Read and Synced flags. The insert is then skipped.
    if (r.MsgType == kMsgTypeCallAnswered) {
      answer.Reset();
      answer.BindAll(RecordText(r.DevCid), r.TimeStamp, RecordText(r.UserName), r.MsgSrc, r.Answered);
      if ((id = StepForId(answer)) < 0) {
        call.LogFailure(&answer, "DB insert failed:");
        return -1;
      }
    }
    // Reached by every non-answered record, and by an answered one that found no missed call. The
    // insert gives 0 when the key is already stored.
    if (id == 0) {
      insert.Reset();
      BindMsgInfo(insert, r);
      if ((id = StepForId(insert)) < 0) {
        call.LogFailure(&insert, "DB insert failed:");
        return -1;
      }
    }
    *lastId = id;
  }
  // On a failed commit the rows are not stored, which -2 tells apart from a failed step.
  if (!tx.Commit()) {
    call.LogFailure(nullptr, "DB insert failed:");
    return -2;
  }
  return 0;
}

// A reader of whole rows of the given fields, for DbCall::QueryRows.
auto MsgInfoReader(MsgInfoFields fields) {
  // `fields` is captured by value and picks how many columns ReadMsgInfoRow fills.
  return [fields](const SqliteStatement& st, MsgInfoRecord& out) { ReadMsgInfoRow(st, fields, out); };
}

// The single-row queries below read one number.
auto ReadInt64(int64_t& out) {
  // Captures `out` by reference; it must outlive the query call that uses the reader.
  return [&out](const SqliteStatement& st) { out = st.ColumnInt64(0); };
}

}  // namespace

// Wraps the one record as a span so it shares the list's path. The result is the Id written, or
// the stored missed call's Id when an answered call updates it in place, or 0 when the key is
// already stored, or the store's negative code.
int64_t DB::InsertMsgInfo(const MsgInfoRecord& record) {
  Lock lock(dbLock_);
  int64_t id = 0;
  const int r = StoreMsgInfoRows(DbCall(db_.load()), std::span<const MsgInfoRecord>(&record, 1), &id);
  return r < 0 ? r : id;
}

// Returns only the status; the Id of the last record is dropped.
int DB::InsertMsgInfoList(const std::list<MsgInfoRecord>& records) {
  Lock lock(dbLock_);
  int64_t id = 0;
  return StoreMsgInfoRows(DbCall(db_.load()), records, &id);
}

// A null cid means every device, and src -1 means every source. Any other out-of-range source
// gives -3 rather than -1. Placeholders keep fixed numbers whichever clauses are appended.
int DB::DeleteMsgInfo(const char* user, const char* cid, int src) {
  if (!user) return -1;
  if (src != -1 && !IsSource(src)) return -3;
  std::string sql = "DELETE FROM MsgInfo WHERE UserName=?1";
  if (cid) sql += " AND DevCid=?2";
  if (src != -1) sql += " AND MsgSrc=?3";
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(sql, Params(user, cid, src), "DB op failed:", "DB del error:");
}

// Both ends are inclusive. A zero from or to, or a bad source, gives -1 here.
int DB::DeleteMsgInfoByTime(const char* user, const char* cid, int64_t from, int64_t to, int src) {
  if (!user || from == 0 || to == 0 || (src != -1 && !IsSource(src))) return -1;
  std::string sql = "DELETE FROM MsgInfo WHERE UserName=?1 AND TimeStamp>=?2 AND TimeStamp<=?3";
  if (cid) sql += " AND DevCid=?4";
  if (src != -1) sql += " AND MsgSrc=?5";
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(sql, Params(user, from, to, cid, src), "DB op failed:", "DB del error:");
}

// Runs one max() query per source with no Deleted filter, so deleted rows count. Results are
// placed by source value into the array. A null output pointer only skips the store, not the
// query.
int DB::GetLatestMsgTime(const char* user, int64_t* system, int64_t* camera, int64_t* doorbell) {
  if (!user) return -1;
  int64_t* outputs[] = {system, camera, doorbell};
  Lock lock(dbLock_);
  const DbCall call(db_.load());
  for (int src = kMsgSrcSystem; src <= kMsgSrcDoorbell; ++src) {
    int64_t latest = 0;
    if (call.QueryFirst("SELECT max(TimeStamp) FROM MsgInfo WHERE UserName=?1 AND MsgSrc=?2;", Params(user, src),
                        ReadInt64(latest), "DB Query error:") < 0) {
      return -1;
    }
    if (outputs[src]) *outputs[src] = latest;
  }
  return 0;
}

// `out` is zeroed first. No source or type filter applies and deleted rows are included; ORDER BY
// Id picks the first row stored at that second.
int DB::GetMsgInfo(const char* user, const char* cid, int64_t time, MsgInfoRecord* out) {
  if (!user || !cid || time == 0 || !out) return -1;
  *out = MsgInfoRecord{};
  static const std::string sql = SelectMsgInfo("UserName=?1 AND DevCid=?2 AND TimeStamp=?3 ORDER BY Id LIMIT 1;");
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryFirst(
      sql, Params(user, cid, time),
      [&](const SqliteStatement& st) { ReadMsgInfoRow(st, MsgInfoFields::kLookup, *out); }, "DB Querry failed:");
  return r < 0 ? -1 : 0;
}

// Undeleted rows of every kind at one second, newest Id first. A call stored after a ring at the
// same time therefore comes first.
int DB::GetMsgInfoRowsAt(const char* user, int src, const char* cid, int64_t time, MsgInfoRows& out) {
  if (!user || !cid) return -1;
  static const std::string sql =
      SelectMsgInfo("DevCid=?1 AND TimeStamp=?2 AND UserName=?3 AND MsgSrc=?4 AND Deleted=0 ORDER BY Id DESC;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(sql, Params(cid, time, user, src), out, MsgInfoReader(MsgInfoFields::kAll),
                                      "DB Query failed:");
}

// The range is half-open [from, to), unlike the inclusive deletes. Deleted rows and every source
// are included, in time then Id order.
int DB::GetMsgInfoByTimeRange(const char* user, const char* cid, int64_t from, int64_t to, MsgInfoRows& out) {
  if (!user || !cid || from <= 0 || to <= 0) return -1;
  static const std::string sql =
      SelectMsgInfo("UserName=?1 AND DevCid=?2 AND TimeStamp>=?3 AND TimeStamp<?4 ORDER BY TimeStamp, Id;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(sql, Params(user, cid, from, to), out,
                                      MsgInfoReader(MsgInfoFields::kThroughUserName), "DB Querry failed:");
}

// Undeleted rows of one source, oldest first.
int DB::GetMsgInfoBySrc(const char* user, int src, MsgInfoRows& out) {
  if (!user) return -1;
  static const std::string sql = SelectMsgInfo("UserName=?1 AND MsgSrc=?2 AND Deleted=0 ORDER BY TimeStamp, Id;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(sql, Params(user, src), out, MsgInfoReader(MsgInfoFields::kThroughSynced),
                                      "DB Query failed:");
}

// Offset paging, newest first with Id breaking ties, so rows sharing a second keep a fixed order
// between pages.
int DB::GetMsgInfoPage(const char* user, int src, int limit, int offset, MsgInfoRows& out) {
  if (!user || limit < 0 || offset < 0) return -1;
  static const std::string sql = SelectMsgInfo(
      "UserName=?1 AND MsgSrc=?2 AND Deleted=0 ORDER BY TimeStamp DESC, Id DESC LIMIT ?3 OFFSET ?4;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(sql, Params(user, src, limit, offset), out,
                                      MsgInfoReader(MsgInfoFields::kAll), "DB Query failed:");
}

// The comparison is strict, so rows in the boundary second itself are left out. Both directions
// sort newest first before LIMIT 20, so newer rows come as the 20 newest above `time`.
int DB::GetMsgInfoPageByTime(const char* user, int src, int64_t time, bool older, MsgInfoRows& out) {
  // An empty list asks for the newest rows with time 0; only the older
  // direction needs a real time.
  if (!user || (older && time == 0)) return -1;
  static const std::string olderSql = SelectMsgInfo(
      "UserName=?1 AND MsgSrc=?2 AND Deleted=0 AND TimeStamp<?3 ORDER BY TimeStamp DESC, Id DESC LIMIT 20;");
  static const std::string newerSql = SelectMsgInfo(
      "UserName=?1 AND MsgSrc=?2 AND Deleted=0 AND TimeStamp>?3 ORDER BY TimeStamp DESC, Id DESC LIMIT 20;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(older ? olderSql : newerSql, Params(user, src, time), out,
                                      MsgInfoReader(MsgInfoFields::kAll), "DB Query failed:");
}

// The row-value comparison orders rows by (TimeStamp, Id); with Id unique, each row lies on
// exactly one side of any key. Rows sharing a second across a page edge therefore come once each.
// Older pages run newest first, and newer ones run ascending, nearest first. For example, after
// (50, 25) the older page starts at (50, 24).
int DB::GetMsgInfoPageByKey(const char* user, int src, int64_t time, int64_t id, bool older, MsgInfoRows& out) {
  if (!user) return -1;
  static const std::string olderSql = SelectMsgInfo(
      "UserName=?1 AND MsgSrc=?2 AND Deleted=0 AND (TimeStamp, Id) < (?3, ?4) "
      "ORDER BY TimeStamp DESC, Id DESC LIMIT 20;");
  static const std::string newerSql = SelectMsgInfo(
      "UserName=?1 AND MsgSrc=?2 AND Deleted=0 AND (TimeStamp, Id) > (?3, ?4) "
      "ORDER BY TimeStamp, Id LIMIT 20;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(older ? olderSql : newerSql, Params(user, src, time, id), out,
                                      MsgInfoReader(MsgInfoFields::kAll), "DB Query failed:");
}

// Deleted rows are included. Marking a row deleted sets Synced=0, so these rows include deletions
// the server has not yet seen.
int DB::GetUnsyncedMsgInfo(const char* user, const char* cid, MsgInfoRows& out) {
  if (!user || !cid) return -1;
  static const std::string sql = SelectMsgInfo("UserName=?1 AND DevCid=?2 AND Synced=0 ORDER BY TimeStamp, Id;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(sql, Params(user, cid), out, MsgInfoReader(MsgInfoFields::kThroughUserName),
                                      "DB Query failed:");
}

// The count comes back as an int; -2 means the query failed, apart from the -1 for a null user.
int DB::GetUnreadCount(const char* user, int src) {
  if (!user) return -1;
  int64_t count = 0;
  Lock lock(dbLock_);
  // Rows the user deleted stay until the server confirms; they are not shown,
  // so they are not counted.
  const int r = DbCall(db_.load()).QueryFirst(db_schema::kCountUnreadMsgInfo, Params(user, src), ReadInt64(count),
                                              "DB error:");
  return r < 0 ? -2 : static_cast<int>(count);
}

// Returns 1 or 0 from the schema's exists-style query, or -2 when the query fails.
int DB::HasUnreadMsgInfo(const char* user, int src) {
  if (!user) return -1;
  int64_t any = 0;
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryFirst(db_schema::kAnyUnreadMsgInfo, Params(user, src), ReadInt64(any),
                                              "DB error:");
  return r < 0 ? -2 : any != 0 ? 1 : 0;
}

// With an Id, flags and texts of that one row are set. With Id 0, only Content and Title change,
// on every row matching type, device and time, across all users and sources.
int DB::UpdateMsgInfo(const MsgInfoRecord& record) {
  Lock lock(dbLock_);
  const DbCall call(db_.load());
  if (record.Id != 0) {
    return call.Write(
        "UPDATE MsgInfo SET Deleted=?1, Answered=?2, Read=?3, Synced=?4, Content=?5, Title=?6 WHERE Id=?7;",
        Params(record.Deleted, record.Answered, record.Read, record.Synced, RecordText(record.Content),
               RecordText(record.Title), record.Id),
        "DB op failed:", "DB update failed:");
  }
  return call.Write("UPDATE MsgInfo SET Content=?1, Title=?2 WHERE MsgType=?3 AND DevCid=?4 AND TimeStamp=?5;",
                    Params(RecordText(record.Content), RecordText(record.Title), record.MsgType,
                           RecordText(record.DevCid), record.TimeStamp),
                    "DB op failed:", "DB update failed:");
}

// Statement text lives in db_schema; this binds user and source only.
int DB::SetMsgInfoRead(const char* user, int src) {
  if (!user) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(db_schema::kMarkMsgInfoRead, Params(user, src), "DB op failed:",
                                  "DB update error:");
}

// sqlite3_changes reads the count from this write because the lock keeps other writers off the
// connection until it returns. Any write placed between the two would change the count.
int DB::SetMsgInfoReadUpTo(const char* user, int src, int64_t lastId, int limit) {
  if (!user || limit <= 0) return -1;
  Lock lock(dbLock_);
  const DbCall call(db_.load());
  const int r = call.Write(db_schema::kMarkSomeMsgInfoRead, Params(user, src, lastId, limit), "DB op failed:",
                           "DB update error:");
  if (r != 0) return -2;
  return sqlite3_changes(call.db());
}

// Takes no parameters, hence the empty binder. For example, with sqlite_sequence at S, four new
// rows make this S+4.
int64_t DB::LastMsgInfoId() {
  int64_t last = 0;
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryFirst(db_schema::kLastMsgInfoId, [](SqliteStatement&) {}, ReadInt64(last),
                                              "DB error:");
  return r < 0 ? -1 : last;
}

// A soft delete of every row of the device, calls included. Synced=0 queues each row for the
// server.
int DB::MarkMsgInfoDeleted(const char* user, const char* cid) {
  if (!user || !cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write("UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND DevCid=?2;",
                                  Params(user, cid), "DB op failed:", "DB update failed:");
}

// One statement per device over an inclusive time range; an empty `cids` touches nothing.
int DB::MarkMsgInfoDeletedByTime(const char* user, const std::vector<std::string>& cids, int64_t from,
                                 int64_t to) {
  if (!user) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Batch(
      "UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND DevCid=?2 AND TimeStamp>=?3 AND TimeStamp<=?4;",
      cids, [&](SqliteStatement& st, const std::string& cid) { st.BindAll(user, cid, from, to); }, "DB op failed:",
      "DB update failed:");
}

// The user is checked as well as the Id, so another account's row with that Id is left alone.
int DB::MarkMsgInfoDeletedById(const char* user, int64_t id) {
  if (!user) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write("UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND Id=?2;",
                                  Params(user, id), "DB op failed:", "DB update failed:");
}

// Only messages are marked; call records (types 15 and 16) at that second stay visible.
int DB::MarkMessagesDeletedAt(const char* user, const char* cid, int64_t time) {
  if (!user || !cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(
      "UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND DevCid=?2 AND TimeStamp=?3 "
      "AND MsgType NOT IN (15, 16);",
      Params(user, cid, time), "DB op failed:", "DB update failed:");
}

// Looks across every user and source at that device and second.
int DB::HasUndeletedMsgInfoAt(const char* cid, int64_t time) {
  if (!cid) return -1;
  int64_t any = 0;
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryFirst(
      "SELECT EXISTS(SELECT 1 FROM MsgInfo WHERE DevCid=?1 AND TimeStamp=?2 AND Deleted=0);", Params(cid, time),
      ReadInt64(any), "DB Query error:");
  return r < 0 ? -1 : any != 0 ? 1 : 0;
}

// Each second picked has at least one row of the user, and every row there is deleted, other
// users' rows included. For example, (ann, deleted) beside (bob, undeleted) is not picked. Seconds
// are appended, and the count appended is returned.
int DB::GetMsgSecondsAllDeleted(const char* user, const std::vector<std::string>& cids, int64_t from, int64_t to,
                                std::vector<MsgSecond>& out) {
  if (!user) return -1;
  // One pass over MsgInfoKey, in (DevCid, TimeStamp) order: a deletion may
  // cover a whole tab of a large account, so neither a query per row nor
  // one per second. The devices are picked here rather than in SQL, whose
  // list would have to be pasted in.
  static const char kSql[] =
      "SELECT DevCid, TimeStamp FROM MsgInfo WHERE TimeStamp>=?2 AND TimeStamp<=?3 "
      "GROUP BY DevCid, TimeStamp HAVING max(Deleted=0)=0 AND max(UserName=?1)=1;";
  // Views into `cids`, so it must outlive the query. Each matching name is copied before the
  // statement moves on.
  const std::unordered_set<std::string_view> wanted(cids.begin(), cids.end());
  // `out` may already hold entries; only the ones this call adds are counted.
  const size_t before = out.size();
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryEach(
      kSql, Params(user, from, to),
      [&](const SqliteStatement& st) {
        if (wanted.contains(st.ColumnText(0))) out.push_back({std::string(st.ColumnText(0)), st.ColumnInt64(1)});
      },
      "DB Query failed:");
  return r < 0 ? -1 : static_cast<int>(out.size() - before);
}

namespace {

// A device's rows at one time: ?4 1 for those marked deleted only; ?5 the
// kinds (MsgRowKinds: 0 all, 1 messages, 2 call records). Fixed text:
// nothing from outside reaches the SQL.
constexpr std::string_view kDeleteRowsAtSql =
    "DELETE FROM MsgInfo WHERE UserName=?1 AND DevCid=?2 AND TimeStamp=?3 AND (?4=0 OR Deleted=1) "
    "AND (?5=0 OR (?5=1 AND MsgType NOT IN (15, 16)) OR (?5=2 AND MsgType IN (15, 16)));";

// Drops the mark only when it is at or below `upTo`. For example, a mark raised to 500 since the
// caller read 400 survives.
constexpr std::string_view kDropClearMarkSql =
    "DELETE FROM MsgClearMark WHERE UserName=?1 AND DevCid=?2 AND UpTo<=?3;";

}  // namespace

// A hard delete run once per time. `kinds` is bound as its integer for ?5, and markedOnly removes
// only rows already marked deleted.
int DB::DeleteMsgInfoAt(const char* user, const char* cid, const std::vector<int64_t>& times, bool markedOnly,
                        MsgRowKinds kinds) {
  if (!user || !cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Batch(
      kDeleteRowsAtSql, times,
      [&](SqliteStatement& st, int64_t time) {
        st.BindAll(user, cid, time, markedOnly ? 1 : 0, static_cast<int>(kinds));
      },
      "DB op failed:", "DB del error:");
}

// ---- MsgClearMark

namespace {

// The mark takes the newest of what the caller knew and the device's stored
// messages, and never lowers one a deletion made before left.
constexpr std::string_view kKeepClearMarkSql =
    "INSERT INTO MsgClearMark(UserName, DevCid, UpTo) "
    "SELECT ?1, ?2, upTo FROM (SELECT max(?3, ifnull((SELECT max(TimeStamp) FROM MsgInfo WHERE UserName=?1 "
    "AND DevCid=?2 AND MsgType NOT IN (15, 16)), ?3)) AS upTo) WHERE upTo > ?4 "
    "ON CONFLICT(UserName, DevCid) DO UPDATE SET UpTo=max(UpTo, excluded.UpTo);";

}  // namespace

// For each device the mark becomes the larger of the caller's upTo and the newest stored non-call
// message time. It is written only above kNoClearMark and never lowered. For example, a caller's
// 300 with a stored 450 gives 450, while an existing 500 stays.
int DB::KeepClearMarks(const char* user, const std::vector<ClearMark>& known) {
  if (!user) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Batch(
      kKeepClearMarkSql, known,
      [&](SqliteStatement& st, const ClearMark& mark) { st.BindAll(user, mark.cid, mark.upTo, kNoClearMark); },
      "DB op failed:", "DB update failed:");
}

// Rows already deleted are skipped, so their Synced flag is not reset. Calls at or before upTo are
// marked too.
int DB::MarkClearedRowsUpTo(const char* user, const char* cid, int64_t upTo) {
  if (!user || !cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(
      "UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND DevCid=?2 AND TimeStamp<=?3 AND Deleted=0;",
      Params(user, cid, upTo), "DB op failed:", "DB update failed:");
}

// The marks are written first, and a failure there returns before any row changes. The two steps
// run as separate writes, not one transaction.
int DB::MarkDevicesCleared(const char* user, const std::vector<ClearMark>& known) {
  if (const int kept = KeepClearMarks(user, known); kept < 0) return kept;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Batch(
      "UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND DevCid=?2;", known,
      [&](SqliteStatement& st, const ClearMark& mark) { st.BindAll(user, mark.cid); }, "DB op failed:",
      "DB update failed:");
}

// Appends to `out` in device order.
int DB::GetClearMarks(const char* user, std::vector<ClearMark>& out) {
  if (!user) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryEach(
      "SELECT DevCid, UpTo FROM MsgClearMark WHERE UserName=?1 ORDER BY DevCid;", Params(user),
      [&](const SqliteStatement& st) { out.push_back({std::string(st.ColumnText(0)), st.ColumnInt64(1)}); },
      "DB Query error:");
}

int DB::GetClearMark(const char* user, const char* cid, int64_t* upTo) {
  if (!user || !cid || !upTo) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryFirst("SELECT UpTo FROM MsgClearMark WHERE UserName=?1 AND DevCid=?2;",
                                      Params(user, cid), ReadInt64(*upTo), "DB Query error:");
}

// Every deletion and mark drop shares one transaction. Only rows already marked deleted, of the
// listed kinds, are removed. A failed write returns before Commit, so nothing of the batch is
// committed.
int DB::RemoveSentRows(const std::vector<SentRows>& sent) {
  Lock lock(dbLock_);
  const DbCall call(db_.load());
  SqliteTransaction tx(call.db());
  if (!tx.Begin()) {
    call.LogFailure(nullptr, "DB op failed:");
    return -1;
  }
  for (const SentRows& rows : sent) {
    for (int64_t time : rows.times)
      if (call.Write(kDeleteRowsAtSql, Params(rows.user, rows.cid, time, 1, static_cast<int>(rows.kinds)),
                     "DB op failed:", "DB del error:") < 0)
        return -1;
    if (rows.dropMarkUpTo != kNoClearMark &&
        call.Write(kDropClearMarkSql, Params(rows.user, rows.cid, rows.dropMarkUpTo), "DB op failed:",
                   "DB del error:") < 0)
      return -1;
  }
  if (!tx.Commit()) {
    call.LogFailure(nullptr, "DB del error:");
    return -2;
  }
  return 0;
}

// Uses the same rule as the batch: a mark above `upTo` is left in place.
int DB::DropClearMark(const char* user, const char* cid, int64_t upTo) {
  if (!user || !cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(kDropClearMarkSql, Params(user, cid, upTo), "DB op failed:", "DB del error:");
}

}  // namespace tavrin
