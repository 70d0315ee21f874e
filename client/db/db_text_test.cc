// Texts reach the database only as values: quotes, SQL fragments, long and
// non-ASCII texts as user name, device id, title or file path are stored and
// read back unchanged (within the record's field size), and as query
// arguments they match only rows that hold exactly them.
#include <string>

#include "client/db/db_test_support.h"
#include "client/db/record_text.h"

namespace tavrin::testing {
namespace {

struct TextCase {
  const char* name;
  std::string text;
};

const TextCase kTexts[] = {
    {"SingleQuote", "'"},
    {"FourKilobytes", std::string(4096, 'q')},
    {"NonAscii", "D\xC3\xBCr \xE9\x97\xA8\xE9\x93\x83 \xF0\x9F\x94\x94"},
    {"SqlFragment", "x' OR '1'='1"},
    {"NonAsciiCutAtTheFieldSize", std::string(62, 'a') + "\xC3\xA9" + std::string(300, 'b')},
};

class DbTextTest : public DbTest, public ::testing::WithParamInterface<TextCase> {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A row of another account and device that no query below may touch.
    ASSERT_GT(db_->InsertMsgInfo(MakeMsg("ann", 1, "c1", 100)), 0);
    ASSERT_EQ(db_->InsertDownVInfoList({MakeDown("c1", 10, 20)}), 0);
  }
};

TEST_P(DbTextTest, MessageTextsRoundTrip) {
  const std::string& text = GetParam().text;
  MsgInfoRecord in = MakeMsg("", 1, "", 500);
  CopyRecordText(in.UserName, text);
  CopyRecordText(in.DevCid, text);
  CopyRecordText(in.Title, text);
  CopyRecordText(in.Content, text);
  CopyRecordText(in.Picture3, text);
  const std::string user(RecordText(in.UserName));
  const std::string cid(RecordText(in.DevCid));
  EXPECT_EQ(user, CutUtf8(text, 63));
  ASSERT_GT(db_->InsertMsgInfo(in), 0);

  MsgInfoRecord found{};
  ASSERT_EQ(db_->GetMsgInfo(user.c_str(), cid.c_str(), 500, &found), 0);
  EXPECT_GT(found.Id, 0);
  EXPECT_EQ(RecordText(found.Title), RecordText(in.Title));
  EXPECT_EQ(RecordText(found.Content), RecordText(in.Content));

  MsgInfoRows rows;
  ASSERT_EQ(db_->GetMsgInfoPage(user.c_str(), 1, 20, 0, rows), 1);
  EXPECT_EQ(RecordText(rows[0]->UserName), user);
  EXPECT_EQ(RecordText(rows[0]->DevCid), cid);
  EXPECT_EQ(RecordText(rows[0]->Picture3), RecordText(in.Picture3));

  // The same message again is the same row.
  EXPECT_EQ(db_->InsertMsgInfo(in), 0);
  EXPECT_EQ(db_->UpdateMsgInfo(found), 0);
  EXPECT_EQ(MsgRows(path()), "ann/1/c1/100 " + user + "/1/" + cid + "/500");
}

TEST_P(DbTextTest, QueryArgumentsMatchOnlyThemselves) {
  const char* text = GetParam().text.c_str();
  MsgInfoRows rows;
  EXPECT_EQ(db_->GetMsgInfoPage(text, 1, 20, 0, rows), 0);
  EXPECT_EQ(db_->GetMsgInfoByTimeRange(text, text, 1, 1000, rows), 0);
  EXPECT_EQ(db_->GetUnreadCount(text, 1), 0);
  EXPECT_EQ(db_->GetDownVInfo(text, 10, 20), 0);
  EXPECT_EQ(db_->DeleteMsgInfo(text, nullptr, -1), 0);
  EXPECT_EQ(db_->MarkMsgInfoDeleted("ann", text), 0);
  EXPECT_EQ(db_->DeleteDownVInfoByCid(text), 0);
  EXPECT_EQ(db_->ResetDownVInfoState(text, 3, 2), 0);
  EXPECT_EQ(db_->IsTableExist(text, nullptr), 0);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(MsgRows(path()), "ann/1/c1/100");
  EXPECT_EQ(DownRows(path()), "c1/10-20/3");
  EXPECT_EQ(db_->GetUnreadCount("ann", 1), 1);  // not marked deleted
}

TEST_P(DbTextTest, DownloadTextsRoundTrip) {
  const std::string& text = GetParam().text;
  DownVInfoRecord in = MakeDown("", 30, 40);
  CopyRecordText(in.DevCid, text);
  CopyRecordText(in.FilePath, text);
  const std::string cid(RecordText(in.DevCid));
  ASSERT_EQ(db_->SaveDownVInfo(in), 0);
  const int64_t id = db_->GetDownVInfo(cid.c_str(), 30, 40);
  ASSERT_GT(id, 0);
  DownVInfoRecord out{};
  ASSERT_EQ(db_->GetDownVInfoById(id, &out), 0);
  EXPECT_EQ(RecordText(out.DevCid), cid);
  EXPECT_EQ(RecordText(out.FilePath), RecordText(in.FilePath));
  EXPECT_EQ(DownRows(path()), "c1/10-20/3 " + cid + "/30-40/3");
}

INSTANTIATE_TEST_SUITE_P(Db, DbTextTest, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::testing
