// Where the main window's message work runs: a ring is never held behind
// the storing of pages; no write and no query over more than a page of rows
// runs on the window's thread or on the thread that reads the socket (the
// fake SDK's); each device's newest page is asked once per sign-in. What
// cannot be kept (pages on a full disk, an unreadable Client.db, opt.ini that
// cannot be written) is told once; the last holds up no automatic sign-in.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <QAbstractButton>
#include <QEvent>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "base/file_size_limit_test_support.h"
#include "client/db/db.h"
#include "client/db/db_test_support.h"
#include "client/db/fault_vfs.h"
#include "client/main_window/bell_call.h"
#include "client/messages/message_deletion.h"
#include "client/messages/message_storage_worker.h"
#include "client/messages/msg_center_dialog.h"
#include "client/messages/option_ex.h"
#include "client/settings/password_store.h"
#include "client/testing/velmora_dialog_test_fixture.h"
#include "client/common/window_messages.h"
#include "ui/list.h"

namespace tavrin {
namespace {

using namespace test_fixture;

constexpr int64_t kNow = 1700000000;

PushMessage Message(const std::string& cid, int64_t time, int pushType = 1) {
  PushMessage message;
  message.cid = cid;
  message.time = static_cast<int32_t>(time);
  message.pushType = pushType;
  message.msgType = 3;
  return message;
}

std::vector<PushMessage> Page(const std::string& cid, int64_t newest, int rows = 20) {
  std::vector<PushMessage> page;
  for (int k = 0; k < rows; ++k) page.push_back(Message(cid, newest - k));
  return page;
}

MessageSummary Summary(const std::string& cid, int64_t time, int deviceType = 1) {
  MessageSummary summary;
  summary.cid = cid;
  summary.time = time;
  summary.deviceType = deviceType;
  return summary;
}

// The boxes shown whose text begins with the text `textId`, each with what
// follows that text.
std::vector<std::string> ToldWith(const testing::RecordingBoxes& boxes, int textId) {
  const std::string intro = ui::LoadString(textId, ui::kLangEnglish);
  std::vector<std::string> told;
  for (const std::string& text : boxes.Texts())
    if (text.rfind(intro, 0) == 0) told.push_back(text.substr(intro.size()));
  return told;
}

// A store that holds every batch until released, as a slow disk does.
class SlowStore {
 public:
  int Store(const std::list<MsgInfoRecord>&) {
    std::unique_lock<std::mutex> lock(lock_);
    ++entered_;
    wake_.notify_all();
    wake_.wait(lock, [this] { return released_; });
    ++stored_;
    return 0;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    wake_.notify_all();
  }
  int stored() {
    std::lock_guard<std::mutex> lock(lock_);
    return stored_;
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait(lock, [this] { return entered_ > 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool released_ = false;
  int entered_ = 0;
  int stored_ = 0;
};

TEST_F(VelmoraDialogTest, ARingReachesTheWindowBeforeThePagesAheadOfItAreStored) {
  auto store = std::make_shared<SlowStore>();
  storeMessages_ = [store](const std::list<MsgInfoRecord>& rows) { return store->Store(rows); };
  openDatabase_ = true;
  fake_->devices = Devices({Device("100", 1, 1), Device("D1", 4, 1)});
  SignIn();
  clock_.AdvanceMs(5000);
  // Pages of a large account are on their way when the doorbell rings.
  for (const char* cid : {"100", "D1"})
    fake_->Deliver([page = Page(cid, kNow), cid = std::string(cid)](QztCallback* cb) {
      cb->OnUpdateMessageInfoByCid(cid, page);
    });
  DoorBellCallerInfo caller;
  caller.cid = "D1";
  caller.time = static_cast<int32_t>(kNow + 5);
  fake_->Deliver([caller](QztCallback* cb) { cb->OnDoorBellCall(caller); });
  const bool rang = PumpUntil([&] { return dialog_->bellCall()->IsWindowAlive(); });
  const int storedBeforeTheRing = store->stored();
  store->Release();
  EXPECT_TRUE(rang);
  EXPECT_EQ(storedBeforeTheRing, 0);
  fake_->Flush();
  dialog_->WaitForStorage();
  EXPECT_GE(store->stored(), 1);
}

// Pages a full disk refuses: the user is told once, and once a page is stored
// again each refused page is asked of the server again.
TEST_F(VelmoraDialogTest, PagesRefusedByAFullDiskAreToldOnceAndAskedAgainOnceStoringWorks) {
  auto full = std::make_shared<std::atomic<bool>>(true);
  storeMessages_ = [full](const std::list<MsgInfoRecord>&) {
    return full->load() ? MessageStorageWorker::kStoreFull : 0;
  };
  openDatabase_ = true;
  SignIn();
  const auto boxesOf = [&](int textId) {
    int count = 0;
    for (const ui::MessageBoxRequest& box : boxes_.Shown())
      if (box.text == ui::LoadString(textId, ui::kLangEnglish)) ++count;
    return count;
  };
  for (const char* cid : {"100", "200"}) {
    Deliver([page = Page(cid, kNow), cid = std::string(cid)](QztCallback* cb) { cb->OnUpdateMessageInfoByCid(cid, page); });
    Settle();
  }
  EXPECT_EQ(boxesOf(393), 1);
  const auto asked = [&](const std::string& call) {
    const std::vector<std::string> calls = fake_->Calls();
    return std::count(calls.begin(), calls.end(), call);
  };
  const std::string again100 = "GetMsgsByTime 100 " + std::to_string(kNow + 1);
  const std::string again200 = "GetMsgsByTime 200 " + std::to_string(kNow + 1);
  EXPECT_EQ(asked(again100), 0);

  full->store(false);
  Deliver([page = Page("300", kNow - 50)](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("300", page); });
  Settle();
  EXPECT_EQ(asked(again100), 1);
  EXPECT_EQ(asked(again200), 1);
  EXPECT_EQ(boxesOf(393), 1);
}

// Another program holds Client.db over the start: nothing is told, and the
// first page after it lets go is stored.
TEST_F(VelmoraDialogTest, AStoreHeldOverTheStartIsUsedOnceLetGo) {
  const std::string file = dir_.File("Client.db");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  openDatabase_ = true;
  SignIn();
  sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  Deliver([page = Page("100", kNow, 2)](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", page); });
  const std::string user = dialog_->settings().user;
  EXPECT_EQ(testing::MsgRows(file), user + "/1/100/" + std::to_string(kNow - 1) + " " + user + "/1/100/" +
                                        std::to_string(kNow));
  EXPECT_EQ(ToldWith(boxes_, 392), std::vector<std::string>{});
  EXPECT_EQ(ToldWith(boxes_, 394), std::vector<std::string>{});
}

// Held over the start and no database by the time it is let go: the first
// page keeps it aside whole, as the start does, a new store takes the page,
// and the user hears of it once, as at the start.
TEST_F(VelmoraDialogTest, AStoreBrokenWhileHeldOverTheStartIsKeptAsideAndToldOnce) {
  const std::string file = dir_.File("Client.db");
  { DB().Open(file.c_str()); }  // a store of the client's (an empty file would be made one by the holder)
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  openDatabase_ = true;
  SignIn();
  const std::string junk(40000, 'x');
  WriteFileBytes(file, junk);
  sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  Deliver([page = Page("100", kNow, 2)](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", page); });
  ASSERT_TRUE(PumpUntil([&] { return !ToldWith(boxes_, 391).empty(); }));
  std::vector<std::string> told = ToldWith(boxes_, 391);
  ASSERT_EQ(told.size(), 1u);
  told[0].erase(0, 1);  // the line break before the file's name
  EXPECT_EQ(told[0].rfind(dir_.File("Client.db.broken-"), 0), 0u) << told[0];
  EXPECT_EQ(ReadFileBytes(told[0]), junk);
  const std::string user = dialog_->settings().user;
  EXPECT_EQ(testing::MsgRows(file), user + "/1/100/" + std::to_string(kNow - 1) + " " + user + "/1/100/" +
                                        std::to_string(kNow));
  Deliver([page = Page("200", kNow, 1)](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("200", page); });
  EXPECT_EQ(ToldWith(boxes_, 391).size(), 1u);
  for (int other : {392, 394, 396}) EXPECT_EQ(ToldWith(boxes_, other), std::vector<std::string>{}) << other;
  EXPECT_TRUE(Logged("kept as " + told[0]));
}

// A Client.db that cannot be written: told once, with its reason (at the
// start when it opens for reading only; at the first page refused when it
// stops being writable while the client runs), and the pages refused are
// asked again once a page is stored.
struct UnwritableCase {
  const char* name;
  testing::FaultVfs::Fault fault;
  bool atStart;
  int textId;
  const char* reason;  // after the file's name for 392
  friend void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }
};

class UnwritableStoreTest : public VelmoraDialogTest, public ::testing::WithParamInterface<UnwritableCase> {
 protected:
  std::unique_ptr<testing::FaultVfs> vfs_;  // outlives the window, closed in TearDown
};

TEST_P(UnwritableStoreTest, IsToldOnceWithItsReasonAndItsPagesAskedAgainOnceItCanBe) {
  const UnwritableCase& c = GetParam();
  const std::string file = dir_.File("Client.db");
  { DB().Open(file.c_str()); }
  vfs_ = std::make_unique<testing::FaultVfs>(dir_.path());
  if (c.atStart) vfs_->Set(c.fault);
  openDatabase_ = true;
  SignIn();
  vfs_->Set(c.fault);
  for (const char* cid : {"100", "200"})
    Deliver([page = Page(cid, kNow), cid = std::string(cid)](QztCallback* cb) { cb->OnUpdateMessageInfoByCid(cid, page); });
  const std::string told = (c.textId == 392 ? "\n" + file + ": " : "\n") + c.reason;
  EXPECT_EQ(ToldWith(boxes_, c.textId), std::vector<std::string>{told});
  EXPECT_EQ(ToldWith(boxes_, c.textId == 392 ? 396 : 392), std::vector<std::string>{});
  EXPECT_EQ(testing::MsgRows(file), "");

  vfs_->Set(testing::FaultVfs::Fault::kNone);
  Deliver([page = Page("300", kNow - 50, 1)](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("300", page); });
  for (const char* cid : {"100", "200"})
    EXPECT_EQ(fake_->Count("GetMsgsByTime " + std::string(cid) + " " + std::to_string(kNow + 1)), 1) << cid;
  EXPECT_EQ(testing::MsgRows(file), dialog_->settings().user + "/1/300/" + std::to_string(kNow - 50));
  EXPECT_EQ(ToldWith(boxes_, c.textId).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnwritableStoreTest,
    ::testing::Values(
        UnwritableCase{"ReadOnlyAtStart", testing::FaultVfs::Fault::kReadOnlyFile, true, 392,
                       "the file can only be read"},
        UnwritableCase{"NoJournalWhileRunning", testing::FaultVfs::Fault::kNoJournal, false, 396,
                       "unable to open database file (Read-only file system)"},
        UnwritableCase{"WritesFailWhileRunning", testing::FaultVfs::Fault::kWriteError, false, 396,
                       "disk I/O error (Input/output error)"}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

// A Client.db that is no database is kept aside whole, a new one is used, and
// the user hears of it once, naming where the old file went.
TEST_F(VelmoraDialogTest, AnUnreadableStoreIsKeptAsideAndToldOnce) {
  const std::string garbage(4096, 'x');
  WriteFileBytes(dir_.File("Client.db"), garbage);
  openDatabase_ = true;
  SignIn();
  std::vector<std::string> told = ToldWith(boxes_, 391);
  ASSERT_EQ(told.size(), 1u);
  told[0].erase(0, 1);  // the line break before the file's name
  EXPECT_EQ(told[0].rfind(dir_.File("Client.db.broken-"), 0), 0u) << told[0];
  EXPECT_EQ(ReadFileBytes(told[0]), garbage);
  EXPECT_GT(DB::GetInstance()->InsertMsgInfo(testing::MakeMsg("ann", 1, "c1", 5)), 0);
  EXPECT_EQ(testing::MsgRows(dir_.File("Client.db")), "ann/1/c1/5");
  EXPECT_TRUE(Logged("kept as " + told[0]));
}

// opt.ini that cannot be replaced: the sign-in goes on, and the user hears of
// it once, though the attempt and the signed-in session both save.
TEST_F(VelmoraDialogTest, SettingsThatCannotBeSavedAreToldOnce) {
  const std::string ini = dir_.File("opt.ini");
  std::filesystem::remove(ini);
  std::filesystem::create_directory(ini);
  SignIn();
  EXPECT_TRUE(dialog_->loggedIn());
  Settle();
  const std::string reason = ini + ": cannot replace the file: Is a directory";
  const std::string told = ui::LoadString(397, ui::kLangEnglish) + "\n" + reason;
  int count = 0;
  for (const ui::MessageBoxRequest& box : boxes_.Shown()) count += box.text == told;
  EXPECT_EQ(count, 1);
  // Both saves failed and were logged: the attempt's and the session's.
  std::lock_guard<std::mutex> lock(g_logLock);
  EXPECT_EQ(std::count_if(g_log.begin(), g_log.end(),
                          [&](const std::string& line) { return line == "sign-in settings not saved: " + reason; }),
            2);
}

// Nobody at the screen: a box stays up until the sign-in is through (or a
// hang guard's time has passed), and notes which it was.
class NobodyAtTheScreen : public ui::MessageBoxService {
 public:
  explicit NobodyAtTheScreen(std::function<bool()> signedIn) : signedIn_(std::move(signedIn)) {
    ui::SetMessageBoxService(this);
  }
  ~NobodyAtTheScreen() override { ui::SetMessageBoxService(nullptr); }
  int Show(const ui::MessageBoxRequest& request) override {
    const bool through = PumpUntil(signedIn_, 5000);
    shown.push_back(std::string(through ? "signed in under: " : "held the sign-in: ") + request.text);
    return ui::IDOK;
  }
  std::vector<std::string> shown;

 private:
  std::function<bool()> signedIn_;
};

// A client started with automatic sign-in, nobody at the screen, on a
// working folder whose files cannot be kept: it signs in, and each box (the
// store's, and the one its settings hold for this run only) is up over the
// signed-in window, once.
struct UnattendedStartCase {
  const char* name;
  bool fullDisk;         // no file may grow: opt.ini and a new Client.db
  bool readOnlyStore;    // a Client.db that opens for reading only
  std::vector<std::string> told;  // each box: its text's Id, then what follows it
  friend void PrintTo(const UnattendedStartCase& c, std::ostream* out) { *out << c.name; }
};

class UnattendedStart : public VelmoraDialogTest {
 protected:
  void SaveAutomaticSignIn() {
    const std::string ini = dir_.File("opt.ini");
    ConfigFile config(ini);
    ASSERT_TRUE(config.Load());
    config.SetInt("autologin", 1);
    config.SetInt("save_password", 1);
    config.SetString("user", "user@host.com");
    PasswordStore::ForSettingsFile(ini)->Save(config, "secret1");
    ASSERT_TRUE(config.Save());
  }
  void MakeStoreReadOnly() {
    { DB().Open(dir_.File("Client.db").c_str()); }
    vfs_ = std::make_unique<testing::FaultVfs>(dir_.path());
    vfs_->Set(testing::FaultVfs::Fault::kReadOnlyFile);
  }
  std::unique_ptr<testing::FaultVfs> vfs_;  // outlives the window, closed in TearDown
};

class UnattendedStartTest : public UnattendedStart, public ::testing::WithParamInterface<UnattendedStartCase> {};

TEST_P(UnattendedStartTest, SignsInWithNobodyAtTheScreenAndTellsAfter) {
  const UnattendedStartCase& c = GetParam();
  SaveAutomaticSignIn();
  if (c.readOnlyStore) MakeStoreReadOnly();
  openDatabase_ = c.fullDisk || c.readOnlyStore;
  NobodyAtTheScreen boxes([this] { return dialog_ && dialog_->loggedIn(); });
  {
    std::optional<tavrin::testing::ScopedFileSizeLimit> full;
    if (c.fullDisk) full.emplace(16);
    CreateWith(nullptr);
    ASSERT_TRUE(PumpUntil([&] { return boxes.shown.size() == c.told.size(); }));
  }
  EXPECT_TRUE(dialog_->loggedIn());
  EXPECT_EQ(fake_->Count("UserLogin"), 1);
  std::vector<std::string> expected;
  for (std::string told : c.told) {
    const size_t idEnd = told.find('\n');
    const int textId = std::stoi(told.substr(0, idEnd));
    told.replace(0, idEnd, ui::LoadString(textId, ui::kLangEnglish));
    const size_t folder = told.find("<dir>");
    if (folder != std::string::npos) told.replace(folder, 5, dir_.path());
    expected.push_back("signed in under: " + told);
  }
  // As each box was answered: a box shown under another is answered first.
  std::vector<std::string> shown = boxes.shown;
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnattendedStartTest,
    ::testing::Values(
        UnattendedStartCase{"ReadOnlyStore", false, true,
                            {"392\n<dir>/Client.db: the file can only be read"}},
        UnattendedStartCase{"FullFolderWithoutAStore", true, false,
                            {"392\n<dir>/Client.db: disk I/O error", std::string("397\n<dir>/opt.ini: cannot write: ") +
                                                             std::strerror(EFBIG)}}),
    [](const ::testing::TestParamInfo<UnattendedStartCase>& info) { return std::string(info.param.name); });

// The same start with the real boxes and nobody at the screen for a while:
// the store's notice is left up over the shown main window and blocks
// nothing, so a ring meanwhile is answered at the first click; the notice
// waits for its OK.
TEST_F(UnattendedStart, TheNoticeIsLeftUpOverTheMainWindowAndARingIsAnsweredUnderIt) {
  SaveAutomaticSignIn();
  MakeStoreReadOnly();
  openDatabase_ = true;
  fake_->devices = Devices({Device("500", 4, 1)});
  ui::SetMessageBoxService(nullptr);
  // A box that blocks would hold the start: answer any such box late, noting it.
  testing::AnswerModalBoxesLate blocking;
  CreateWith(nullptr);
  ASSERT_TRUE(dialog_->loggedIn());
  dialog_->ShowWindow(true, true);
  QPointer<QMessageBox> notice;
  ASSERT_TRUE(PumpUntil([&] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(window);
          box && box->isVisible() && box->text().startsWith(QString::fromStdString(ui::LoadString(392))))
        notice = box;
    return !notice.isNull();
  }));
  EXPECT_EQ(blocking.texts, std::vector<std::string>{});
  EXPECT_EQ(notice->windowModality(), Qt::NonModal);
  EXPECT_EQ(notice->parentWidget() ? notice->parentWidget()->window() : nullptr, dialog_->GetHostWidget());
  EXPECT_TRUE(dialog_->IsVisible());

  fake_->ClearCalls();
  Ring("500");
  ASSERT_TRUE(PumpUntil([&] { return dialog_->bellCall()->IsWindowAlive(); }));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // nothing blocks the popup
  BellCall& bell = *dialog_->bellCall();
  bell.SendNotify(bell.FindControl("btnAnswer"), "click");
  Settle();
  const std::vector<std::string> calls = fake_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("ConnectCamera 500 live")), calls.end());

  ASSERT_FALSE(notice.isNull());  // still up: only the user's OK takes it away
  notice->defaultButton()->click();
  EXPECT_TRUE(PumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the box deletes itself later
    return notice.isNull();
  }));
  blocking.Stop();
  ui::SetMessageBoxService(&boxes_);
  EXPECT_EQ(blocking.texts, std::vector<std::string>{});
}

// Every statement Client.db runs, with the thread that ran it.
class StatementLog {
 public:
  void Note(const DB::StatementRun& run) {
    std::lock_guard<std::mutex> lock(lock_);
    runs_.push_back({std::this_thread::get_id(), run});
  }
  std::vector<std::pair<std::thread::id, DB::StatementRun>> Take() {
    std::lock_guard<std::mutex> lock(lock_);
    return std::exchange(runs_, {});
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::thread::id, DB::StatementRun>> runs_;
};

class MessageThreadsTest : public VelmoraDialogTest {
 protected:
  void SetUp() override {
    VelmoraDialogTest::SetUp();
    openDatabase_ = true;
  }
  MsgCenterDialog* Centre() { return dynamic_cast<MsgCenterDialog*>(dialog_->messageCentre()); }
};

// The user's steps over an account with many stored messages: summaries and
// pages arrive, doorbell callers and a deletion answer come in, the centre
// opens, its tab is read, a day is deleted, older messages are asked. On
// the window's thread only reads of a page of rows run; on the thread that
// reads the socket none at all.
TEST_F(MessageThreadsTest, NoWriteOrLongQueryOnTheWindowOrTheReadingThread) {
  fake_->devices = Devices({Device("100", 1, 1), Device("D1", 4, 1)});
  SignIn();
  const std::string user = dialog_->settings().user;
  DB* db = DB::GetInstance();
  std::list<MsgInfoRecord> stored;
  for (int k = 0; k < 1000; ++k) stored.push_back(testing::MakeMsg(user, kMsgSrcCamera, "100", kNow - 100 - k));
  ASSERT_EQ(db->InsertMsgInfoList(stored), 0);
  StatementLog log;
  db->SetStatementObserverForTesting([&log](const DB::StatementRun& run) { log.Note(run); });
  // What one page costs: the bound for the window's thread.
  MsgInfoRows page;
  ASSERT_EQ(db->GetMsgInfoPage(user.c_str(), kMsgSrcCamera, MsgCenterDialog::kPageRows, 0, page), 20);
  int64_t pageSteps = 0;
  for (const auto& [thread, run] : log.Take()) pageSteps = std::max(pageSteps, run.steps);
  ASSERT_GT(pageSteps, 0);

  std::thread::id readingThread;
  Deliver([&readingThread](QztCallback*) { readingThread = std::this_thread::get_id(); });
  Deliver([](QztCallback* cb) { cb->OnUpdateMessage({Summary("100", kNow + 50), Summary("D1", kNow, 4)}); });
  Deliver([](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", Page("100", kNow + 50)); });
  Deliver([](QztCallback* cb) { cb->OnUpdateSysMessage({Message("system", kNow, -1)}); });
  DoorBellCallerInfo caller;
  caller.cid = "D1";
  caller.time = static_cast<int32_t>(kNow + 7);
  Deliver([caller](QztCallback* cb) { cb->OnUpdateCallerInfos({caller}); });
  DelMsgInfo answer;
  answer.cid = "100";
  answer.times = {kNow + 50};
  answer.deleteFlag = true;
  Deliver([answer](QztCallback* cb) { cb->OnUpdateDelMsg(answer); });

  dialog_->SendNotify(dialog_->FindControl("btnMsg"), "click");
  ASSERT_TRUE(PumpUntil([&] { return Centre() && Centre()->GetList(kMsgSrcCamera)->GetCount() > 0; }));
  MsgCenterDialog* centre = Centre();
  centre->GetOption(kMsgSrcDoorbell)->Selected(true);
  centre->GetOption(kMsgSrcCamera)->Selected(true);
  ui::List* cameras = centre->GetList(kMsgSrcCamera);
  cameras->SelectItem(0, false, false);
  ui::Notification day;
  day.type = "del_day";
  day.sender = cameras;
  centre->Notify(day);
  centre->SendMessage(ui::WM_VSCROLL, ui::SB_BOTTOM, 0);
  Settle();
  dialog_->WaitForWorkers();

  const std::thread::id windowThread = std::this_thread::get_id();
  int writesOff = 0;
  for (const auto& [thread, run] : log.Take()) {
    EXPECT_NE(thread, readingThread) << run.sql;
    if (thread != windowThread) {
      writesOff += run.write;
      continue;
    }
    EXPECT_FALSE(run.write) << run.sql;
    EXPECT_LE(run.steps, 2 * pageSteps) << run.sql;
  }
  EXPECT_GT(writesOff, 0);  // the work was done, elsewhere
  db->SetStatementObserverForTesting(nullptr);
}

// However many device lists and summary lists a sign-in brings, each
// device's newest page (and the system list's) is asked once; a summary
// naming a newer message asks that device again, and a new sign-in asks all.
TEST_F(VelmoraDialogTest, EachNewestPageIsAskedOncePerSignIn) {
  fake_->devices = Devices({Device("100", 1, 1), Device("300", 1, 1), Device("D1", 4, 1)});
  SignIn();
  auto newestAsked = [&] {
    std::map<std::string, int> asked;
    for (const std::string& call : fake_->Calls())
      if (call == "GetSysMsgs" || (call.rfind("GetMsgsByTime", 0) == 0 && call.size() > 2 &&
                                   call.compare(call.size() - 2, 2, " 0") == 0))
        ++asked[call];
    return asked;
  };
  const std::vector<MessageSummary> summaries{Summary("100", kNow), Summary("300", kNow - 5), Summary("100", kNow - 9),
                                              Summary("D1", kNow, 4), Summary("system", kNow, 0)};
  for (int list = 0; list < 2; ++list) {
    Deliver([devices = fake_->devices](QztCallback* cb) { cb->OnReprotQztDevices(devices, {}); });
    Deliver([summaries](QztCallback* cb) { cb->OnUpdateMessage(summaries); });
  }
  EXPECT_EQ(fake_->Count("GetMsgContents"), 1);
  EXPECT_EQ(newestAsked(), (std::map<std::string, int>{{"GetMsgsByTime 100 0", 1},
                                                       {"GetMsgsByTime 300 0", 1},
                                                       {"GetMsgsByTime D1 0", 1},
                                                       {"GetSysMsgs", 1}}));
  // A summary naming a newer message, or a message pushed since: that
  // device alone is asked again.
  fake_->ClearCalls();
  std::vector<MessageSummary> newer = summaries;
  newer[1].time = kNow + 60;
  Deliver([newer](QztCallback* cb) { cb->OnUpdateMessage(newer); });
  EXPECT_EQ(newestAsked(), (std::map<std::string, int>{{"GetMsgsByTime 300 0", 1}}));
  fake_->ClearCalls();
  PushMessage pushed = Message("D1", kNow, 4);
  Deliver([pushed](QztCallback* cb) { cb->OnServerPushMessage(pushed); });
  Deliver([newer](QztCallback* cb) { cb->OnUpdateMessage(newer); });
  EXPECT_EQ(newestAsked(), (std::map<std::string, int>{{"GetMsgsByTime D1 0", 1}}));

  // The next sign-in asks again, once.
  fake_->ClearCalls();
  clock_.AdvanceMs(ReconnectTimers::kStableMs);
  Deliver([](QztCallback* cb) { cb->OnServerDisconnected(); });
  AdvanceAndTick(ReconnectTimers::kDelayMs);
  Settle();
  ASSERT_TRUE(PumpUntil([&] { return fake_->Count("UserLogin") == 1; }));
  Settle();
  ASSERT_TRUE(PumpUntil([&] { return fake_->Count("GetMsgContents") == 1; }));
  for (int list = 0; list < 2; ++list) {
    Deliver([devices = fake_->devices](QztCallback* cb) { cb->OnReprotQztDevices(devices, {}); });
    Deliver([summaries](QztCallback* cb) { cb->OnUpdateMessage(summaries); });
  }
  EXPECT_EQ(fake_->Count("GetMsgContents"), 1);
  EXPECT_EQ(newestAsked().size(), 4u);
  for (const auto& [call, count] : newestAsked()) EXPECT_EQ(count, 1) << call;
}

// Tells, on any thread, whether the widget it watches was hidden.
class HideWatch : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) hidden = true;
    return false;
  }
  std::atomic<bool> hidden{false};
};

// A confirmed close behind a long storage queue (a store that holds every
// batch): the window leaves the screen before that queue is drained, every
// clear of the user's "Delete all" is written before the SDK goes, and the
// rows of each written clear are removed (none refused by a stopping store).
TEST_F(VelmoraDialogTest, AConfirmedCloseLeavesTheScreenFirstAndWritesTheClearsBehindIt) {
  auto store = std::make_shared<SlowStore>();
  storeMessages_ = [store](const std::list<MsgInfoRecord>& rows) { return store->Store(rows); };
  openDatabase_ = true;
  fake_->devices = Devices({Device("100", 1, 1), Device("101", 1, 1)});
  SignIn();
  const std::string user = dialog_->settings().user;
  for (const char* cid : {"100", "101"})
    ASSERT_GT(DB::GetInstance()->InsertMsgInfo(testing::MakeMsg(user, kMsgSrcCamera, cid, kNow - 10)), 0);
  for (int k = 0; k < 30; ++k)
    fake_->Deliver([page = Page("100", kNow - 100 - 20 * k)](QztCallback* cb) { cb->OnUpdateMessageInfoByCid("100", page); });
  store->WaitEntered();
  MessageDeletion(*dialog_->messageWork(), user, &dialog_->messageLedger()).DeleteTab({"100", "101"}, kMsgSrcCamera);

  dialog_->ShowWindow(true, false);
  QWidget* host = dialog_->GetHostWidget();
  ASSERT_TRUE(host && host->isVisible());
  HideWatch watch;
  host->installEventFilter(&watch);
  // The store holds the queue until the window has left the screen; a
  // window still shown while the close drains it is told by the bound.
  std::atomic<bool> hiddenFirst{false};
  std::thread releaser([&] {
    for (int waited = 0; waited < 300 && !watch.hidden; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hiddenFirst = watch.hidden.load();
    store->Release();
  });
  boxes_.Answer(ui::IDOK);
  dialog_->Close(1);
  const bool closed = PumpUntil([&] { return !dialog_->IsWindowAlive(); });
  releaser.join();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(hiddenFirst);
  EXPECT_EQ(fake_->Count("ClearMsgByCid"), 2);
  EXPECT_EQ(fake_->callsAfterRelease(), 0);
  EXPECT_EQ(testing::MsgRows(dir_.File("Client.db")), "");
}

}  // namespace
}  // namespace tavrin
