// MsgCenterDialog: the message centre ("MsgCenter.xml"). Three lists of the
// signed-in account's MsgInfo rows, one per source (system, camera,
// doorbell), filled a page of 20 rows at a time from the local database;
// scrolling to an end asks the main window or the SDK for more and reloads
// when the main window reports the answer stored (WM_ALARM_PICTURES).
//
// Invariants: an item's user data is "user|cid|time" and its tag the row's
// Id; the newest row of a list is at its top. Each list pages older rows
// from the (TimeStamp, Id) of its own oldest row taken, so rows sharing a
// second are neither skipped nor repeated; the shown times start afresh on
// every opening. Scrolling to the end shows the older rows Client.db holds
// at once; the cloud's rows merge into the lists as their pages are stored.
// Deletions take the items away at once; the rows are marked, and the
// requests sent, off the window's thread (MessageDeletion), and a row goes
// only once the server was asked to delete it. A picture folder goes there
// too, behind the marks, once no row of its second is left to show it.
//
// The window's thread never waits for the database: every read runs on the
// storage worker (MessageWork::Read), one at a time, each prepared from
// what the lists hold once the one before it has shown its rows. Rows taken
// for a list's end wait in its queue and become items a slice at a time
// (the shown tab's first), so no single turn of the event loop builds a
// page of items.
//
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/db/msg_info_record.h"
#include "client/common/later_windows.h"
#include "client/messages/message_item_text.h"
#include "ui/window.h"

namespace tavrin {

class CMsgMenuWnd;
class DB;
class MessageWork;
class MsgCenterOwner;
class OptionEx;
class PhotoViewDlg;
struct DelMsgInfo;
struct DeviceStatus;

namespace ui {
class List;
class TabLayout;
}  // namespace ui

class MsgCenterDialog : public ui::Window, public MessageCentreApi {
 public:
  static constexpr int kPageRows = 20;
  static constexpr ui::UINT_PTR kOlderIndicatorTimer = 1;
  static constexpr ui::UINT_PTR kNewerIndicatorTimer = 2;
  static constexpr unsigned kIndicatorFrameMs = 250;
  static constexpr int64_t kIndicatorTimeoutMs = 50000;
  // The most a turn of the event loop spends making items (one at least).
  static constexpr int64_t kBuildSliceMs = 15;
  // Stored rows merged into the lists: the most read in one step, the most
  // made items in one turn, and the most held above a list's top until the
  // user scrolls there.
  static constexpr size_t kMergeReadRows = 100;
  static constexpr int kMergeItemsPerTurn = 10;
  static constexpr size_t kMaxHeldAbove = 20000;

  // `picturePath` is the folder of snapshots and message pictures ("/"
  // separators, trailing "/"). `nowSeconds` is the wall clock (default
  // time()); scroll damping and the indicators use the base clock.
  MsgCenterDialog(MsgCenterOwner* owner, DB* db, std::string picturePath,
                  std::function<int64_t()> nowSeconds = {});
  ~MsgCenterDialog() override;

  // ---- Window ----
  std::string GetWindowClassName() const override { return "MsgCenterDialog"; }
  std::string GetSkinFile() const override { return "MsgCenter.xml"; }
  void InitWindow() override;
  void OnClose(int result, bool& handled) override;
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  void Notify(ui::Notification& msg) override;
  ui::Control* CreateControl(const std::string& className) override;

  // ---- MessageCentreApi (the main window's view) ----
  bool HasWindow() const override { return IsWindowAlive(); }
  void Close(int result) override { ui::Window::Close(result); }
  void PostMsgUpdate(int kind) override;
  void PostAlarmPictures() override;
  bool TakeRefreshRequest() override;
  void OnDeletedMsgs(DelMsgInfo info) override;
  void MergeStored(const std::string& cid, const std::vector<PushMessage>& messages) override;

  // Creates the window over the parent, centred and shown (the "btnMsg" click).
  bool Open() override;

  // ---- State, for the main window and tests ----
  bool queryPending() const { return queryPending_; }
  bool olderPending() const { return olderPending_; }
  bool newerPending() const { return newerPending_; }
  // True while a read is out or rows wait to become items.
  bool Busy() const;
  int initialTab() const { return initialTab_; }
  bool indicatorRunning(bool older) const { return !(older ? olderStopped_ : newerStopped_); }
  ui::List* GetList(int src) const;
  OptionEx* GetOption(int src) const;
  size_t menuCount() const { return menus_.size(); }
  CMsgMenuWnd* lastMenu() const { return menu_; }
  // The turns that made items, and the most items merged in one of them.
  struct MergeStats {
    int turns = 0;
    int maxItemsInTurn = 0;
  };
  const MergeStats& mergeStats() const { return mergeStats_; }
  const std::string& picturePath() const { return picturePath_; }

 private:
  struct FirstPages;
  void LoadFirstPages();
  void ShowFirstPages(FirstPages& pages);
  // Runs `step` now, or once the read before it has shown its rows. A
  // step the user waits for goes ahead of a waiting merge of stored rows
  // (`merge`), which only keeps the lists current.
  void RunStep(std::function<void()> step, bool merge = false);
  // Runs `read` on the storage worker, then `show` on this thread; the
  // next step follows. Dropped with the window.
  void ReadThenShow(std::function<void(DB&)> read, std::function<void()> show);
  void ShowRead(std::function<void()>& show);
  // Makes items of the rows waiting at the lists' ends, the shown tab's
  // first, for kBuildSliceMs; posts itself again while rows wait.
  void BuildWaitingItems();
  void ScheduleBuild();
  // Reads the next stored rows to merge, once the last ones are merged.
  void QueueMergeRead();
  // The merge step: takes the stored rows heard of that the lists show and
  // reads them.
  void ReadStoredRows();
  // Merges up to `budget` new items of the list's read stored rows; returns
  // the items made.
  int MergeWaitingRows(int src, int budget);
  // The user sees the list's top.
  bool AtTop(int src) const;
  // The list shows less than a page, and the user sees its top.
  bool ShortOfAPage(int src) const;
  // Where each list's next older page starts, read off the window's thread.
  struct OlderPageKeys {
    std::string user;
    ShownTimes after[3];
    // Each list's page (only those `only` names, when given).
    void Read(DB& db, std::array<MsgInfoRows, 3>& pages, const bool* only = nullptr) const;
  };
  OlderPageKeys OlderKeys() const;
  // Takes the rows the list shows (known, unrestricted devices): at the
  // list's end (kAppend, queued to become items) or as items at index
  // `at`, newest uppermost; returns the number taken.
  static constexpr int kAppend = -1;
  int Fill(int src, MsgInfoRows& rows, int at);
  // Null when the list does not show the row; `height` gets the item's.
  ui::Control* MakeItem(int src, const MsgInfoRecord& row, int* height);
  void AddItem(int src, const MsgInfoRecord& row, int at);
  bool Shows(int src, const MsgInfoRecord& row) const;
  ui::Control* MakeSysItem(const MsgInfoRecord& row);
  // A device message without pictures: cid, time and content ("Cam"/"Bell" names).
  ui::Control* MakeTextItem(const MsgInfoRecord& row, const char* file, const std::string& prefix);
  ui::Control* MakeCamItem(const MsgInfoRecord& row, const DeviceStatus* status);
  ui::Control* MakeBellItem(const MsgInfoRecord& row, const DeviceStatus* status);
  void AskOlder();
  void AskNewer();
  void ReloadAfterAnswer();
  void StartIndicator(bool older);
  void StopIndicator(bool older);
  void OnIndicatorTimer(bool older);
  void SwitchTab(int src);
  void GoLive(ui::Control* sender, int src);
  void OpenPicture(ui::Control* sender);
  void DeleteOne(ui::Control* sender, int src);
  void OpenMenu(ui::Notification& msg);
  void DeleteDay(ui::Control* list);
  void DeleteTab(ui::Control* list);
  void SyncDelete(const DelMsgInfo& info);
  bool Confirm(int textId);
  int ShownTab() const;
  // Devices whose messages a day (forDay) or tab deletion of `tab` covers.
  std::vector<std::string> TabCids(int tab, bool forDay) const;
  std::string ItemUserData(const MsgInfoRecord& row) const;
  // The owner's storage worker and sender, or both inline on this thread.
  MessageWork& Work();
  int SourceOfList(const ui::Control* list) const;

  MsgCenterOwner* const owner_;
  DB* const db_;
  const std::string picturePath_;
  std::function<int64_t()> nowSeconds_;

  ui::List* lists_[3] = {};
  OptionEx* options_[3] = {};
  ui::TabLayout* tab_ = nullptr;
  ui::Control* newer_ = nullptr;
  ui::Control* follow_ = nullptr;

  bool newerStopped_ = true;
  bool olderStopped_ = true;
  int64_t newerStartMs_ = 0;
  int64_t olderStartMs_ = 0;
  int newerFrame_ = 0;
  int olderFrame_ = 0;
  int initialTab_ = -1;
  bool newerPending_ = false;
  bool olderPending_ = true;
  bool queryPending_ = false;
  bool olderShort_[3] = {true, true, true};  // the local rows did not fill the older page
  ShownTimes shown_;           // every list: the time WM_QUERY_MSGS carries
  ShownTimes shownBySrc_[3];   // each list's own keyset
  std::deque<std::unique_ptr<MsgInfoRecord>> waiting_[3];  // rows to become items, newest first
  bool buildPosted_ = false;
  bool reading_ = false;  // a read is out; steps_ wait for its rows
  struct Step {
    std::function<void()> run;
    bool merge = false;
  };
  std::deque<Step> steps_;
  struct StoredRow {
    int src;
    std::string cid;
    int64_t time;
  };
  std::deque<StoredRow> toMerge_;   // stored rows heard of, for the next merge read
  std::vector<StoredRow> heldAbove_;  // newer than a list's top while the user looks lower
  std::deque<std::unique_ptr<MsgInfoRecord>> merging_[3];  // read, to merge a few per turn
  std::array<int, 3> mergeRemovals_{};  // removals_ when merging_ was read
  MergeStats mergeStats_;
  std::array<int, 3> removals_{};  // deletions made in each list, to tell reads made before them
  std::array<bool, 3> stale_{};    // while a read shows: its rows of that list predate a deletion
  bool mergeQueued_ = false;
  ScrollQueryGate olderGate_;
  ScrollQueryGate newerGate_;

  CMsgMenuWnd* menu_ = nullptr;
  std::vector<std::unique_ptr<CMsgMenuWnd>> menus_;

  std::unique_ptr<MessageWork> inlineWork_;  // when the owner gives none
};

}  // namespace tavrin
