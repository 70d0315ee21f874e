// DB operations on the MsgInfo table.
#include "client/db/db.h"

#include <string>

#include <sqlite3.h>

#include "client/db/db_call.h"
#include "client/db/db_rows.h"
#include "client/db/db_schema.h"
#include "client/db/record_text.h"

namespace tavrin {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

bool IsSource(int src) { return src >= kMsgSrcSystem && src <= kMsgSrcDoorbell; }

// "SELECT <all columns> FROM MsgInfo WHERE <where>".
std::string SelectMsgInfo(const char* where) {
  return std::string("SELECT ") + db_schema::kMsgInfoColumns + " FROM MsgInfo WHERE " + where;
}

// The insert skips a row whose key is stored already, except that a missed
// call stored earlier becomes the answered call that comes now.
const char kInsertMsgInfo[] =
    "INSERT INTO MsgInfo(MsgSrc,MsgType,DevCid,PushType,TimeStamp,Deleted,Answered,Read,Synced,UserName,"
    "Text1,Text2,Value1,Value2,Picture1,Picture2,Picture3,Title,Content) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,1,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18) "
    "ON CONFLICT DO UPDATE SET MsgType=excluded.MsgType, Answered=excluded.Answered "
    "WHERE MsgInfo.MsgType=16 AND excluded.MsgType=15 "
    "RETURNING Id;";

void BindMsgInfo(SqliteStatement& st, const MsgInfoRecord& r) {
  st.BindAll(r.MsgSrc, r.MsgType, RecordText(r.DevCid), r.PushType, r.TimeStamp, r.Deleted, r.Answered, r.Read,
             RecordText(r.UserName), RecordText(r.Text1), RecordText(r.Text2), r.Value1, r.Value2,
             RecordText(r.Picture1), RecordText(r.Picture2), RecordText(r.Picture3), RecordText(r.Title),
             RecordText(r.Content));
}

// A reader of whole rows of the given fields, for DbCall::QueryRows.
auto MsgInfoReader(MsgInfoFields fields) {
  return [fields](const SqliteStatement& st, MsgInfoRecord& out) { ReadMsgInfoRow(st, fields, out); };
}

// The single-row queries below read one number.
auto ReadInt64(int64_t& out) {
  return [&out](const SqliteStatement& st) { out = st.ColumnInt64(0); };
}

}  // namespace

int DB::InsertMsgInfo(const MsgInfoRecord& record) {
  Lock lock(dbLock_);
  const DbCall call(db_.load());
  SqliteStatement st(call.db(), kInsertMsgInfo);
  if (!st.ok()) {
    call.LogFailure(&st, "DB transaction failed:");
    return -1;
  }
  BindMsgInfo(st, record);
  int id = 0;
  for (;;) {
    const auto step = st.Step();
    if (step == SqliteStatement::kDone) return id;
    if (step == SqliteStatement::kError) break;
    id = static_cast<int>(st.ColumnInt64(0));
  }
  call.LogFailure(&st, "DB insert failed:");
  return -2;
}

int DB::InsertMsgInfoList(const std::list<MsgInfoRecord>& records) {
  Lock lock(dbLock_);
  return DbCall(db_.load()).Batch(kInsertMsgInfo, records, BindMsgInfo, "DB insert failed:", "DB insert failed:");
}

int DB::DeleteMsgInfo(const char* user, const char* cid, int src) {
  if (!user) return -1;
  if (src != -1 && !IsSource(src)) return -3;
  std::string sql = "DELETE FROM MsgInfo WHERE UserName=?1";
  if (cid) sql += " AND DevCid=?2";
  if (src != -1) sql += " AND MsgSrc=?3";
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(sql, Params(user, cid, src), "DB op failed:", "DB del error:");
}

int DB::DeleteMsgInfoByTime(const char* user, const char* cid, int64_t from, int64_t to, int src) {
  if (!user || from == 0 || to == 0 || (src != -1 && !IsSource(src))) return -1;
  std::string sql = "DELETE FROM MsgInfo WHERE UserName=?1 AND TimeStamp>=?2 AND TimeStamp<=?3";
  if (cid) sql += " AND DevCid=?4";
  if (src != -1) sql += " AND MsgSrc=?5";
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(sql, Params(user, from, to, cid, src), "DB op failed:", "DB del error:");
}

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

int DB::GetMsgInfoByTimeRange(const char* user, const char* cid, int64_t from, int64_t to, MsgInfoRows& out) {
  if (!user || !cid || from <= 0 || to <= 0) return -1;
  static const std::string sql =
      SelectMsgInfo("UserName=?1 AND DevCid=?2 AND TimeStamp>=?3 AND TimeStamp<?4 ORDER BY TimeStamp, Id;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(sql, Params(user, cid, from, to), out,
                                      MsgInfoReader(MsgInfoFields::kThroughUserName), "DB Querry failed:");
}

int DB::GetMsgInfoBySrc(const char* user, int src, MsgInfoRows& out) {
  if (!user) return -1;
  static const std::string sql = SelectMsgInfo("UserName=?1 AND MsgSrc=?2 AND Deleted=0 ORDER BY TimeStamp, Id;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(sql, Params(user, src), out, MsgInfoReader(MsgInfoFields::kThroughSynced),
                                      "DB Query failed:");
}

int DB::GetMsgInfoPage(const char* user, int src, int limit, int offset, MsgInfoRows& out) {
  if (!user || limit < 0 || offset < 0) return -1;
  static const std::string sql = SelectMsgInfo(
      "UserName=?1 AND MsgSrc=?2 AND Deleted=0 ORDER BY TimeStamp DESC, Id DESC LIMIT ?3 OFFSET ?4;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(sql, Params(user, src, limit, offset), out,
                                      MsgInfoReader(MsgInfoFields::kAll), "DB Query failed:");
}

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

int DB::GetMsgInfoPageByKey(const char* user, int src, int64_t time, int id, bool older, MsgInfoRows& out) {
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

int DB::GetUnsyncedMsgInfo(const char* user, const char* cid, MsgInfoRows& out) {
  if (!user || !cid) return -1;
  static const std::string sql = SelectMsgInfo("UserName=?1 AND DevCid=?2 AND Synced=0 ORDER BY TimeStamp, Id;");
  Lock lock(dbLock_);
  return DbCall(db_.load()).QueryRows(sql, Params(user, cid), out, MsgInfoReader(MsgInfoFields::kThroughUserName),
                                      "DB Query failed:");
}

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

int DB::HasUnreadMsgInfo(const char* user, int src) {
  if (!user) return -1;
  int64_t any = 0;
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryFirst(db_schema::kAnyUnreadMsgInfo, Params(user, src), ReadInt64(any),
                                              "DB error:");
  return r < 0 ? -2 : any != 0 ? 1 : 0;
}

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

int DB::SetMsgInfoRead(const char* user, int src) {
  if (!user) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(db_schema::kMarkMsgInfoRead, Params(user, src), "DB op failed:",
                                  "DB update error:");
}

int DB::SetMsgInfoReadUpTo(const char* user, int src, int64_t lastId, int limit) {
  if (!user || limit <= 0) return -1;
  Lock lock(dbLock_);
  const DbCall call(db_.load());
  const int r = call.Write(db_schema::kMarkSomeMsgInfoRead, Params(user, src, lastId, limit), "DB op failed:",
                           "DB update error:");
  if (r != 0) return -2;
  return sqlite3_changes(call.db());
}

int64_t DB::LastMsgInfoId() {
  int64_t last = 0;
  Lock lock(dbLock_);
  const int r = DbCall(db_.load()).QueryFirst(db_schema::kLastMsgInfoId, [](SqliteStatement&) {}, ReadInt64(last),
                                              "DB error:");
  return r < 0 ? -1 : last;
}

int DB::MarkMsgInfoDeleted(const char* user, const char* cid) {
  if (!user || !cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write("UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND DevCid=?2;",
                                  Params(user, cid), "DB op failed:", "DB update failed:");
}

int DB::MarkMsgInfoDeletedByTime(const char* user, const std::vector<std::string>& cids, int64_t from,
                                 int64_t to) {
  if (!user) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Batch(
      "UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND DevCid=?2 AND TimeStamp>=?3 AND TimeStamp<=?4;",
      cids, [&](SqliteStatement& st, const std::string& cid) { st.BindAll(user, cid, from, to); }, "DB op failed:",
      "DB update failed:");
}

int DB::MarkMsgInfoDeletedById(const char* user, int64_t id) {
  if (!user) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write("UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND Id=?2;",
                                  Params(user, id), "DB op failed:", "DB update failed:");
}

int DB::MarkMessagesDeletedAt(const char* user, const char* cid, int64_t time) {
  if (!user || !cid) return -1;
  Lock lock(dbLock_);
  return DbCall(db_.load()).Write(
      "UPDATE MsgInfo SET Synced=0, Deleted=1 WHERE UserName=?1 AND DevCid=?2 AND TimeStamp=?3 "
      "AND MsgType NOT IN (15, 16);",
      Params(user, cid, time), "DB op failed:", "DB update failed:");
}

int DB::DeleteMsgInfoAt(const char* user, const char* cid, const std::vector<int64_t>& times, bool markedOnly,
                        MsgRowKinds kinds) {
  if (!user || !cid) return -1;
  // [markedOnly][kinds]: fixed texts, nothing from outside reaches the SQL.
  static const char* const kSql[2][3] = {
      {"DELETE FROM MsgInfo WHERE UserName=?1 AND DevCid=?2 AND TimeStamp=?3;",
       "DELETE FROM MsgInfo WHERE UserName=?1 AND DevCid=?2 AND TimeStamp=?3 AND MsgType NOT IN (15, 16);",
       "DELETE FROM MsgInfo WHERE UserName=?1 AND DevCid=?2 AND TimeStamp=?3 AND MsgType IN (15, 16);"},
      {"DELETE FROM MsgInfo WHERE UserName=?1 AND DevCid=?2 AND TimeStamp=?3 AND Deleted=1;",
       "DELETE FROM MsgInfo WHERE UserName=?1 AND DevCid=?2 AND TimeStamp=?3 AND Deleted=1 "
       "AND MsgType NOT IN (15, 16);",
       "DELETE FROM MsgInfo WHERE UserName=?1 AND DevCid=?2 AND TimeStamp=?3 AND Deleted=1 "
       "AND MsgType IN (15, 16);"}};
  Lock lock(dbLock_);
  return DbCall(db_.load()).Batch(
      kSql[markedOnly ? 1 : 0][static_cast<int>(kinds)], times,
      [&](SqliteStatement& st, int64_t time) { st.BindAll(user, cid, time); }, "DB op failed:", "DB del error:");
}

}  // namespace tavrin
