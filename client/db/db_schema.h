// The schema of Client.db in one place: its tables, their unique keys and
// the indexes of the page queries, and the column lists every statement uses.
//
// Invariants the statements rely on:
// - MsgInfo holds one row per (DevCid, TimeStamp, UserName, MsgSrc, message
//   kind), the kind being MsgType except that a doorbell call's two types,
//   missed (16) and answered (15), are one kind: a call answered later is the
//   same row, not a second one.
// - DownVInfo holds one row per segment (DevCid, StartTime, EndTime).
// - Both keys are AUTOINCREMENT (a row in sqlite_sequence), so an Id is never
//   given twice unless ResetSequence says so.
// - MsgClearMark holds at most one mark per (UserName, DevCid): while it is
//   there, that device's message rows up to its UpTo are stored marked
//   deleted and not synced.
// A table that exists already is never altered: CreateMissingTables only
// creates a missing table together with its indexes, and adds to an existing
// file the unread index and the MsgClearMark table that earlier files lack
// (neither changes a row, and an earlier client ignores both).
#pragma once

#include <string>

struct sqlite3;

namespace tavrin::db_schema {

// Columns in table order, as every SELECT and INSERT names them.
inline constexpr char kMsgInfoColumns[] =
    "Id,MsgSrc,MsgType,DevCid,PushType,TimeStamp,Deleted,Answered,Read,Synced,"
    "UserName,Text1,Text2,Value1,Value2,Picture1,Picture2,Picture3,Title,Content";
inline constexpr char kDownVInfoColumns[] =
    "Id,DevCid,StartTime,EndTime,State,FilePath,CreateTime,FinishTime";

// Column numbers in the lists above.
enum MsgInfoColumn {
  kMsgId, kMsgSrc, kMsgType, kMsgDevCid, kMsgPushType, kMsgTimeStamp, kMsgDeleted,
  kMsgAnswered, kMsgRead, kMsgSynced, kMsgUserName, kMsgText1, kMsgText2, kMsgValue1,
  kMsgValue2, kMsgPicture1, kMsgPicture2, kMsgPicture3, kMsgTitle, kMsgContent,
  kMsgColumnCount
};
enum DownVInfoColumn {
  kDownId, kDownDevCid, kDownStartTime, kDownEndTime, kDownState, kDownFilePath,
  kDownCreateTime, kDownFinishTime, kDownColumnCount
};

extern const char kCreateMsgInfo[];
extern const char kCreateDownVInfo[];
extern const char kCreateMsgInfoUnread[];
extern const char kCreateMsgClearMark[];
// The statements MsgInfoUnread serves: the unread count and its yes/no form
// (?1 user, ?2 source), and the read mark.
extern const char kCountUnreadMsgInfo[];
extern const char kAnyUnreadMsgInfo[];
extern const char kMarkMsgInfoRead[];
extern const char kMarkSomeMsgInfoRead[];
extern const char kLastMsgInfoId[];

struct SchemaResult {
  int code = 0;          // SQLITE_OK or the failing step's result code
  std::string message;   // SQLite's message, read before the roll-back resets it
  // A table of one of the client's names that is not the client's (another
  // program's file): a column missing, or a view or index in its place.
  bool foreign = false;
};

// Creates each of the two tables that `db` lacks, with its indexes, and the
// unread index and the clear marks it lacks (not on a file open for reading only), in one
// transaction. An existing table must have every column of its list above;
// names, of tables and columns, match as SQLite matches them, whatever the
// case of their ASCII letters.
SchemaResult CreateMissingTables(sqlite3* db);

}  // namespace tavrin::db_schema
