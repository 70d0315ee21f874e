// Message storage on a temporary Client.db and a loopback picture server:
// the column map of message lists, the newest-time marks, the deletion sync
// and the alarm-picture layout.
#include "client/messages/message_store.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>

#include "base/loopback_http_server.h"
#include "client/db/db_test_support.h"
#include "client/testing/fake_qzt_api.h"

namespace tavrin {
namespace {

using testing::DbTest;
using testing::MsgRows;

// Builds a message with a fixed message type; userName is set, but MessageRecords takes the
// account from its own argument, so it never reaches a record.
PushMessage Message(int time, int pushType, const std::string& cid = "c1") {
  PushMessage message;
  message.msgType = 3;
  message.cid = cid;
  message.userName = "Porch";
  message.time = time;
  message.pushType = pushType;
  return message;
}

// The messages go in newest first (times 7, 6, 5), so getting back system, camera, doorbell in
// that order also checks the sort by time.
TEST(MessageRecordsTest, ColumnMapBySource) {
  PushMessage system = Message(5, -1, "system");
  system.pictures = {"Maintenance tonight"};
  // Dropped: a system record keeps Text1 empty, as the loop below checks.
  system.text1 = "ignored";
  PushMessage camera = Message(6, 1);
  camera.text2 = "second";
  camera.number1 = 7;
  camera.number2 = 8;
  camera.pictures = {"a", "b", "c"};
  camera.title = "Motion";
  PushMessage bell = Message(7, 4);

  const std::list<MsgInfoRecord> records = MessageRecords({bell, camera, system}, "me@host");
  ASSERT_EQ(records.size(), 3u);
  auto it = records.begin();
  const MsgInfoRecord& s = *it++;
  EXPECT_EQ(s.MsgSrc, kMsgSrcSystem);
  EXPECT_STREQ(s.Content, "Maintenance tonight");
  for (const char* empty : {s.UserName, s.Text1, s.Text2, s.Picture1}) EXPECT_STREQ(empty, "");
  const MsgInfoRecord& c = *it++;
  EXPECT_EQ(c.MsgSrc, kMsgSrcCamera);
  EXPECT_STREQ(c.UserName, "me@host");
  EXPECT_STREQ(c.Text1, "0");  // empty first extra text
  EXPECT_STREQ(c.Text2, "second");
  EXPECT_EQ(c.Value1, 7);
  EXPECT_EQ(c.Value2, 8);
  EXPECT_STREQ(c.Picture1, "a");
  EXPECT_STREQ(c.Picture3, "c");
  EXPECT_STREQ(c.Title, "Motion");
  EXPECT_STREQ(c.Content, "");
  // The doorbell message has no title, so its Title column holds "0".
  EXPECT_EQ(it->MsgSrc, kMsgSrcDoorbell);
  EXPECT_STREQ(it->Title, "0");
}

class MessageStoreTest : public DbTest {};

// Two messages share time 20: after the older z they stay in received order, b before a, and
// inserting the first two again adds no rows.
TEST_F(MessageStoreTest, EqualTimesKeepTheirOrderAndRepeatsAreIgnored) {
  PushMessage first = Message(20, 1, "b");
  PushMessage second = Message(20, 1, "a");
  PushMessage older = Message(10, 1, "z");
  ASSERT_EQ(db_->InsertMsgInfoList(MessageRecords({first, second, older}, "u")), 0);
  ASSERT_EQ(db_->InsertMsgInfoList(MessageRecords({first, second}, "u")), 0);
  EXPECT_EQ(MsgRows(path()), "u/1/z/10 u/1/b/20 u/1/a/20");
}

TEST(ApplySummariesTest, MarksOnlyNewerMessagesOnceEverySlotWasSeen) {
  auto summary = [](const std::string& cid, int type, int64_t time) {
    MessageSummary s;
    s.cid = cid;
    s.deviceType = type;
    s.time = time;
    return s;
  };
  // Before any slot is seeded, only strictly newer times raise and mark: system 150 and doorbell
  // 101 beat 100 and are marked, camera 90 is below its mark, and device type 5 matches no slot.
  LatestMsgTimes latest{100, 100, 100};
  auto marked = ApplySummaries(latest, {summary("system", 0, 150), summary("c", 2, 90), summary("d", 4, 101),
                                        summary("x", 5, 999)});
  EXPECT_EQ(marked, (std::array<bool, 3>{true, false, true}));
  EXPECT_EQ(latest, (LatestMsgTimes{150, 100, 101}));

  // A slot still at 0 is seeded silently; the rest of the list only raises.
  latest = {0, 100, 100};
  // Traced: slot 0 goes from 0 to 50, slot 1 from 100 to 200, and the doorbell slot is untouched.
  marked = ApplySummaries(latest, {summary("system", 0, 50), summary("c", 1, 200)});
  EXPECT_EQ(marked, (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(latest, (LatestMsgTimes{50, 200, 100}));
}

TEST(AlarmPicturesTest, LayoutNoEmptyFoldersNoRefetchAndRefusedCids) {
  TestTempDir dir;
  std::atomic<int> requests{0};
  auto server = std::make_unique<httplib::Server>();
  // Counts every picture request, so the runs below can show which downloads happened.
  server->Get(R"(/p/(\d+).jpg)", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    std::string body(4000, 'j');
    body[0] = '\xFF';
    body[1] = '\xD8';
    res.set_content(body, "image/jpeg");
  });
  ::tavrin::testing::LoopbackHttpServer http(std::move(server));
  AlarmPictureJob job;
  job.cid = "cam1";
  job.folder = dir.path() + "/pics/";
  AlarmPictureEntry entry;
  entry.time = 1700000000;
  // The empty middle address makes no request and no 2.jpg; the third still lands as 3.jpg.
  entry.pictures = {http.Url("http", "/p/1.jpg"), "", http.Url("http", "/p/3.jpg")};
  // An entry with only empty addresses must leave no folder for its time.
  AlarmPictureEntry empty;
  empty.time = 1700000001;
  job.entries = {entry, empty};

  // Two addresses give two requests and no failures.
  EXPECT_EQ(DownloadAlarmPictures(job), 0);
  const std::string folder = dir.path() + "/pics/cam1/1700000000/";
  EXPECT_TRUE(std::filesystem::exists(folder + "1.jpg"));
  EXPECT_FALSE(std::filesystem::exists(folder + "2.jpg"));
  EXPECT_TRUE(std::filesystem::exists(folder + "3.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pics/cam1/1700000001"));
  EXPECT_EQ(requests.load(), 2);
  EXPECT_EQ(DownloadAlarmPictures(job), 0);
  EXPECT_EQ(requests.load(), 2);  // present pictures are not fetched again

  // Each of these cids would leave or span the picture folder and is refused: 0 is returned, no
  // request is made, and no folder appears above or inside pics.
  for (const char* cid : {"../x", "..", "", "a/b"}) {
    job.cid = cid;
    EXPECT_EQ(DownloadAlarmPictures(job), 0);
  }
  EXPECT_EQ(requests.load(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/pics/a"));
}

}  // namespace
}  // namespace tavrin
