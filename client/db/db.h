// DB: the client's local store, Client.db, with its two tables MsgInfo (the
// messages of each account) and DownVInfo (history video downloads).
//
// Locking rule: every operation runs entirely under dbLock_, a re-entrant
// lock, so the statements and transactions of different threads never
// interleave on the one connection, and no operation uses a connection that
// an open on another thread (a store opened again while the client runs)
// closes. Writes of more than one statement run in one transaction that is
// rolled back on any failure; no operation returns with the lock held or a
// transaction open.
//
// Results: 0 (or a count, an Id) on success; -1 for a refused argument, a
// database not open, a query that fails, a statement that cannot be prepared
// or begun, or a failed step of a batch; -2 for a single write that fails or
// a commit that fails (GetUnreadCount: -2 for any failure). Every failure is
// logged.
// Texts only ever reach SQL as bound parameters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/db/down_v_info_record.h"
#include "client/db/msg_info_record.h"

struct sqlite3;

namespace tavrin {

class DB {
 public:
  // The process-wide object, created on first use (not opened).
  static DB* GetInstance();
  // Closes and destroys the process-wide object; a later GetInstance makes a
  // new, unopened one. Returns 0.
  static int Release();

  DB();
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Opens the database file at the UTF-8 `path` (created when missing, for
  // its owner alone; an existing one open to others is narrowed) with a
  // busy time-out of 200 ms, and creates each of the two tables the file
  // lacks; an existing table is never altered (a MsgInfo made by an earlier
  // build gains the unread index). Returns 0, or -1 when the file
  // cannot be opened or read (the object then stays closed and every
  // operation fails, so the client runs without storage).
  // Two cases are opened again later, at an operation's start: a file held
  // by another program past the busy time-out (Open returns -1) is opened
  // again by the next operation, which fails as busy while the file is still
  // held; a file that can be read but not written (Open returns 0, every
  // write fails as kUnwritable) is opened again by the first operation after
  // it has become writable.
  int Open(const char* path);

  struct OpenReport {
    std::string error;   // why the file could not be used ("" when it could)
    std::string keptAs;  // where an unusable file was moved, "" when none was
    bool held = false;      // held by another program: opened at the next use
    bool readOnly = false;  // open for reading only; `error` says why
  };
  // As Open; but a file that is no usable store of this client (not a
  // database, damaged, or tables of another program under its names) is
  // renamed to "<path>.broken-<YYYYMMDD-hhmmss>" with its journal files, and
  // a new file is started in its place. Other failures (no rights, a full
  // disk, the file held by another program) leave the file where it is.
  // Returns 0, or -1 when no store is open.
  // A store opened again later (held by another program, or open for
  // reading only; see Open) is opened again the same way: a file found
  // unusable then is kept aside too, and a new store started.
  int OpenKeepingBrokenAside(const char* path, OpenReport* report);

  // Hears when a store opened by OpenKeepingBrokenAside and opened again at
  // an operation's start could not be used as it was: `opened` 0 with
  // `report.keptAs` (the file kept aside, a new store in use), or -1 with
  // `report.error` (no store open until the next Open). A store still held,
  // or open for reading only, is not heard of here: the writes it refuses
  // say so. Runs on the thread of that operation, under the store's lock,
  // so it only hands the news on and calls no operation of this object.
  using ReopenListener = std::function<void(int opened, const OpenReport& report)>;
  void SetReopenListener(ReopenListener listener);

  // Number of tables named `table` whose CREATE text is LIKE `pattern` (any
  // text when null); -1 on failure. Opens a store left for later, as every
  // operation does.
  int IsTableExist(const char* table, const char* pattern);

  // --- MsgInfo. `user` is the account, `src` a MsgSource, times seconds.

  // Stores the record (its Id ignored, Synced stored as 1) unless the row's
  // key is stored already; a missed doorbell call that comes again answered
  // turns answered (type 15, the given Answered). A row stored already takes
  // no new Id. Returns the row's Id, or 0 when the row was stored already
  // and nothing changed; -1, -2.
  int64_t InsertMsgInfo(const MsgInfoRecord& record);
  // InsertMsgInfo of each record in list order, in one transaction (an empty
  // list commits an empty one). Returns 0; -1, -2.
  int InsertMsgInfoList(const std::list<MsgInfoRecord>& records);
  // Deletes the account's rows, of one device when `cid` is not null, of one
  // source when `src` is not -1. Returns 0; -1 (null user), -3 (src neither
  // -1 nor 0..2); -1, -2.
  int DeleteMsgInfo(const char* user, const char* cid, int src);
  // Deletes the account's rows with from <= TimeStamp <= to, optionally of one
  // device and one source. Returns 0; -1 (null user, from or to 0, src
  // neither -1 nor 0..2); -1, -2.
  int DeleteMsgInfoByTime(const char* user, const char* cid, int64_t from, int64_t to, int src);
  // The account's newest TimeStamp per source (0 for a source without rows);
  // null outputs are skipped. Returns 0; -1.
  int GetLatestMsgTime(const char* user, int64_t* system, int64_t* camera, int64_t* doorbell);
  // Zero-fills `out`, then fills Id, MsgSrc..Synced, Title and Content from
  // the first (lowest Id) row of the device's message at `time`. Returns 0
  // (Id 0 when there is none); -1 (null user, cid or out, time 0, failure).
  int GetMsgInfo(const char* user, const char* cid, int64_t time, MsgInfoRecord* out);
  // Appends every row of the device's second in the source that is not
  // deleted (a ring and its call record, messages of two types), newest Id
  // first, all columns. Returns the count; -1 (null user or cid, failure).
  int GetMsgInfoRowsAt(const char* user, int src, const char* cid, int64_t time, MsgInfoRows& out);
  // Appends the device's rows with from <= TimeStamp < to, oldest first
  // (columns Id..UserName). Returns the count; -1 (null user or cid, from or
  // to not above 0, failure).
  int GetMsgInfoByTimeRange(const char* user, const char* cid, int64_t from, int64_t to, MsgInfoRows& out);
  // Appends the source's rows not deleted (columns Id..Synced). Returns the
  // count; -1.
  int GetMsgInfoBySrc(const char* user, int src, MsgInfoRows& out);
  // Appends up to `limit` rows not deleted, newest first, skipping `offset`.
  // Returns the count; -1 (null user, negative limit or offset, failure).
  int GetMsgInfoPage(const char* user, int src, int limit, int offset, MsgInfoRows& out);
  // Appends up to 20 rows not deleted, newest first: older, those before
  // `time` (time 0 refused); newer, the newest ones after `time` (time 0:
  // the 20 newest). Returns the count; -1.
  int GetMsgInfoPageByTime(const char* user, int src, int64_t time, bool older, MsgInfoRows& out);
  // Keyset page: up to 20 rows not deleted just before (older) or just after
  // (newer) the row (time, id) in (TimeStamp, Id) order, nearest the key
  // first: older ones newest first, newer ones oldest first. Rows sharing a
  // second are neither skipped nor repeated across pages. Returns the count;
  // -1 (null user, failure).
  int GetMsgInfoPageByKey(const char* user, int src, int64_t time, int64_t id, bool older, MsgInfoRows& out);
  // Appends the device's rows whose deletion the server has not yet confirmed
  // (Synced 0; columns Id..UserName). Returns the count; -1.
  int GetUnsyncedMsgInfo(const char* user, const char* cid, MsgInfoRows& out);
  // Unread rows of the source that are not deleted. Returns the count; -1
  // (null user); -2 (failure).
  int GetUnreadCount(const char* user, int src);
  // 1 when the source has an unread row that is not deleted, else 0; -1
  // (null user); -2 (failure). Reads one index entry at most.
  int HasUnreadMsgInfo(const char* user, int src);
  // Id not 0: writes Deleted, Answered, Read, Synced, Content and Title of
  // that row. Id 0: writes Content and Title of the rows of MsgType, DevCid
  // and TimeStamp. Returns 0; -1, -2.
  int UpdateMsgInfo(const MsgInfoRecord& record);
  // Marks every unread row of the source read. Returns 0; -1, -2.
  int SetMsgInfoRead(const char* user, int src);
  // Marks up to `limit` unread rows of the source whose Id is at most
  // `lastId` read: a large mark made in steps. Returns the rows marked; -1
  // (null user, limit not above 0), -2 (failure).
  int SetMsgInfoReadUpTo(const char* user, int src, int64_t lastId, int limit);
  // The highest MsgInfo Id (0 for an empty table); -1 on failure.
  int64_t LastMsgInfoId();
  // Marks the device's rows deleted and not synced. Returns 0; -1, -2.
  int MarkMsgInfoDeleted(const char* user, const char* cid);
  // Marks the rows of each device with from <= TimeStamp <= to deleted and
  // not synced, in one transaction. Returns 0; -1 (null user), -1, -2.
  int MarkMsgInfoDeletedByTime(const char* user, const std::vector<std::string>& cids, int64_t from, int64_t to);
  // Marks the one row `id` of the account deleted and not synced; a doorbell
  // call record and a message of the same second are two rows. Returns 0;
  // -1 (null user), -1, -2.
  int MarkMsgInfoDeletedById(const char* user, int64_t id);
  // Marks the device's message rows at `time` deleted and not synced; its
  // doorbell call records of that second stay. Returns 0; -1, -2.
  int MarkMessagesDeletedAt(const char* user, const char* cid, int64_t time);
  // 1 when a row of the device at `time`, of any account or kind, is not
  // marked deleted (the rows of a second share one picture folder); 0 when
  // none; -1 (null cid, failure).
  int HasUndeletedMsgInfoAt(const char* cid, int64_t time);
  // A device's second, whose rows share one picture folder.
  struct MsgSecond {
    std::string cid;
    int64_t time = 0;
  };
  // Appends the seconds of `cids` with from <= TimeStamp <= to where the
  // account has rows and no row of any account or kind is left undeleted
  // (no row shows their picture folder), in one query. Returns the count;
  // -1 (null user, failure).
  int GetMsgSecondsAllDeleted(const char* user, const std::vector<std::string>& cids, int64_t from, int64_t to,
                              std::vector<MsgSecond>& out);
  // Deletes the device's rows of `kinds` at each time, in one transaction;
  // with `markedOnly` only those marked deleted (a row stored since,
  // unmarked, stays). Returns 0; -1 (null user or cid), -1, -2.
  int DeleteMsgInfoAt(const char* user, const char* cid, const std::vector<int64_t>& times, bool markedOnly,
                      MsgRowKinds kinds = MsgRowKinds::kAll);

  // --- MsgClearMark: a device tab cleared by the user, up to the newest
  // message time the client knew of at the click.
  static constexpr int64_t kNoClearMark = INT64_MIN;
  struct ClearMark {
    std::string cid;
    int64_t upTo = kNoClearMark;
  };
  // For each device, keeps its clear mark up to the newest of `upTo` (what
  // the caller knew of beyond the store; kNoClearMark: nothing) and its
  // stored messages' times; a device of which neither tells a time gets no
  // mark. A mark already there is never lowered. One small transaction.
  int KeepClearMarks(const char* user, const std::vector<ClearMark>& known);
  // KeepClearMarks, then, in a second transaction, each device's rows marked
  // deleted and not synced. Marking a large tab's rows takes a second or
  // more: a kill meanwhile leaves the marks for the next sign-in to act on
  // (MarkClearedRowsUpTo). Returns 0; -1 (null user), -1, -2.
  int MarkDevicesCleared(const char* user, const std::vector<ClearMark>& known);
  // Marks the device's rows at or before `upTo` deleted and not synced, as
  // a clear up to it would have. Returns 0; -1 (null user or cid), -1, -2.
  int MarkClearedRowsUpTo(const char* user, const char* cid, int64_t upTo);
  // Appends the account's marks in cid order: the count; -1.
  int GetClearMarks(const char* user, std::vector<ClearMark>& out);
  // 1 with the device's mark in `upTo`, 0 when it has none; -1.
  int GetClearMark(const char* user, const char* cid, int64_t* upTo);
  // Drops the device's mark unless it was raised above `upTo` meanwhile.
  // Returns 0; -1 (null user or cid), -1, -2.
  int DropClearMark(const char* user, const char* cid, int64_t upTo);

  // A deletion request that was written: the device's rows of `kinds` at
  // `times` still marked deleted go, and, unless `dropMarkUpTo` is
  // kNoClearMark, its clear mark as DropClearMark drops it.
  struct SentRows {
    std::string user;
    std::string cid;
    std::vector<int64_t> times;
    MsgRowKinds kinds = MsgRowKinds::kAll;
    int64_t dropMarkUpTo = kNoClearMark;
  };
  // Several written requests' rows and marks in one transaction (a tab's
  // clears are written back to back: one commit, not one a device).
  // Returns 0; -1, -2.
  int RemoveSentRows(const std::vector<SentRows>& sent);

  // --- DownVInfo. A segment is (cid, start, end); times in seconds.

  // Stores each record (FinishTime 0) in one transaction; a stored row of
  // the same segment takes the record's State, FilePath and CreateTime and
  // keeps its Id (no new Id is spent on it). Returns 0; -1 (empty list), -1,
  // -2.
  int InsertDownVInfoList(const std::list<DownVInfoRecord>& records);
  // A stored segment gets the record's State and FinishTime (its FilePath and
  // CreateTime stay); a new one is inserted whole. Returns 0; -1, -2.
  int SaveDownVInfo(const DownVInfoRecord& record);
  int DeleteDownVInfoByCid(const char* cid);                            // 0; -1 (null cid), -1, -2
  int DeleteDownVInfo(const char* cid, int64_t start, int64_t end);     // 0; -1 (null cid, 0 time), -1, -2
  int DeleteDownVInfoById(int64_t id);                                  // 0; -1, -2
  // The camera's lowest and highest `column` value, "Id" or "StartTime"
  // (both 0 when it has no rows). Returns 0; -1 (other column, null argument,
  // failure).
  int GetDownVInfoRange(const char* cid, int64_t* min, int64_t* max, const char* column);
  // Appends the camera's `limit` newest rows by StartTime, and their lowest
  // and highest Id (INT64_MAX and 0 before any row). Returns the count; -1
  // (null cid or outputs, limit not above 0, failure).
  int GetDownVInfoLatest(const char* cid, int limit, int64_t* minId, int64_t* maxId, DownVInfoRows& out);
  // Appends up to 20 rows of the camera with Id above (newer) or below (older)
  // `id`, newest StartTime first, with their lowest and highest Id as
  // GetDownVInfoLatest. Returns the count; -1.
  int GetDownVInfoPage(bool newer, int64_t id, std::string cid, int64_t* minId, int64_t* maxId, DownVInfoRows& out);
  // Keyset page: up to 20 rows of the camera just after (newer) or before
  // (older) the row (startTime, id) in (StartTime, Id) order, nearest the key
  // first: older ones newest first, newer ones oldest first. Returns the
  // count; -1.
  int GetDownVInfoPageByKey(bool newer, int64_t startTime, int64_t id, const std::string& cid, DownVInfoRows& out);
  // Id of the segment's row (the lowest when several); 0 when none; -1.
  int64_t GetDownVInfo(const char* cid, int64_t start, int64_t end);
  // Fills `out` with the row `id`. Returns 0; -1 (absent, null out, failure).
  int GetDownVInfoById(int64_t id, DownVInfoRecord* out);
  // The camera's rows in `oldState` get `newState`. Returns 0; -1, -2.
  int ResetDownVInfoState(const char* cid, int oldState, int newState);
  // Each (start, end) segment of the camera gets `state` and FinishTime now,
  // in one transaction. Returns 0; -1 (null cid, empty list), -1, -2.
  int SetDownVInfoState(const char* cid, const std::vector<std::pair<int64_t, int64_t>>& ranges, int state);
  // The same for one segment. Returns 0; -1 (null cid), -1, -2.
  int SetDownVInfoStateByTime(const char* cid, int64_t start, int64_t end, int state);

  // --- Both tables.

  // "MsgInfo" or "DownVInfo": sets the table's sequence to its highest Id + 1,
  // so the next row gets highest Id + 2 (2 on an empty table). Null: empties
  // the sequence of every table, so Ids start again at the highest + 1.
  // Returns 0; -1 (another name); -2.
  int ResetSequence(const char* table);

  // What the last failed operation on the calling thread met: another
  // connection holding the file past the busy time-out, a full disk (or a
  // database at its size limit), a file that cannot be written (open for
  // reading only, a journal that cannot be made, an I/O error), or anything
  // else. Read right after a call that failed.
  enum class Failure { kNone, kBusy, kFull, kUnwritable, kOther };
  static Failure LastFailure();
  // SQLite's message for that failure, with the system's reason when it
  // gave one ("unable to open database file (Read-only file system)").
  static std::string LastFailureText();

  // The seconds-since-1970 clock that stamps FinishTime; tests fix it.
  using WallClock = int64_t (*)();
  void SetWallClockForTesting(WallClock clock);

  // Tests: hears of every statement this object finishes, on the thread that
  // ran it: its text, whether it may write, and the virtual-machine steps it
  // took (which grow with the rows it visits). Set while no operation runs;
  // the observer guards its own state.
  struct StatementRun {
    std::string sql;
    bool write = false;
    int64_t steps = 0;
  };
  using StatementObserver = std::function<void(const StatementRun&)>;
  void SetStatementObserverForTesting(StatementObserver observer);
  // Tests: runs `sql` on this object's own connection (settings such as
  // PRAGMA max_page_count hold per connection). SQLite's result code.
  int ExecForTesting(const char* sql);

 private:
  struct OpenFailure {
    std::string message;
    bool unusable = false;  // the file's content, not the system, is at fault
    bool held = false;
    bool readOnly = false;
  };
  int OpenFile(const char* path, OpenFailure* failure);
  // Under dbLock_: OpenKeepingBrokenAside's work.
  int OpenOrKeepAside(const char* path, OpenReport* report);
  // Under dbLock_: opens the file again when Open left that for later and
  // the time has come; the connection (null when closed).
  sqlite3* ConnectionForUse();
  // Under dbLock_: opens reopenPath_ again as it was first opened.
  void OpenAgain();
  int64_t Now() const;
  void InstallObserver();

  // The connection. Every operation takes it through load(), under dbLock_,
  // which opens the file again first when Open said so.
  class Connection {
   public:
    explicit Connection(DB& owner) : owner_(owner) {}
    sqlite3* load() { return owner_.ConnectionForUse(); }
    sqlite3* current() const { return db_.load(); }
    sqlite3* exchange(sqlite3* db) { return db_.exchange(db); }
    void store(sqlite3* db) { db_.store(db); }

   private:
    DB& owner_;
    std::atomic<sqlite3*> db_{nullptr};
  };
  // When the file is opened again: never, at the next operation (it was
  // held), or at the first operation that finds it writable (it could only
  // be read).
  enum class Reopen { kNo, kAtNextUse, kOnceWritable };

  std::recursive_mutex dbLock_;
  Connection db_{*this};                // guarded by dbLock_
  Reopen reopen_ = Reopen::kNo;         // guarded by dbLock_
  std::string reopenPath_;              // guarded by dbLock_
  bool keepBrokenAside_ = false;        // guarded by dbLock_: opened by OpenKeepingBrokenAside
  ReopenListener reopenListener_;       // guarded by dbLock_
  Failure closedBecause_ = Failure::kOther;  // guarded by dbLock_: while no connection is open
  std::atomic<WallClock> wallClock_;
  StatementObserver observer_;  // tests only
};

}  // namespace tavrin
