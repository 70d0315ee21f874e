// Statements kept per connection: pages read through kept statements are the
// pages a fresh statement reads, also after another connection changed the
// schema and after the DB reopened on another file; a kept statement carries
// no binding of its last use, and a connection given up closes cleanly.
#include "client/db/sqlite_statement_cache.h"

#include <sqlite3.h>

#include <list>
#include <string>

#include "client/db/db_test_support.h"
#include "client/db/record_text.h"
#include "client/db/sqlite_statement.h"

namespace tavrin::testing {
namespace {

// Every field of the records, one line per row.
std::string Page(const MsgInfoRows& rows) {
  std::string out;
  for (const auto& r : rows) {
    out += std::to_string(r->Id) + "/" + std::to_string(r->MsgSrc) + "/" + std::to_string(r->MsgType) + "/" +
           std::string(RecordText(r->DevCid)) + "/" + std::to_string(r->PushType) + "/" +
           std::to_string(r->TimeStamp) + "/" + std::to_string(r->Deleted) + std::to_string(r->Answered) +
           std::to_string(r->Read) + std::to_string(r->Synced) + "/" + std::string(RecordText(r->UserName)) + "/" +
           std::string(RecordText(r->Text1)) + "/" + std::string(RecordText(r->Text2)) + "/" +
           std::to_string(r->Value1) + "/" + std::to_string(r->Value2) + "/" +
           std::string(RecordText(r->Picture1)) + "/" + std::string(RecordText(r->Picture2)) + "/" +
           std::string(RecordText(r->Picture3)) + "/" + std::string(RecordText(r->Title)) + "/" +
           std::string(RecordText(r->Content)) + "\n";
  }
  return out;
}

MsgInfoRecord Full(int64_t time) {
  MsgInfoRecord r = MakeMsg("ann", 1, "c1", time);
  CopyRecordText(r.Text1, "t1");
  CopyRecordText(r.Picture1, "p1.jpg");
  CopyRecordText(r.Title, "Motion");
  CopyRecordText(r.Content, "front door");
  r.Value1 = 7;
  return r;
}

// The pages of the DB's page queries, each read through a fresh statement the
// first time and through kept ones after.
std::string Pages(DB& db) {
  std::string out;
  MsgInfoRows rows;
  out += "page " + std::to_string(db.GetMsgInfoPage("ann", 1, 20, 0, rows)) + "\n" + Page(rows);
  rows.clear();
  out += "by time " + std::to_string(db.GetMsgInfoPageByTime("ann", 1, 0, false, rows)) + "\n" + Page(rows);
  rows.clear();
  out += "by key " + std::to_string(db.GetMsgInfoPageByKey("ann", 1, 1000, 1000, true, rows)) + "\n" + Page(rows);
  rows.clear();
  out += "by src " + std::to_string(db.GetMsgInfoBySrc("ann", 1, rows)) + "\n" + Page(rows);
  return out;
}

TEST_F(DbTest, KeptStatementsReadTheSamePagesAcrossSchemaChangesAndReopening) {
  ASSERT_EQ(db_->InsertMsgInfoList({Full(100), Full(200), Full(300)}), 0);
  const std::string first = Pages(*db_);
  EXPECT_NE(first.find("front door"), std::string::npos);
  // Fields a query does not select are empty although records come uncleared.
  EXPECT_NE(first.find("by src 3\n1/1/3/c1/1/100/0001////0/0/////\n"), std::string::npos) << first;
  EXPECT_EQ(Pages(*db_), first);

  // Another connection changes the schema under the kept statements and adds
  // a row: SQLite prepares them again, and the new row shows.
  ExecOnFile(path(), "ALTER TABLE MsgInfo ADD COLUMN Extra TEXT;");
  ExecOnFile(path(), "CREATE INDEX IF NOT EXISTS ByUserTime ON MsgInfo(UserName, TimeStamp);");
  EXPECT_EQ(Pages(*db_), first);
  ASSERT_EQ(db_->InsertMsgInfoList({Full(400)}), 0);
  EXPECT_NE(Pages(*db_).find("by src 4\n"), std::string::npos);

  // Reopened on another file, no statement of the old connection answers.
  const std::string other = dir_.File("Other.db");
  ASSERT_EQ(db_->Open(other.c_str()), 0);
  EXPECT_EQ(Pages(*db_), "page 0\nby time 0\nby key 0\nby src 0\n");
  ASSERT_EQ(db_->InsertMsgInfoList({Full(100), Full(200), Full(300)}), 0);
  EXPECT_EQ(Pages(*db_), first);
}

TEST(SqliteStatementCacheTest, KeptStatementsAreClearedSharedOnlyWhenIdleAndFinalizedOnDetach) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  SqliteStatementCache::Attach(db);
  constexpr char kSql[] = "SELECT ?1;";
  {
    SqliteStatement st(db, kSql);
    ASSERT_TRUE(st.ok());
    st.BindAll(42);
    ASSERT_EQ(st.Step(), SqliteStatement::kRow);
    EXPECT_EQ(st.ColumnInt64(0), 42);
    // A second user of the same text while the first holds it gets its own.
    SqliteStatement nested(db, kSql);
    nested.BindAll("x");
    ASSERT_EQ(nested.Step(), SqliteStatement::kRow);
    EXPECT_EQ(nested.ColumnText(0), "x");
    EXPECT_EQ(st.ColumnInt64(0), 42);
  }
  EXPECT_EQ(SqliteStatementCache::KeptForTesting(db), 2u);
  {
    // Taken again, a kept statement starts from the top with no binding.
    SqliteStatement st(db, kSql);
    ASSERT_EQ(st.Step(), SqliteStatement::kRow);
    EXPECT_EQ(st.ColumnText(0), "");
    EXPECT_EQ(st.ColumnInt64(0), 0);
  }
  EXPECT_EQ(SqliteStatementCache::KeptForTesting(db), 2u);
  SqliteStatementCache::Detach(db);
  EXPECT_EQ(SqliteStatementCache::KeptForTesting(db), 0u);
  {
    // Not attached any more: the statement is finalized with its object.
    SqliteStatement st(db, kSql);
    ASSERT_TRUE(st.ok());
  }
  // Nothing is left alive on the connection, so it closes.
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

}  // namespace
}  // namespace tavrin::testing
