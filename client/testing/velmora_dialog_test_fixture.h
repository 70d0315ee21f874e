// The main window's test fixture: a fake SDK that calls back from its own
// thread, a fake clock, recorded boxes and log lines, and helpers to sign in,
// deliver callbacks and read the device tree.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "client/common/client_log.h"
#include "client/testing/client_window_test_support.h"
#include "client/settings/config_file.h"
#include "client/testing/fake_qzt_api.h"
#include "client/testing/test_temp_dir.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/edit.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"

namespace tavrin::test_fixture {

using testing::PumpFor;
using testing::PumpUntil;

inline DeviceInfo Device(const std::string& cid, int type, int netType, bool sd = false, bool restricted = false) {
  DeviceInfo device;
  device.cid = cid;
  device.type = type;
  device.version = "v-" + cid;
  device.status.cid = cid;
  device.status.netType = netType;
  device.status.hasSdcard = sd;
  device.status.hasText = restricted;
  return device;
}

inline DeviceMap Devices(std::initializer_list<DeviceInfo> list) {
  DeviceMap map;
  for (const DeviceInfo& device : list) map[device.cid] = device;
  return map;
}

inline std::mutex g_logLock;
inline std::vector<std::string> g_log;
inline void RecordLog(ClientLogSeverity, const char*, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_log.push_back(text);
}

class VelmoraDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    unsetenv("TAVRIN_SERVER_PORT");
    WriteFileBytes(dir_.File("opt.ini"), "language=en\r\nserver_addr=127.0.0.1\r\n");
    fake_->devices = Devices({Device("100", 1, 1, true), Device("200", 1, 1, true, true), Device("300", 1, 0)});
    previousSink_ = SetClientLogSink(&RecordLog);
  }
  void TearDown() override {
    dialog_.reset();
    SetClientLogSink(previousSink_);
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.clear();
  }

  std::unique_ptr<VelmoraDialog> Make() {
    VelmoraDialogOptions options;
    options.workingDirectory = dir_.path();
    options.makeSdk = [this] { return QztApiHandle(fake_); };
    options.openDatabase = openDatabase_;
    options.storeMessages = storeMessages_;
    options.busyStoreWait = busyStoreWait_;
    options.makeHistoryDownloads = makeHistoryDownloads_;
    return std::make_unique<VelmoraDialog>(std::move(options));
  }

  // Runs `inLogin` while the sign-in window is modal (the window closes with
  // 2 if it is still up after the test's steps), then creates the window.
  void CreateWith(std::function<void(LoginDialog&)> inLogin) {
    dialog_ = Make();
    QTimer::singleShot(0, [this, inLogin] {
      LoginDialog* login = dialog_->loginDialog();
      const ui::WindowHandle handle = login->GetHWND();
      if (inLogin) inLogin(*login);
      // A stale handle names no window, so this is safe after the test.
      QTimer::singleShot(8000, [handle] { ui::PostMessage(handle, ui::WM_CLOSE, 2, 0); });
    });
    ASSERT_NE(dialog_->Create(nullptr, "Orvane"), 0u);
  }
  static void TypeAndSignIn(LoginDialog& login, const std::string& user = "user@host.com",
                            const std::string& password = "secret1") {
    login.FindControl<ui::Edit>("editUser")->SetText(user);
    login.FindControl<ui::Edit>("editPasswd")->SetText(password);
    ui::Notification click;
    click.type = "click";
    click.sender = login.FindControl("btnLogin");
    login.SendNotify(click);
  }
  void SignIn() {
    CreateWith([](LoginDialog& login) { TypeAndSignIn(login); });
    ASSERT_TRUE(dialog_->loggedIn());
    ASSERT_TRUE(PumpUntil([&] { return TreeTexts().size() > 1; }));
    dialog_->WaitForRequests();
  }
  // Lets the fake's thread run everything delivered, the storage worker
  // what it was handed, then the UI thread and the requests it sent.
  void Settle() {
    fake_->Flush();
    if (dialog_) dialog_->WaitForStorage();
    testing::Pump();
    if (dialog_) dialog_->WaitForStorage();
    if (dialog_) dialog_->WaitForRequests();
  }
  void Deliver(std::function<void(QztCallback*)> event) {
    fake_->Deliver(std::move(event));
    Settle();
  }
  // A ring of doorbell `cid`, as the SDK reports it.
  void Ring(const std::string& cid, int time = 1700000000) {
    DoorBellCallerInfo caller;
    caller.cid = cid;
    caller.time = time;
    Deliver([caller](QztCallback* cb) { cb->OnDoorBellCall(caller); });
  }
  ui::VirtualTree* Tree() const { return dialog_->FindControl<ui::VirtualTree>("treeScene"); }
  std::vector<std::string> TreeTexts() const {
    std::vector<std::string> texts;
    auto* tree = Tree();
    for (int i = 0; tree && i < tree->GetCount(); ++i) texts.push_back(tree->GetRow(i)->text);
    return texts;
  }
  // The cid's tree row (the last of that name), nullptr when it has none.
  const ui::TreeRow* Item(const std::string& cid) const { return Tree()->GetRow(ItemIndex(cid)); }
  int ItemIndex(const std::string& cid) const {
    auto* tree = Tree();
    for (int i = tree->GetCount() - 1; i >= 0; --i)
      if (tree->GetRow(i)->name == cid) return i;
    return -1;
  }
  // Selects the cid's tree item, as a click on it does.
  void Select(const std::string& cid) const {
    if (int index = ItemIndex(cid); index >= 0) Tree()->SelectItem(index, false, false);
  }
  // The tree's double click on the cid's row, as the tree reports it.
  void DoubleClickItem(const std::string& cid) const { dialog_->SendNotify(Tree(), "itemdbclick", ItemIndex(cid)); }
  DeviceStatus Status(const std::string& cid) const {
    DeviceStatus status;
    status.netType = -100;
    dialog_->GetDeviceStatus(cid, &status);
    return status;
  }
  void AdvanceAndTick(int64_t ms) {
    clock_.AdvanceMs(ms);
    dialog_->SendMessage(ui::WM_TIMER, VelmoraDialog::kReconnectTimerId, 0);
  }
  static std::string Offline(const std::string& cid) { return cid + "(" + ui::LoadString(273) + ")"; }
  static bool Logged(const std::string& needle) {
    std::lock_guard<std::mutex> lock(g_logLock);
    for (const std::string& line : g_log)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }

  TestTempDir dir_;
  rtc::ScopedFakeClock clock_{100000};
  testing::RecordingBoxes boxes_;
  std::unique_ptr<FakeQztApi> fakeOwner_ = std::make_unique<FakeQztApi>();
  FakeQztApi* fake_ = fakeOwner_.get();
  std::unique_ptr<VelmoraDialog> dialog_;
  ClientLogSink previousSink_ = nullptr;
  bool openDatabase_ = false;  // Client.db in the test's folder
  std::function<int(const std::list<MsgInfoRecord>&)> storeMessages_;  // default: Client.db
  std::function<void(int ms)> busyStoreWait_;  // default: real waits
  // The history window's download side; default: none.
  std::function<std::unique_ptr<HistoryDownloadApi>(HistoryDialog&)> makeHistoryDownloads_;
};

using ::tavrin::SnapShotFake;

}  // namespace tavrin::test_fixture
