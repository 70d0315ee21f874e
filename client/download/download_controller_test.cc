#include "client/download/download_controller.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>

#include "base/log_test_support.h"
#include "client/db/db.h"
#include "client/download/conversion_output.h"

namespace tavrin {
namespace {

constexpr int64_t kDay = 1774738800;  // 2026-03-29 00:00 in Madrid (UTC+1)

class FakeReceiver : public DownloadReceiver {
 public:
  explicit FakeReceiver(int64_t id) : id_(id) {}
  int64_t id() const override { return id_; }
  int GetTimerId() const override { return 100 + static_cast<int>(id_); }
  void SetIp(const char* address) override { ip = address; }
  void SetPort(uint16_t p) override { port = p; }
  void SetSaveDir(std::string dir) override { saveDir = dir; }
  std::string GetSaveDir() const override { return saveDir; }
  bool Connect() override { ++connects; return true; }
  void Close() override { ++closes; }
  void CloseSocket() override {}
  void Stop() override { ++stops; }
  void SetNamedTimes(const int64_t& b, const int64_t& e) override { namedBegin = b, namedEnd = e; }
  void SetFinishMode(int mode) override { finishMode = mode; }
  void EndOfRange() override { ++rangeEnds; }
  int GetProgress(int* percent) override { *percent = progress; return 0; }
  void GetTimes(int64_t* b, int64_t* e) override { *b = namedBegin, *e = namedEnd; }

  const int64_t id_;
  std::string ip, saveDir;
  uint16_t port = 0;
  int connects = 0, closes = 0, stops = 0, finishMode = -9, progress = 0, rangeEnds = 0;
  int64_t namedBegin = 0, namedEnd = 0;
};

struct Request { std::string cid; int64_t start, end; };

class FakeHost : public DownloadHost {
 public:
  void FileTransReq(const std::string& cid, int64_t s, int64_t e) override { requests.push_back({cid, s, e}); }
  void RefuseFilesTransReq(const std::string& cid, int64_t s, int64_t e) override { refusals.push_back({cid, s, e}); }
  void ShowMessage(int text, int detail, int timeoutMs) override { messages.push_back({text, detail, timeoutMs}); }
  void SetTimer(int id, int ms) override { timers[id] = ms; }
  void KillTimer(int id) override { timers.erase(id); }
  void Post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  void SetDownListDot(bool on) override { dot = on; }
  std::unique_ptr<DownloadReceiver> MakeReceiver(FileRecverObserver* o) override {
    observer = o;
    auto r = std::make_unique<FakeReceiver>(++lastId);
    receivers[r->id()] = r.get();
    return r;
  }
  int64_t Now() override { return 1800000000; }
  std::string VideoPath() override { return videoPath; }
  void RunPosted() {
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      posted.pop_front();
      task();
    }
  }

  std::vector<Request> requests, refusals;
  std::vector<std::array<int, 3>> messages;
  std::map<int, int> timers;
  std::deque<std::function<void()>> posted;
  std::map<int64_t, FakeReceiver*> receivers;
  FileRecverObserver* observer = nullptr;
  int64_t lastId = 0;
  bool dot = false;
  std::string videoPath;
};

struct ItemState { std::string cid; int64_t start, end; int state, percent; };

class FakeList : public DownloadListView {
 public:
  void OnItemState(const std::string& cid, int64_t s, int64_t e, int state, int percent) override {
    items.push_back({cid, s, e, state, percent});
  }
  void OnRemoveItem(const std::string& cid, int64_t s, int64_t e) override { removed.push_back({cid, s, e}); }
  void FailWaitingItems(const std::string& cid, int state) override { failed.emplace_back(cid, state); }
  std::vector<ItemState> items;
  std::vector<Request> removed;
  std::vector<std::pair<std::string, int>> failed;
};

class DownloadControllerTest : public tavrin::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
    ASSERT_EQ(db_.Open(dir_.File("Client.db").c_str()), 0);
    host_.videoPath = dir_.path() + "/video/";
    controller_ = std::make_unique<DownloadController>(&host_, &db_, 55000);
    controller_->SetListView(&list_);
    controller_->SetOpenDevice("camA");
    // 10:00:00-10:05:00, 10:06:00-10:06:03 (too short), 10:10:00-10:12:00
    controller_->SetSegments({{kDay + 36000, 300}, {kDay + 36360, 3}, {kDay + 36600, 120}});
  }
  int RowState(const std::string& cid, int64_t s, int64_t e) {
    if (controller_) controller_->FlushRows();
    const int64_t id = db_.GetDownVInfo(cid.c_str(), s, e);
    if (id <= 0) return -1;
    DownVInfoRecord row{};
    db_.GetDownVInfoById(id, &row);
    return row.State;
  }
  FakeReceiver* ReceiverOf(const std::string& cid) {
    for (const DownloadTask& task : controller_->tasks())
      if (task.cid == cid && task.recver) return static_cast<FakeReceiver*>(task.recver.get());
    return nullptr;
  }
  int StateOf(const std::string& cid, int64_t s) {
    for (const DownloadTask& task : controller_->tasks())
      if (task.cid == cid)
        for (const DownloadEntry& e : task.entries) if (e.start == s) return e.state;
    return -1;
  }

  tavrin::testing::TempDir dir_;
  DB db_;
  FakeHost host_;
  FakeList list_;
  std::unique_ptr<DownloadController> controller_;
};

TEST_F(DownloadControllerTest, ARangeIsRequestedReceivedConvertedAndStored) {
  controller_->OnSliderKeep(kDay + 36240, kDay + 36420);  // 10:04:00-10:07:00
  // Only the first segment is taken (the second is under 5 s); the request covers it.
  ASSERT_EQ(host_.requests.size(), 1u);
  EXPECT_EQ(host_.requests[0].start, kDay + 36000);
  EXPECT_EQ(host_.requests[0].end, kDay + 36300);
  EXPECT_EQ(RowState("camA", kDay + 36000, kDay + 36300), DOWNLOAD_WAITING);
  EXPECT_EQ(host_.timers[DownloadController::kResendTimerId], 9000);
  controller_->OnTimer(DownloadController::kResendTimerId);
  EXPECT_EQ(host_.requests.size(), 2u);  // no answer: sent again

  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  FakeReceiver* recver = ReceiverOf("camA");
  ASSERT_NE(recver, nullptr);
  EXPECT_EQ(recver->ip, "127.0.0.1");
  EXPECT_EQ(recver->port, 55000);
  EXPECT_EQ(recver->connects, 1);
  EXPECT_EQ(recver->namedBegin, kDay + 36000);
  EXPECT_EQ(StateOf("camA", kDay + 36000), DOWNLOAD_RECEIVING);
  controller_->OnTimer(DownloadController::kResendTimerId);  // answered: the timer goes
  EXPECT_EQ(host_.requests.size(), 2u);
  EXPECT_EQ(host_.timers.count(DownloadController::kResendTimerId), 0u);

  // Progress over 100 is shown as 99.
  recver->progress = 130;
  controller_->OnTimer(recver->GetTimerId());
  host_.RunPosted();
  ASSERT_FALSE(list_.items.empty());
  EXPECT_EQ(list_.items.back().state, 7);
  EXPECT_EQ(list_.items.back().percent, 99);

  controller_->OnFileRecvState(recver->id(), kRecvComplete, kDay + 36000, 100);
  EXPECT_EQ(RowState("camA", kDay + 36000, kDay + 36300), DOWNLOAD_TRANSCODING);
  controller_->OnFileTransFinishRsp("camA", 0);
  EXPECT_EQ(recver->finishMode, 0);
  // The device's stop ends the range: the receiver is told, and its quiet
  // end clears the transfer and its progress timer.
  controller_->OnFileTransStopReq("camA");
  EXPECT_EQ(recver->rangeEnds, 1);
  host_.observer->OnRecvRangeDone(recver->id());
  host_.RunPosted();
  EXPECT_FALSE(controller_->transferActive());
  EXPECT_EQ(host_.timers.count(recver->GetTimerId()), 0u);
  controller_->OnFileConverted(recver->id(), kDay + 36000, kDay + 36300, true);
  EXPECT_EQ(RowState("camA", kDay + 36000, kDay + 36300), DOWNLOAD_FINISHED);
  EXPECT_EQ(list_.items.back().state, DOWNLOAD_FINISHED);
  EXPECT_EQ(StateOf("camA", kDay + 36000), -1);  // the entry left the task
}

// A kept range with no recording of 5 s or more says so and asks the device
// nothing; the next range is asked for at once and received as usual.
TEST_F(DownloadControllerTest, AnEmptyRangeSaysSoAndTheNextDownloadWorks) {
  controller_->OnSliderKeep(kDay + 36310, kDay + 36590);  // only the 3 s segment
  EXPECT_EQ(host_.messages, (std::vector<std::array<int, 3>>{{kTextRangeEmpty, 0, 0}}));
  EXPECT_TRUE(host_.requests.empty());
  EXPECT_EQ(host_.timers.count(DownloadController::kResendTimerId), 0u);
  EXPECT_TRUE(controller_->tasks().empty());

  controller_->OnSliderKeep(kDay + 36600, kDay + 36720);
  ASSERT_EQ(host_.requests.size(), 1u);
  EXPECT_EQ(host_.requests[0].start, kDay + 36600);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  FakeReceiver* recver = ReceiverOf("camA");
  ASSERT_NE(recver, nullptr);
  EXPECT_EQ(recver->connects, 1);
  EXPECT_EQ(StateOf("camA", kDay + 36600), DOWNLOAD_RECEIVING);
}

TEST_F(DownloadControllerTest, ARefusalFailsWaitingEntriesOnlyAndShowsWhy) {
  struct Case { int result; int detail; } cases[] = {{1, 330}, {2, 331}, {3, 332}, {4, 332}, {9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    host_.messages.clear();
    controller_->AddDownloadEntry("camA", kDay + 1000, kDay + 1100, DOWNLOAD_WAITING, 0);
    controller_->AddDownloadEntry("camA", kDay + 2000, kDay + 2100, DOWNLOAD_RECEIVING, 0);
    controller_->OnFileTransRsp("camA", "127.0.0.1", c.result);
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0], (std::array<int, 3>{300, c.detail, 5000}));
    EXPECT_EQ(StateOf("camA", kDay + 1000), DOWNLOAD_FAILED);
    EXPECT_EQ(StateOf("camA", kDay + 2000), DOWNLOAD_RECEIVING);
    ASSERT_FALSE(list_.failed.empty());
    EXPECT_EQ(list_.failed.back(), std::make_pair(std::string("camA"), 2));
    controller_->OnDownloadAbortDevice("camA");
  }
}

TEST_F(DownloadControllerTest, TwoCamerasAtOnceKeepToTheirOwnEntries) {
  controller_->AddDownloadEntry("camA", kDay + 100, kDay + 200, DOWNLOAD_WAITING, 0);
  controller_->AddDownloadEntry("camB", kDay + 100, kDay + 200, DOWNLOAD_WAITING, 0);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  controller_->OnFileTransRsp("camB", "127.0.0.2", 0);
  FakeReceiver* a = ReceiverOf("camA");
  FakeReceiver* b = ReceiverOf("camB");
  b->namedBegin = b->namedEnd = 0;
  // camA's receiver reports a segment start at the same second: only camA's
  // entry is touched, camB's receiver is not re-aimed.
  host_.observer->OnRecvSegmentBegin(a->id(), kDay + 100);
  host_.RunPosted();
  EXPECT_EQ(a->namedBegin, kDay + 100);
  EXPECT_EQ(b->namedBegin, 0);
  controller_->OnFileRecvState(a->id(), kRecvFailed, kDay + 100, 0);
  EXPECT_EQ(StateOf("camA", kDay + 100), DOWNLOAD_STOPPED);
  EXPECT_EQ(StateOf("camB", kDay + 100), DOWNLOAD_RECEIVING);
  // A receiver's closing fails only its own device's entries.
  controller_->OnFileRecvClosed(b->id());
  EXPECT_EQ(StateOf("camB", kDay + 100), DOWNLOAD_FAILED);
  EXPECT_EQ(StateOf("camA", kDay + 100), DOWNLOAD_STOPPED);
}

TEST_F(DownloadControllerTest, QueuedRangesGoOutPerDeviceAndOnlyTheirAnswerStopsResends) {
  controller_->OnSliderKeep(kDay + 35000, kDay + 36310);  // first: sent at once
  // Another device's request, queued ahead of camA's second range.
  controller_->QueueRequest("camB", kDay, kDay + 50, 3, {{kDay, kDay + 50, 3, 0}});
  controller_->OnSliderKeep(kDay + 36550, kDay + 36800);  // second: queued
  host_.RunPosted();  // try-next before the device answered: the first is still in flight
  ASSERT_EQ(host_.requests.size(), 1u);
  EXPECT_EQ(controller_->queue().size(), 2u);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);  // first receiving
  host_.RunPosted();                                     // try-next: camA is receiving
  EXPECT_EQ(host_.requests.size(), 1u);
  controller_->OnFileTransStopReq("camA");  // the device ends the range
  host_.RunPosted();
  ASSERT_EQ(host_.requests.size(), 2u);
  EXPECT_EQ(host_.requests[1].cid, "camA");
  EXPECT_EQ(host_.requests[1].start, kDay + 36600);
  // camB's answer does not stop camA's resends.
  controller_->OnFileTransRsp("camB", "127.0.0.2", 0);
  controller_->OnTimer(DownloadController::kResendTimerId);
  EXPECT_EQ(host_.requests.size(), 3u);
}

// The settings' download folder changes while a range runs and another
// waits: the running one stays where it began, the waiting one goes to the
// new folder when the device accepts it, and the clean-up after closing
// covers both folders (and no other).
TEST_F(DownloadControllerTest, EachTransferGoesToTheFolderNamedWhenItStarts) {
  const std::string first = dir_.path() + "/first/", second = dir_.path() + "/second/",
                    other = dir_.path() + "/other/";
  host_.videoPath = first;
  controller_->OnSliderKeep(kDay + 35000, kDay + 36310);
  controller_->OnSliderKeep(kDay + 36550, kDay + 36800);  // queued
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  FakeReceiver* recver = ReceiverOf("camA");
  ASSERT_NE(recver, nullptr);
  EXPECT_EQ(recver->saveDir, first);
  host_.videoPath = second;
  EXPECT_EQ(recver->saveDir, first);
  controller_->OnFileTransStopReq("camA");
  host_.RunPosted();
  ASSERT_EQ(host_.requests.size(), 2u);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  EXPECT_EQ(recver->saveDir, second);
  EXPECT_EQ(recver->connects, 2);

  // Segment files left in each folder a transfer used go; another folder's stay.
  for (const std::string& folder : {first, second, other}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "1774774800_3.tmp") << "frames";
  }
  controller_->OnClose(true);
  controller_->RemoveReceiverTempFiles();
  EXPECT_FALSE(std::filesystem::exists(first + "1774774800_3.tmp"));
  EXPECT_FALSE(std::filesystem::exists(second + "1774774800_3.tmp"));
  EXPECT_TRUE(std::filesystem::exists(other + "1774774800_3.tmp"));
}

TEST_F(DownloadControllerTest, AnUnansweredRequestGivenUpNoLongerHoldsBackTheNext) {
  controller_->OnSliderKeep(kDay + 35000, kDay + 36310);
  ASSERT_EQ(host_.requests.size(), 1u);
  controller_->OnClose(false);  // the resends stop unanswered
  controller_->OnSliderKeep(kDay + 36550, kDay + 36800);
  host_.RunPosted();
  ASSERT_EQ(host_.requests.size(), 2u);
  EXPECT_EQ(host_.requests[1].start, kDay + 36600);
}

TEST_F(DownloadControllerTest, TheNineteenthTimeoutGivesUpTheTransfer) {
  controller_->AddDownloadEntry("camA", kDay + 100, kDay + 200, DOWNLOAD_WAITING, 0);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  const int64_t id = ReceiverOf("camA")->id();
  for (int i = 0; i < 18; ++i) controller_->OnFileRecvTimeout(kRecvErrorTimedOut, id);
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_NE(ReceiverOf("camA"), nullptr);
  controller_->OnFileRecvTimeout(kRecvErrorTimedOut, id);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0][0], 327);
  EXPECT_EQ(ReceiverOf("camA"), nullptr);
  EXPECT_EQ(StateOf("camA", kDay + 100), DOWNLOAD_FAILED);
}

TEST_F(DownloadControllerTest, ACancelledFileEndsStoppedAndItsRowGoes) {
  controller_->OnSliderKeep(kDay + 35000, kDay + 36310);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  controller_->OnDownloadCancelItem("camA", kDay + 36000, kDay + 36300);
  ASSERT_EQ(host_.refusals.size(), 1u);
  EXPECT_EQ(StateOf("camA", kDay + 36000), DOWNLOAD_RECEIVING);  // until the device answers
  controller_->OnFileTransFinishRsp("camA", 5);
  EXPECT_EQ(StateOf("camA", kDay + 36000), DOWNLOAD_STOPPED);
  EXPECT_EQ(RowState("camA", kDay + 36000, kDay + 36300), -1);
  EXPECT_EQ(ReceiverOf("camA")->finishMode, 1);
}

// The user stops the range being received (as the list does: the entry
// marked stopped, then the device asked to cut it). A progress report of
// that range still on its way, before or after the device's answer, leaves
// it stopped, in the task and in the list.
class StoppedRangeTest : public DownloadControllerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StoppedRangeTest, AProgressReportAfterTheUserStoppedARangeLeavesItStopped) {
  const bool reportFirst = GetParam();
  controller_->OnSliderKeep(kDay + 36000, kDay + 36300);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  FakeReceiver* recver = ReceiverOf("camA");
  ASSERT_NE(recver, nullptr);
  controller_->OnFileRecvState(recver->id(), kRecvBegan, kDay + 36000, 0);
  recver->progress = 10;
  controller_->OnTimer(recver->GetTimerId());  // a report posted before the stop

  controller_->SetEntryState("camA", DOWNLOAD_STOPPED, 0, kDay + 36000, kDay + 36300, 2);
  controller_->OnDownloadCancelItem("camA", kDay + 36000, kDay + 36300);
  const size_t shown = list_.items.size();
  if (reportFirst) host_.RunPosted();
  controller_->OnFileTransFinishRsp("camA", 5);
  host_.RunPosted();
  controller_->OnFileRecvState(recver->id(), kRecvProgress, kDay + 36000, 12);

  EXPECT_EQ(StateOf("camA", kDay + 36000), DOWNLOAD_STOPPED);
  for (size_t i = shown; i < list_.items.size(); ++i)
    EXPECT_NE(list_.items[i].state, DOWNLOAD_RECEIVING) << "the stopped range was shown receiving again";
  ASSERT_FALSE(list_.items.empty());
  EXPECT_EQ(list_.items.back().state, DOWNLOAD_STOPPED);
}

INSTANTIATE_TEST_SUITE_P(ReportBeforeOrAfterTheDevicesAnswer, StoppedRangeTest, ::testing::Bool());

TEST_F(DownloadControllerTest, AShortSegmentStaysStoppedWhenTheDeviceSaysDone) {
  controller_->AddDownloadEntry("camA", kDay + 100, kDay + 200, DOWNLOAD_WAITING, 0);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  const int64_t id = ReceiverOf("camA")->id();
  controller_->OnFileRecvState(id, kRecvFailed, kDay + 100, 0);
  controller_->OnFileTransFinishRsp("camA", 0);
  EXPECT_EQ(StateOf("camA", kDay + 100), DOWNLOAD_STOPPED);
}

// The receiver's end and the conversion's result come one right after the
// other on a fast machine: the rows must end in the last state, whichever
// write the disk took first.
TEST_F(DownloadControllerTest, RowsEndInTheLastStateWhenEventsComeBackToBack) {
  controller_->OnSliderKeep(kDay + 36000, kDay + 36300);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  const int64_t id = ReceiverOf("camA")->id();
  controller_->OnFileRecvState(id, kRecvBegan, kDay + 36000, 0);
  for (int percent = 1; percent < 100; ++percent) controller_->OnFileRecvState(id, kRecvBegan, kDay + 36000, percent);
  controller_->OnFileRecvState(id, kRecvComplete, kDay + 36000, 100);
  controller_->OnFileConverted(id, kDay + 36000, kDay + 36300, true);
  EXPECT_EQ(RowState("camA", kDay + 36000, kDay + 36300), DOWNLOAD_FINISHED);
}

// A segment the download folder could not store fails, and the user is told
// why: a full disk, or a folder that refuses the file.
TEST_F(DownloadControllerTest, ASegmentNotStoredFailsAndTheUserIsToldWhy) {
  const struct {
    const char* what;
    int state;
    std::array<int, 3> message;
  } cases[] = {
      {"disk full", kRecvDiskFull, {kTextDownloadDiskFull, 0, 0}},
      {"not written", kRecvNotWritten, {kTextDownloadFailed, kTextVideoNotWritten, 5000}},
  };
  int64_t start = kDay + 36000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start += 1000;
    controller_->AddDownloadEntry("camA", start, start + 300, DOWNLOAD_WAITING, 0);
    DownVInfoRecord row{};
    std::snprintf(row.DevCid, sizeof row.DevCid, "camA");
    row.StartTime = start, row.EndTime = start + 300, row.State = DOWNLOAD_WAITING;
    ASSERT_EQ(db_.InsertDownVInfoList({row}), 0);
    controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
    const int64_t id = ReceiverOf("camA")->id();
    host_.messages.clear();
    controller_->OnFileRecvState(id, kRecvBegan, start, 0);
    controller_->OnFileRecvState(id, c.state, start, 0);
    EXPECT_EQ(StateOf("camA", start), DOWNLOAD_FAILED);
    EXPECT_EQ(RowState("camA", start, start + 300), DOWNLOAD_FAILED);
    EXPECT_EQ(list_.items.back().state, DOWNLOAD_FAILED);
    EXPECT_EQ(host_.messages, (std::vector<std::array<int, 3>>{c.message}));
  }
}

std::vector<std::string> ConversionFolders(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".converting-", 0) == 0) out.push_back(entry.path().string());
  return out;
}

// A run killed (kill -9) while converting leaves its row converting, its
// working folder with half a file and its downloaded source. The next start
// fails that row and removes the folder, keeps the source, and leaves alone
// a conversion of its own that is running in the same folder.
TEST_F(DownloadControllerTest, AConversionKilledWithItsProcessIsResolvedAtTheNextStart) {
  const std::string video = dir_.path() + "/video/";
  const int64_t s = kDay + 36000, e = kDay + 36300;
  const std::string source = video + std::to_string(s) + "_1.tmp";
  // No thread of ours may run at the fork: the child would inherit its locks.
  controller_.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DB db;
    if (db.Open(dir_.File("Client.db").c_str()) != 0) ::_exit(2);
    FakeHost host;
    host.videoPath = video;
    DownloadController run(&host, &db, 55000);
    run.SetOpenDevice("camA");
    run.SetSegments({{s, 300}});
    run.OnSliderKeep(s, e);
    run.OnFileTransRsp("camA", "127.0.0.1", 0);
    run.OnFileRecvState(host.lastId, kRecvComplete, s, 100);
    run.FlushRows();
    std::filesystem::create_directories(video);
    std::ofstream(source) << "frames";
    ConversionOutput output;
    if (!output.Prepare(video)) ::_exit(3);
    std::ofstream(output.workDir() + "/half.avi") << "RIFF";
    std::raise(SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(RowState("camA", s, e), DOWNLOAD_TRANSCODING);  // as the killed run left it
  ASSERT_EQ(ConversionFolders(video).size(), 1u);

  controller_ = std::make_unique<DownloadController>(&host_, &db_, 55000);
  controller_->SetListView(&list_);
  controller_->SetOpenDevice("camA");
  controller_->SetSegments({{s, 300}, {kDay + 36600, 120}});
  // This run converts the third segment meanwhile.
  const int64_t s3 = kDay + 36600, e3 = kDay + 36720;
  controller_->OnSliderKeep(s3, e3);
  controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
  controller_->OnFileRecvState(ReceiverOf("camA")->id(), kRecvComplete, s3, 100);
  ConversionOutput live;
  ASSERT_TRUE(live.Prepare(video));

  controller_->ResetDownloadStates("camA");
  EXPECT_EQ(RowState("camA", s, e), DOWNLOAD_FAILED);
  EXPECT_EQ(RowState("camA", s3, e3), DOWNLOAD_TRANSCODING);
  EXPECT_EQ(ConversionFolders(video), std::vector<std::string>{live.workDir()});
  EXPECT_TRUE(std::filesystem::exists(source));
}

// A conversion that failed marks its row failed; when a write failed the
// user is told why (a full disk is one they can act on).
TEST_F(DownloadControllerTest, AFailedConversionMarksTheRowFailedAndSaysWhy) {
  const struct {
    const char* what;
    int writeError;
    std::vector<std::array<int, 3>> messages;
  } cases[] = {
      {"disk full", ENOSPC, {{kTextDownloadFailed, kTextDiskFull, 5000}}},
      {"file-size limit", EFBIG, {{kTextDownloadFailed, kTextDiskFull, 5000}}},
      {"another write error", EIO, {{kTextDownloadFailed, kTextVideoNotWritten, 5000}}},
      {"not a write (no key frame)", 0, {}},
  };
  int64_t start = kDay + 36000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start += 1000;
    controller_->AddDownloadEntry("camA", start, start + 300, DOWNLOAD_WAITING, 0);
    controller_->OnFileTransRsp("camA", "127.0.0.1", 0);
    const int64_t id = ReceiverOf("camA")->id();
    controller_->OnFileRecvState(id, kRecvComplete, start, 100);
    host_.messages.clear();
    controller_->OnFileConverted(id, start, start + 300, false, c.writeError);
    EXPECT_EQ(RowState("camA", start, start + 300), DOWNLOAD_CONVERT_FAILED);
    EXPECT_EQ(list_.items.back().state, DOWNLOAD_CONVERT_FAILED);
    EXPECT_EQ(host_.messages, c.messages);
  }
}

TEST(SelectedRangeTimeTest, SummerTimeIsLeftToTheCLibrary) {
  setenv("TZ", "Europe/Madrid", 1);
  tzset();
  struct Case { int y, m, d, seconds; int64_t expected; } cases[] = {
      {2026, 3, 29, 0, 1774738800},          // midnight, winter time (UTC+1)
      {2026, 3, 29, 3 * 3600, 1774746000},   // 03:00, already summer time (UTC+2)
      {2026, 7, 1, 12 * 3600, 1782900000},   // noon in summer
      {2026, 12, 31, 86400, 1798758000},     // 24:00 is the next day's midnight
  };
  for (const Case& c : cases) EXPECT_EQ(SelectedRangeTime(c.y, c.m, c.d, c.seconds), c.expected) << c.y << c.m << c.d << c.seconds;
}

}  // namespace
}  // namespace tavrin
