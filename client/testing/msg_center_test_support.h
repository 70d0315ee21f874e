// The message centre's tests: a recording stand-in for the main window over
// a fake SDK, a database on a temporary file, the real skins, a fake clock
// for the scroll damping and the indicators, and a pinned time zone.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "client/messages/centre_device_actions.h"
#include "client/db/db.h"
#include "client/db/db_test_support.h"
#include "client/testing/fake_qzt_api.h"
#include "client/messages/message_work.h"
#include "client/messages/msg_center_owner.h"
#include "client/testing/scoped_time_zone.h"
#include "client/testing/test_temp_dir.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/resource_folder.h"
#include "ui/string_table.h"
#include "ui/ui_test_support.h"

namespace tavrin::testing {

// Each action is appended as text and reported as succeeding. For example, SelectDeviceByCid("c1")
// records "select c1" and returns true.
class RecordingActions : public CentreDeviceActions {
 public:
  bool SelectDeviceByCid(const std::string& cid) override { return Note("select " + cid); }
  bool OpenDeviceByCid(const std::string& cid) override { return Note("open " + cid); }
  void StopRollplay() override { Note("stop rollplay"); }
  void StopLiveView() override { Note("stop live"); }
  std::vector<std::string> calls;

 private:
  bool Note(const std::string& call) {
    calls.push_back(call);
    return true;
  }
};

class FakeCentreOwner : public MsgCenterOwner {
 public:
  struct Device {
    int type = 1;
    DeviceStatus status;
  };
  struct Sent {
    ui::UINT msg;
    ui::WPARAM wParam;
    std::string first, second;  // WM_SHOW_HISTORY's texts
  };

  std::string UserName() const override { return userName; }
  bool IsServerConnected() const override { return connected; }
  void SetKeepHistoryPosition() override { keepHistoryPosition = true; }
  // The cids come out in the map's sorted key order.
  std::vector<std::string> GetDeviceCids() const override {
    std::vector<std::string> cids;
    for (const auto& [cid, device] : devices) cids.push_back(cid);
    return cids;
  }
  // For an unknown cid it returns false and leaves *status unchanged.
  bool GetDeviceStatus(const std::string& cid, DeviceStatus* status) const override {
    auto it = devices.find(cid);
    if (it == devices.end()) return false;
    *status = it->second.status;
    return true;
  }
  int GetDeviceType(const std::string& cid) const override {
    auto it = devices.find(cid);
    return it == devices.end() ? -1 : it->second.type;
  }
  unsigned GetLanguageId() const override { return language; }
  CentreDeviceActions& DeviceActions() override { return actions; }
  QztApi* Sdk() override { return &api; }
  // The request goes through the fake SDK, so it appears as "GetMsgContents" in api's calls.
  void AskSummaries() override { api.GetMsgContents(); }
  ui::Window* ParentWindow() override { return nullptr; }
  MessageWork* Work() override { return work; }
  // Only msg and wParam are kept. lParam is dropped and both texts stay empty.
  ui::LRESULT SendToMain(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM) override {
    sent.push_back({msg, wParam, {}, {}});
    return 0;
  }
  void PostToMain(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, ui::PayloadRelease release) override {
    Sent s{msg, wParam, {}, {}};
    // With a release function, wParam and lParam are read as std::string pointers, their texts are
    // copied, and release is called at once. Without one, only msg and wParam are kept.
    if (release) {
      s.first = *reinterpret_cast<std::string*>(wParam);
      s.second = *reinterpret_cast<std::string*>(lParam);
      release(wParam, lParam);
    }
    posted.push_back(s);
  }
  // A device with the same cid is replaced. restricted is stored as hasText.
  void AddDevice(const std::string& cid, int type, int netType = 1, bool sdCard = false, bool restricted = false) {
    Device device;
    device.type = type;
    device.status.cid = cid;
    device.status.netType = netType;
    device.status.hasSdcard = sdCard;
    device.status.hasText = restricted;
    devices[cid] = device;
  }
  // This counts only SendToMain messages, not posted ones.
  int CountSent(ui::UINT msg) const {
    int n = 0;
    for (const Sent& s : sent) n += s.msg == msg;
    return n;
  }

  std::string userName = "me";
  std::map<std::string, Device> devices;
  MessageWork* work = nullptr;  // null: the centre's own, on the window's thread
  bool connected = true;
  bool keepHistoryPosition = false;
  unsigned language = ui::kLangEnglish;
  RecordingActions actions;
  // The fake SDK's worker thread runs for the owner's whole lifetime.
  FakeQztApi api;
  std::vector<Sent> sent, posted;
};

// Only each box's text is recorded, and every box is answered with answer.
class ScriptedBoxes : public ui::MessageBoxService {
 public:
  ScriptedBoxes() { ui::SetMessageBoxService(this); }
  ~ScriptedBoxes() override { ui::SetMessageBoxService(nullptr); }
  int Show(const ui::MessageBoxRequest& request) override {
    shown.push_back(request.text);
    return answer;
  }
  int answer = ui::IDOK;
  std::vector<std::string> shown;
};

class CentreTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetResourceFolder(TAVRIN_SKIN_DIR);
    ui::SetUILanguage(ui::kLangEnglish);
    // An empty path means the temporary folder could not be created. The ASSERTs end the test
    // before the database is opened there.
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(db_.Open(dir_.File("Client.db").c_str()), 0);
    // This is a path under the temporary folder with a trailing slash. The folder itself is not
    // created here.
    picpath_ = dir_.path() + "/snapshot/";
  }
  // The defaults are type 3 and unread. A failed insert marks the test failed, but the ASSERT
  // returns only from Seed.
  void Seed(int src, const std::string& cid, int64_t time, int type = 3, int read = 0) {
    MsgInfoRecord row = MakeMsg("me", src, cid, time, type);
    row.Read = read;
    ASSERT_GT(db_.InsertMsgInfo(row), 0);
  }

  // This member is declared first so the zone is pinned before everything else is built, and
  // restored only after everything else is destroyed.
  ScopedTimeZone berlin_{"Europe/Berlin"};
  rtc::ScopedFakeClock clock_{1000000};
  TestTempDir dir_;
  DB db_;
  std::string picpath_;
  FakeCentreOwner owner_;
  ScriptedBoxes boxes_;
};

}  // namespace tavrin::testing
