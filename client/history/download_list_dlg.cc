/*
 * Shows video ranges in per-camera tabs. A tab layout holds one ui::List per camera cid, and a
 * parallel container holds the CamTabOption selectors named "Cam<n>", where n is the same index.
 * Each row carries "cid|start|end" user data and its DB id as its tag. Rows come from the DB
 * through one DownloadListPager per cid. State changes come from the DownloadController, which
 * holds this dialog as its list view from InitWindow until OnDestroy or destruction. Double
 * clicks, menu deletes and the open buttons update the DB, the row and the controller in turn.
 */
#include "client/history/download_list_dlg.h"

#include <QList>
#include <QWidget>
#include <climits>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/clock.h"
#include "base/qzt_log.h"
#include "client/history/cam_tab_option.h"
#include "client/db/db.h"
#include "client/common/desktop_services.h"
#include "client/common/skin_images.h"
#include "client/download/video_file_path.h"
#include "client/history/download_list_menu_wnd.h"
#include "client/common/window_messages.h"
#include "ui/container.h"
#include "ui/list.h"
#include "ui/message_box.h"
#include "ui/string_table.h"
#include "ui/tab_layout.h"

namespace tavrin {
namespace {

// These are string table ids, turned into text by ui::LoadString.
constexpr int kCaptionPrompt = 169;
constexpr int kTextOpenFolder = 240;
constexpr int kTextDeleteItem = 295;
constexpr int kTextDeleteAll = 296;
constexpr int kTextDownloadInfo = 297;
constexpr int kTextWaiting = 298;
constexpr int kTextStopped = 299;
constexpr int kTextFailed = 300;
constexpr int kTextOpenFile = 302;
constexpr int kTextDownloading = 328;
constexpr int kTextNoFile = 329;
constexpr int kTextNoOpener = 363;
constexpr int kTextNoMoreData = 333;
constexpr int kTextTranscoding = 334;
constexpr int kTextCheckNetwork = 349;
constexpr int kTextPlayingNow = 350;

// "cid|start|end" of a row and its buttons.
struct ItemKey {
  std::string cid;
  int64_t start = 0;
  int64_t end = 0;
};

// The start and end are the last two fields: a cid may hold "|" itself.
bool ParseItemUserData(const std::string& text, ItemKey* key) {
  *key = {};
  const size_t bar2 = text.rfind('|');
  // bar1 is the second-to-last bar, searched from just before bar2. "cam|a|100|200" gives cid
  // "cam|a", start 100 and end 200. With no bar, or with the last bar at position 0, no split is
  // tried.
  const size_t bar1 = bar2 == std::string::npos || bar2 == 0 ? std::string::npos : text.rfind('|', bar2 - 1);
  if (bar1 != std::string::npos && bar1 > 0) {
    key->cid = text.substr(0, bar1);
    key->start = std::strtoll(text.c_str() + bar1 + 1, nullptr, 10);
    key->end = std::strtoll(text.c_str() + bar2 + 1, nullptr, 10);
  }
  // A start or end of 0, which strtoll also returns for a non-numeric field, fails the parse just
  // as an empty cid does.
  if (key->cid.empty() || key->start == 0 || key->end == 0) {
    QZT_LOG(2) << "UserData is not found.";
    return false;
  }
  return true;
}

// The inverse of ParseItemUserData. It is stored on each row and on the row's OpenFile and
// OpenPath buttons, so a click on either button can find its range.
std::string UserData(const std::string& cid, int64_t start, int64_t end) {
  return cid + "|" + std::to_string(start) + "|" + std::to_string(end);
}

std::tm Local(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  // The start and end times are turned into local calendar time for display.
  localtime_r(&tt, &tm);
  return tm;
}

ui::Control* Sub(ui::Control* row, const char* name) {
  if (!row) return nullptr;
  // findChildren searches all descendants, not only direct children, and the first control with a
  // matching name wins.
  for (QWidget* w : row->GetWidget()->findChildren<QWidget*>()) {
    ui::Control* c = ui::Control::FromWidget(w);
    if (c && c->GetName() == name) return c;
  }
  return nullptr;
}

}  // namespace

DownLoadListDlg::DownLoadListDlg(DownloadListOwner* owner, DB* db) : owner_(owner), db_(db) {}

DownLoadListDlg::~DownLoadListDlg() {
  // Unregisters as OnDestroy does, so the controller is not left pointing at this object once it
  // is gone.
  if (DownloadController* downloads = owner_->GetDownloads()) downloads->SetListView(nullptr);
}

ui::Control* DownLoadListDlg::CreateControl(const std::string& className) {
  // Lets the skin XML use CamTabOption; nullptr is returned for any other class name.
  if (className == "CamTabOption") return new CamTabOption;
  return nullptr;
}

void DownLoadListDlg::InitWindow() {
  camTab_ = FindControl<ui::TabLayout>("CamTab");
  camList_ = FindControl<ui::Container>("CamList");
  if (ui::Control* title = FindControl("lblDownInfo")) title->SetText(ui::LoadString(kTextDownloadInfo));
  if (DownloadController* downloads = owner_->GetDownloads()) downloads->SetListView(this);
  // Posted rather than called, so the first fill runs from the message loop through
  // HandleCustomMessage after InitWindow has returned.
  PostMessage(WM_DOWNLOAD_LIST_REFRESH);
}

void DownLoadListDlg::OnDestroy() {
  if (DownloadController* downloads = owner_->GetDownloads()) downloads->SetListView(nullptr);
  if (camTab_) camTab_->RemoveAll();
  if (camList_) camList_->RemoveAll();
  // The controls go with the window; this object may outlive it.
  camTab_ = nullptr;
  camList_ = nullptr;
  // Hides the owner's cover together with the list, as the close button does.
  owner_->SetCoverVisible(false);
}

int DownLoadListDlg::GetTabCount() const { return camTab_ ? camTab_->GetCount() : 0; }

// The tab pages are the camera lists; page n pairs with the option named "Cam<n>".
ui::List* DownLoadListDlg::GetList(int tab) const {
  return camTab_ ? dynamic_cast<ui::List*>(camTab_->GetItemAt(tab)) : nullptr;
}

CamTabOption* DownLoadListDlg::GetTab(int tab) const {
  return dynamic_cast<CamTabOption*>(FindControl("Cam" + std::to_string(tab)));
}

int DownLoadListDlg::TabOf(const std::string& cid) const {
  for (int n = 0; n < GetTabCount(); ++n)
    if (ui::List* list = GetList(n); list && list->GetUserData() == cid) return n;
  return -1;
}

std::string DownLoadListDlg::CurrentCid() const {
  const int tab = camTab_ ? camTab_->GetCurSel() : -1;
  CamTabOption* option = tab >= 0 ? GetTab(tab) : nullptr;
  // The option's text is the cid, so this gives the selected tab's camera, or an empty string when
  // no tab is selected.
  return option ? option->GetText() : std::string();
}

int DownLoadListDlg::Box(int textId, ui::UINT flags, bool owned) {
  // owned parents the box to this dialog; otherwise the box has no owner window.
  return ui::MessageBox(owned ? GetHWND() : 0, ui::LoadString(textId), ui::LoadString(kCaptionPrompt), flags,
                        owner_->GetLanguage());
}

void DownLoadListDlg::WaitForRowWrites() {
  // Rows of queued ranges are written off the UI thread: a list read before
  // they land would not show ranges the user has just kept.
  if (DownloadController* downloads = owner_->GetDownloads()) downloads->FlushRows();
}

// Rebuilds from scratch. Every tab and pager is dropped, and only the owner's current camera gets
// a tab, at index 0, filled with its pager's first page. No tab is made when the cid is empty or
// the first fill returns no rows.
void DownLoadListDlg::Refresh() {
  if (!camTab_ || !camList_) return;
  WaitForRowWrites();
  camTab_->RemoveAll();
  camList_->RemoveAll();
  pagers_.clear();
  const std::string cid = owner_->GetCurrentCid();
  if (cid.empty()) return;
  auto pager = std::make_unique<DownloadListPager>(db_, cid, rtc::TimeMillis());
  DownVInfoRows rows;
  if (pager->FirstFill(rows) <= 0) return;
  CreateCamTab(rows, cid, 0);
  // The pager is stored only after a fill that returned rows, so Page finds no pager, and does
  // nothing, for a camera that never got a tab here.
  pagers_[cid] = std::move(pager);
}

void DownLoadListDlg::CreateCamTab(const DownVInfoRows& rows, const std::string& cid, int index) {
  // An empty page adds neither a list nor an option, which keeps the page and option indices in
  // step.
  if (rows.empty()) return;
  auto* list = new ui::List;
  list->SetName("List" + std::to_string(index));
  list->SetBkColor(QColor(0xFF, 0xFF, 0xFF));
  list->SetAttribute("vscrollbar", "true");
  list->SetAttribute("hscrollbar", "true");
  list->SetContextMenuEnabled(true);
  list->SetHeaderVisible(false);
  list->SetUserData(cid);
  list->SetTag(static_cast<ui::UINT_PTR>(index));
  camTab_->AddAt(list, index);

  auto* option = new CamTabOption;
  option->SetName("Cam" + std::to_string(index));
  option->SetText(cid);
  option->SetGroup("CidGroup");
  option->SetTextColor(QColor(0x33, 0x33, 0x33));
  option->SetSelectedTextColor(QColor(0xFF, 0xFF, 0xFF));
  option->SetAttribute("normalimage", skin_images::kCamTabNormal);
  option->SetAttribute("hotimage", skin_images::kCamTabHot);
  option->SetAttribute("pushedimage", skin_images::kCamTabPushed);
  option->SetAttribute("selectedimage", skin_images::kCamTabSelected);
  option->SetFixedWidth(90);
  camList_->AddAt(option, index);
  if (index == 0) option->Selected(true, false);

  for (const auto& row : rows) {
    ui::Control* item = MakeRow(*row, false);
    if (item) list->Add(item);
  }
}

ui::Control* DownLoadListDlg::MakeRow(const DownVInfoRecord& rec, bool fromStateMessage) {
  ui::Control* row = BuildControl("DownVideoListItem.xml");
  if (!row) return nullptr;
  row->SetFixedHeight(51);
  // The tag holds the DB id, which DeleteItem later reads to delete the record.
  row->SetTag(static_cast<ui::UINT_PTR>(rec.Id));
  const std::string data = UserData(rec.DevCid, rec.StartTime, rec.EndTime);
  row->SetUserData(data);
  const std::tm s = Local(rec.StartTime);
  const std::tm e = Local(rec.EndTime);
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d", s.tm_mon + 1, s.tm_mday);
  if (ui::Control* day = Sub(row, "Day")) day->SetText(text);
  // Rows added on a state change separate the two times with "-", and paged rows with "~". For
  // example, "08:00:00-08:05:00" versus "08:00:00~08:05:00".
  std::snprintf(text, sizeof text,
                fromStateMessage ? "%02d:%02d:%02d-%02d:%02d:%02d" : "%02d:%02d:%02d~%02d:%02d:%02d", s.tm_hour,
                s.tm_min, s.tm_sec, e.tm_hour, e.tm_min, e.tm_sec);
  if (ui::Control* range = Sub(row, "TimeRange")) range->SetText(text);
  if (ui::Control* open = Sub(row, "OpenFile")) {
    open->SetText(ui::LoadString(kTextOpenFile));
    open->SetUserData(data);
  }
  if (ui::Control* path = Sub(row, "OpenPath")) {
    path->SetText(ui::LoadString(kTextOpenFolder));
    path->SetUserData(data);
  }
  // percent -1 with created true sets the initial status text, without any percentage.
  ApplyState(row, rec.State, -1, true);
  return row;
}

// The state's text and buttons; `created`: the row is new (state 0 reads as
// stopped, state 1 as downloading, no percent shown).
void DownLoadListDlg::ApplyState(ui::Control* row, int state, int percent, bool created) {
  ui::Control* status = Sub(row, "DownloadStatus");
  ui::Control* openFile = Sub(row, "OpenFile");
  ui::Control* openPath = Sub(row, "OpenPath");
  if (!status) return;
  // The status tag keeps the last state applied, which FailWaitingItems later reads to find
  // waiting and receiving rows.
  status->SetTag(static_cast<ui::UINT_PTR>(state));
  const bool finished = state == DOWNLOAD_FINISHED;
  // A finished row swaps its status text for the two open buttons.
  status->SetVisible(!finished);
  if (openFile) openFile->SetVisible(finished);
  if (openPath) openPath->SetVisible(finished);
  int textId = 0;
  switch (state) {
    // State 0 reads as stopped on a new row; on an update it sets no text.
    case 0: textId = created ? kTextStopped : 0; break;
    case DOWNLOAD_TRANSCODING: textId = created ? kTextDownloading : kTextTranscoding; break;
    case DOWNLOAD_FAILED:
    case DOWNLOAD_CONVERT_FAILED: textId = kTextFailed; break;
    case DOWNLOAD_WAITING: textId = kTextWaiting; break;
    case DOWNLOAD_STOPPED: textId = kTextStopped; break;
    case DOWNLOAD_RECEIVING: textId = kTextDownloading; break;
    default: break;
  }
  // Without a text, the status keeps its earlier text, though its tag and visibility have already
  // changed.
  if (textId == 0) return;
  std::string text = ui::LoadString(textId);
  // A percentage is appended only on updates of a receiving row. For example, 42 gives the
  // downloading text followed by "   42%".
  if (state == DOWNLOAD_RECEIVING && !created && percent > 0) text += "   " + std::to_string(percent) + "%";
  status->SetText(text);
}

void DownLoadListDlg::SetRowState(ui::Control* row, int state) { ApplyState(row, state, -1, false); }

// Updates every row of the camera whose start lies within 2 of `start`. If none matches, the
// record is read from the DB and added to the top of the camera's list, or shown in a new tab when
// the camera has no tab yet.
void DownLoadListDlg::OnItemState(const std::string& cid, int64_t start, int64_t end, int state, int percent) {
  if (start <= 0) return;
  const int tab = TabOf(cid);
  if (tab >= 0) {
    ui::List* list = GetList(tab);
    bool matched = false;
    for (int i = 0; i < list->GetCount(); ++i) {
      ui::Control* row = list->GetItemAt(i);
      ItemKey key;
      // |key.start - start| < 3 means a report for start 1000 matches rows starting anywhere from
      // 998 to 1002.
      if (!ParseItemUserData(row->GetUserData(), &key) || std::llabs(key.start - start) >= 3) continue;
      if (state == DOWNLOAD_RECEIVING) QZT_LOG(0) << "Download percent: " << percent;
      ApplyState(row, state, percent, false);
      matched = true;
    }
    if (matched) return;
  }
  // Pending row writes are flushed so the DB lookup sees a range that was queued just now.
  WaitForRowWrites();
  const int64_t id = db_->GetDownVInfo(cid.c_str(), start, end);
  DownVInfoRecord rec{};
  if (id < 1 || db_->GetDownVInfoById(id, &rec) != 0) return;
  // The new row shows the reported state rather than the one stored in the DB.
  rec.State = state;
  if (tab >= 0) {
    if (ui::Control* row = MakeRow(rec, true)) GetList(tab)->AddAt(row, 0);
    return;
  }
  DownVInfoRows rows;
  rows.push_back(std::make_unique<DownVInfoRecord>(rec));
  // The new tab's index is the current tab count, so it is placed after all existing tabs.
  CreateCamTab(rows, cid, GetTabCount());
}

// Removes only the first row whose start is within 2 of `start`; the end argument is not used.
void DownLoadListDlg::OnRemoveItem(const std::string& cid, int64_t start, int64_t) {
  const int tab = TabOf(cid);
  if (tab < 0) return;
  ui::List* list = GetList(tab);
  for (int i = 0; i < list->GetCount(); ++i) {
    ItemKey key;
    if (ParseItemUserData(list->GetItemAt(i)->GetUserData(), &key) && std::llabs(key.start - start) < 3) {
      list->RemoveAt(i);
      return;
    }
  }
}

void DownLoadListDlg::FailWaitingItems(const std::string& cid, int state) {
  // Only a failure of the camera marks its rows failed, and only rows whose status tag shows
  // waiting or receiving.
  if (state != DOWNLOAD_FAILED) return;
  const int tab = TabOf(cid);
  if (tab < 0) return;
  ui::List* list = GetList(tab);
  for (int i = 0; i < list->GetCount(); ++i) {
    ui::Control* status = Sub(list->GetItemAt(i), "DownloadStatus");
    if (status && (status->GetTag() == DOWNLOAD_WAITING || status->GetTag() == DOWNLOAD_RECEIVING))
      ApplyState(list->GetItemAt(i), DOWNLOAD_FAILED, -1, false);
  }
}

void DownLoadListDlg::SetDot(const std::string& cid, bool on) {
  for (int n = 0; n < GetTabCount(); ++n)
    if (CamTabOption* option = GetTab(n); option && option->GetText() == cid) option->SetDot(on);
}

// Newer pages go in at the top of the list and older ones at the bottom. A kDamped or negative
// count changes nothing, and zero shows a "no more data" box.
void DownLoadListDlg::Page(bool newer) {
  const int tab = camTab_ ? camTab_->GetCurSel() : -1;
  ui::List* list = tab >= 0 ? GetList(tab) : nullptr;
  const std::string cid = CurrentCid();
  auto it = pagers_.find(cid);
  if (!list || it == pagers_.end()) return;
  WaitForRowWrites();
  DownVInfoRows rows;
  const int64_t now = rtc::TimeMillis();
  const int count = newer ? it->second->PageNewer(now, rows) : it->second->PageOlder(now, rows);
  if (count == DownloadListPager::kDamped || count < 0) return;
  if (count == 0) {
    Box(kTextNoMoreData, ui::MB_OK, true);
    return;
  }
  for (const auto& rec : rows) {
    ui::Control* row = MakeRow(*rec, false);
    if (!row) continue;
    if (newer) list->AddAt(row, 0);
    else list->Add(row);
  }
}

ui::LRESULT DownLoadListDlg::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM, bool& handled) {
  if (msg == WM_DOWNLOAD_LIST_REFRESH) {
    Refresh();
    handled = true;
  } else if (msg == ui::WM_VSCROLL && (wParam == ui::SB_BOTTOM || wParam == ui::SB_TOP)) {
    // Scrolling to the top asks for newer rows, and scrolling to the bottom asks for older ones.
    Page(wParam == ui::SB_TOP);
    handled = true;
  }
  return 0;
}

void DownLoadListDlg::Notify(ui::Notification& msg) {
  ui::Control* sender = msg.sender;
  const std::string name = sender ? sender->GetName() : std::string();
  if (msg.type == "click" && name == "closebtn") {
    // The close button only hides the window, so the dialog and its pagers remain.
    ShowWindow(false, false);
    owner_->SetCoverVisible(false);
    return;
  }
  if (msg.type == "click" && name == "OpenFile") return OpenFile(sender);
  if (msg.type == "click" && name == "OpenPath") return OpenPath(sender);
  if (msg.type == "itemactivate" && sender) return OnActivate(sender);
  if (msg.type == "selectchanged") {
    for (int n = 0; n < GetTabCount(); ++n) {
      // Selecting option n shows tab page n and clears that camera's red dot, since the camera's
      // rows have now been seen.
      if (name == "Cam" + std::to_string(n)) {
        camTab_->SelectItem(n);
        if (CamTabOption* option = GetTab(n)) option->SetDot(false);
        break;
      }
    }
  } else if (msg.type == "menu" && sender) {
    OpenMenu(msg);
    return;
  } else if (msg.type == "menu_del_item" && sender) {
    // Menu deletes arrive as notifications whose sender is the clicked row or the list.
    return DeleteItem(sender);
  } else if (msg.type == "menu_del_all" && sender) {
    return DeleteAll(sender);
  }
  // Everything not returned from above, tab switches included, also reaches the base window.
  ui::Window::Notify(msg);
}

void DownLoadListDlg::OpenFile(ui::Control* sender) {
  ItemKey key;
  ParseItemUserData(sender->GetUserData(), &key);
  // The file is looked up in the video folder by the row's start and end. A box is shown when no
  // file is found, or when the desktop cannot open the file.
  const std::string file = FindDownloadedFile(owner_->GetVideoPath(), key.start, key.end, -2, 1);
  if (file.empty()) Box(kTextNoFile, ui::MB_OK, false);
  else if (!GetDesktopServices().OpenFile(file)) Box(kTextNoOpener, ui::MB_OK, false);
}

void DownLoadListDlg::OpenPath(ui::Control* sender) {
  ItemKey key;
  ParseItemUserData(sender->GetUserData(), &key);
  const std::string dir = owner_->GetVideoPath();
  const std::string file = FindDownloadedFile(dir, key.start, key.end, -2, 1);
  // Shows the file in its folder when it is found; otherwise only opens the video folder.
  const bool shown = !file.empty() ? GetDesktopServices().ShowInFolder(file) : GetDesktopServices().OpenFolder(dir);
  if (!shown) Box(kNoFolderOpenerTextId, ui::MB_OK, false);
}

void DownLoadListDlg::OpenMenu(ui::Notification& msg) {
  // The notification's point is in this window's client coordinates, while the menu is placed in
  // screen coordinates.
  const QPoint screen = ClientToScreen(msg.point);
  CDownLoadListMenuWnd::Init(msg.sender, screen.x(), screen.y());
}

// Double click: open a finished file, restart a failed or stopped one, stop
// a waiting, receiving or transcoding one.
void DownLoadListDlg::OnActivate(ui::Control* row) {
  ItemKey key;
  ParseItemUserData(row->GetUserData(), &key);
  WaitForRowWrites();
  const int64_t id = db_->GetDownVInfo(key.cid.c_str(), key.start, key.end);
  if (id < 1) return;
  // The row's tag is set to the id just looked up, which DeleteItem reads later.
  row->SetTag(static_cast<ui::UINT_PTR>(id));
  DownVInfoRecord rec{};
  if (db_->GetDownVInfoById(id, &rec) != 0) {
    QZT_LOG(2) << "DBClick's item is not in DB?" "?!! :" << id;
    return;
  }
  int state = rec.State;
  if (state == DOWNLOAD_FINISHED) {
    if (ui::Control* open = Sub(row, "OpenFile")) OpenFile(open);
    return;
  }
  // While video plays, only opening a finished file is allowed.
  if (owner_->IsPlaying()) {
    Box(kTextPlayingNow, ui::MB_OK, true);
    return;
  }
  DownloadController* downloads = owner_->GetDownloads();
  // A state of 0 in the DB gives way to the controller's entry state when that state is positive.
  if (state == 0 && downloads && downloads->GetEntryState(key.cid, key.start, key.end) > 0)
    state = downloads->GetEntryState(key.cid, key.start, key.end);
  // Keeps the row text, the record and the DB in step for the new state.
  const auto save = [&](int newState) {
    SetRowState(row, newState);
    rec.State = newState;
    db_->SaveDownVInfo(rec);
  };
  switch (state) {
    case DOWNLOAD_FAILED:
    case DOWNLOAD_STOPPED:
    case DOWNLOAD_CONVERT_FAILED:
      // Restarting needs the device online on the LAN; otherwise the user is asked to check the
      // network.
      if (!owner_->IsLanOnline(key.cid)) {
        Box(kTextCheckNetwork, ui::MB_OK, true);
        return;
      }
      save(DOWNLOAD_WAITING);
      if (!downloads) return;
      // The range is marked waiting if it is in the task list and queued for retry if it is not
      // yet queued; then the controller is asked to start the camera's next download.
      if (downloads->IsInTaskList(key.cid, key.start, key.end))
        downloads->SetEntryState(key.cid, DOWNLOAD_WAITING, 0, key.start, key.end, 2);
      if (!downloads->IsQueued(key.cid, key.start, key.end))
        downloads->QueueRetry(key.cid, key.start, key.end, DOWNLOAD_WAITING);
      downloads->OnDownloadTryNext(key.cid);
      return;
    case DOWNLOAD_WAITING:
      if (!owner_->IsLanOnline(key.cid)) {
        Box(kTextCheckNetwork, ui::MB_OK, true);
        return;
      }
      [[fallthrough]];
    case DOWNLOAD_TRANSCODING:
    case DOWNLOAD_RECEIVING:
      // Stopping also needs the LAN for a waiting range; a transcoding or receiving range is
      // stopped without that check.
      save(DOWNLOAD_STOPPED);
      if (!downloads) return;
      if (downloads->IsInTaskList(key.cid, key.start, key.end)) {
        downloads->SetEntryState(key.cid, DOWNLOAD_STOPPED, 0, key.start, key.end, 2);
        downloads->OnDownloadCancelItem(key.cid, key.start, key.end);
        // A waiting range that was found in the task list needs nothing more. Other ranges also
        // get their queued entry marked stopped.
        if (state == DOWNLOAD_WAITING) return;
      }
      if (downloads->IsQueued(key.cid, key.start, key.end)) {
        downloads->SetQueuedEntryState(key.cid, DOWNLOAD_STOPPED, 0, key.start, key.end, 2);
      } else if (state == DOWNLOAD_WAITING) {
        QZT_LOG(2) << "seems unbelievable.";
        downloads->AddDownloadEntry(key.cid, key.start, key.end, DOWNLOAD_STOPPED, 1);
      }
      return;
    default:
      QZT_LOG(2) << "U DBClick item's status:" << state;
  }
}

// The confirmations are the list's: History's close (a ring, the server's
// log-out, the device going offline) closes the list and takes them as
// Cancel, with the sender.
void DownLoadListDlg::DeleteItem(ui::Control* sender) {
  // IsWindowAlive is checked after the modal box because the dialog can close while the box is
  // open.
  if (Box(kTextDeleteItem, ui::MB_OKCANCEL | ui::MB_ICONQUESTION, true) != ui::IDOK || !IsWindowAlive()) return;
  ui::List* list = nullptr;
  ui::Control* row = nullptr;
  // The sender is either a row or the list; when it is the list, the row is the list's current
  // selection.
  if (sender->GetClass() == "ListContainerElement") {
    const int tab = camTab_ ? camTab_->GetCurSel() : -1;
    list = tab >= 0 ? GetList(tab) : nullptr;
    row = list && list->GetItemIndex(sender) >= 0 ? sender : nullptr;
  } else if ((list = dynamic_cast<ui::List*>(sender)) != nullptr) {
    row = list->GetItemAt(list->GetCurSel());
  }
  if (!list || !row || row->GetClass() != "ListContainerElement") return;
  const int64_t id = static_cast<int64_t>(row->GetTag());
  ItemKey key;
  ParseItemUserData(row->GetUserData(), &key);
  // A failed DB delete is only logged; the row, the download and the file are removed anyway.
  if (db_->DeleteDownVInfoById(id) != 0) QZT_LOG(2) << "Delete db item error:" << id;
  list->Remove(row);
  DownloadController* downloads = owner_->GetDownloads();
  if (downloads) downloads->OnDownloadCancelItem(key.cid, key.start, key.end);
  const std::string file = FindDownloadedFile(owner_->GetVideoPath(), key.start, key.end, -1, 1);
  if (!file.empty()) std::remove(file.c_str());
  // The controller is told to cancel the range before its file is deleted, and to remove it
  // afterwards.
  if (downloads) downloads->OnDownloadRemoveItem(key.cid, key.start, key.end);
}

// Deletes the shown camera's rows and the files they name, found as
// "OpenFile" finds them; other cameras' files and any other file stay.
void DownLoadListDlg::DeleteAll(ui::Control* sender) {
  // The DB, the list, the files and the controller are changed only after OK, and only while the
  // window still exists.
  if (Box(kTextDeleteAll, ui::MB_OKCANCEL | ui::MB_ICONQUESTION, true) != ui::IDOK || !IsWindowAlive()) return;
  const int tab = camTab_ ? camTab_->GetCurSel() : -1;
  ui::List* list = nullptr;
  if (sender->GetClass() == "ListContainerElement") list = GetList(tab);
  else list = dynamic_cast<ui::List*>(sender);
  const std::string cid = CurrentCid();
  if (!list || cid.empty()) return;
  DownVInfoRows rows;
  int64_t minId = 0, maxId = 0;
  // INT_MAX as the limit reads every row of the camera, so the time ranges are collected before
  // the records are deleted.
  db_->GetDownVInfoLatest(cid.c_str(), INT_MAX, &minId, &maxId, rows);
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const auto& row : rows) ranges.emplace_back(row->StartTime, row->EndTime);
  db_->DeleteDownVInfoByCid(cid.c_str());
  db_->ResetSequence("DownVInfo");
  list->RemoveAll();
  const std::string dir = owner_->GetVideoPath();
  if (!dir.empty()) DeleteDownloadedFiles(dir, ranges);
  // Resets the camera's pager so that later paging starts over on the now empty list.
  if (auto it = pagers_.find(cid); it != pagers_.end()) it->second->Reset();
  // The controller drops every download of the camera.
  if (DownloadController* downloads = owner_->GetDownloads()) downloads->OnDownloadAbortDevice(cid);
}

}  // namespace tavrin
