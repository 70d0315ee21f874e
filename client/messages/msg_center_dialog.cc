#include "client/messages/msg_center_dialog.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <iterator>
#include <set>
#include <tuple>
#include <ctime>

#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include "base/clock.h"
#include "client/messages/centre_device_actions.h"
#include "client/common/client_log.h"
#include "client/db/db.h"
#include "client/messages/local_day_range.h"
#include "client/messages/message_deletion.h"
#include "client/messages/message_folder.h"
#include "client/messages/message_work.h"
#include "client/messages/msg_center_owner.h"
#include "client/messages/msg_menu_wnd.h"
#include "client/messages/msg_type_text.h"
#include "client/messages/option_ex.h"
#include "client/messages/tab_read_mark.h"
#include "client/messages/photo_view_dlg.h"
#include "client/common/skin_images.h"
#include "client/common/window_messages.h"
#include "sdk/include/qzt_api.h"
#include "ui/image_cache.h"
#include "ui/list.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/string_table.h"
#include "ui/tab_layout.h"

namespace tavrin {
namespace {

constexpr int kIdPrompt = 169;
constexpr int kIdDelete = 292;
constexpr int kIdConfirmDeleteOne = 293;
// Set on each item: whether its row is a doorbell call record, which is
// deleted by its own request and never with a message of the same second.
constexpr const char* kCallRecordProperty = "callRecord";
constexpr int kIdConfirmDeleteMany = 294;
constexpr int kIdSysTab = 304;
constexpr int kIdCamTab = 305;
constexpr int kIdBellTab = 306;
constexpr int kIdTitle = 307;
constexpr int kIdAlarm = 308;
constexpr int kIdLive = 309;
constexpr int kIdRecordings = 281;
constexpr int kIdCallAnswered = 321;
constexpr int kIdCallMissed = 322;
constexpr int kMsgTypeAlarm = 3;
constexpr int kMsgTypeShared = 11;
constexpr int kMsgTypeUnshared = 12;
constexpr int kDoorbellType = 4;
constexpr int kSysItemHeight = 122;
constexpr int kPictureItemHeight = 220;
constexpr char kSystemCid[] = "system";
// Removes a row after the click of its own delete button has returned
// (wParam the source, lParam the row, compared only, never followed).
constexpr ui::UINT kRemoveRowMsg = ui::WM_USER + 3001;
// A read's rows to show (wParam an owned std::function<void()>).
constexpr ui::UINT kShowReadMsg = ui::WM_USER + 3002;
// Rows wait at a list's end to become items.
constexpr ui::UINT kBuildItemsMsg = ui::WM_USER + 3003;

const char* const kListNames[3] = {"SysListex", "CamListex", "BellListex"};
const char* const kOptionNames[3] = {"SysMsg", "CamMsg", "DoorBellMsg"};

// The database keeps "0" for an empty text; anything under 3 bytes is empty.
bool HasText(const char* text) { return text[0] && text[1] && text[2]; }

bool IsOnline(const DeviceStatus* status) {
  return status && status->netType != 0 && status->netType != 3;
}

ui::Control* Sub(ui::Control* item, const char* name) {
  for (QWidget* w : item->GetWidget()->findChildren<QWidget*>())
    if (ui::Control* c = ui::Control::FromWidget(w); c && c->GetName() == name) return c;
  return nullptr;
}

void SetSubText(ui::Control* item, const char* name, const std::string& text) {
  if (ui::Control* c = Sub(item, name)) c->SetText(text);
}

// The row of `list` that holds `control`, or null.
ui::Control* RowOf(ui::List* list, ui::Control* control) {
  if (!list || !control) return nullptr;
  for (int i = 0; i < list->GetCount(); ++i) {
    ui::Control* row = list->GetItemAt(i);
    if (row && (row == control || row->GetWidget()->isAncestorOf(control->GetWidget()))) return row;
  }
  return nullptr;
}

std::string ShareContent(const MsgInfoRecord& row) {
  std::string text;
  MsgTypeToText(row.MsgType, text);
  if ((row.MsgType == kMsgTypeShared || row.MsgType == kMsgTypeUnshared) && HasText(row.Text1))
    text += MaskShareAccount(row.Text1);
  return text;
}

// The ringing frame is square: drawn at the indicator's height, centred in
// the long bar rather than stretched across it.
std::string IndicatorImage(const std::string& file, const QRect& bar) {
  const int side = bar.height();
  const int left = std::max(0, (bar.width() - side) / 2);
  return "file='" + file + "' dest='" + std::to_string(left) + ",0," + std::to_string(left + side) + "," +
         std::to_string(side) + "'";
}

}  // namespace

MsgCenterDialog::MsgCenterDialog(MsgCenterOwner* owner, DB* db, std::string picturePath,
                                 std::function<int64_t()> nowSeconds)
    : owner_(owner), db_(db), picturePath_(std::move(picturePath)), nowSeconds_(std::move(nowSeconds)) {
  if (!nowSeconds_) nowSeconds_ = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

MsgCenterDialog::~MsgCenterDialog() {
  // The menus' windows close with this one; their objects go here.
  menus_.clear();
}

bool MsgCenterDialog::Open() {
  if (IsWindowAlive()) return true;
  if (Create(owner_->ParentWindow(), ui::LoadString(kIdTitle)) == 0) return false;
  CenterWindow();
  ShowWindow(true);
  return true;
}

ui::Control* MsgCenterDialog::CreateControl(const std::string& className) {
  if (className == "OptionEx") return new OptionEx;
  return nullptr;
}

void MsgCenterDialog::InitWindow() {
  for (int src = 0; src < 3; ++src) {
    lists_[src] = FindControl<ui::List>(kListNames[src]);
    options_[src] = FindControl<OptionEx>(kOptionNames[src]);
  }
  tab_ = FindControl<ui::TabLayout>("tabMsg");
  const int tabTexts[3] = {kIdSysTab, kIdCamTab, kIdBellTab};
  for (int src = 0; src < 3; ++src)
    if (options_[src]) options_[src]->SetText(ui::LoadString(tabTexts[src]));
  if (ui::Control* title = FindControl("txtTitle")) title->SetText(ui::LoadString(kIdTitle));
  // The system list is never offered as a tab.
  if (options_[0]) options_[0]->SetVisible(false);
  newer_ = FindControl("Newer");
  follow_ = FindControl("Follow");
  if (newer_) newer_->SetVisible(false);
  if (follow_) follow_->SetVisible(false);
  // A reopened window pages from its own first page.
  shown_.Reset();
  for (ShownTimes& times : shownBySrc_) times.Reset();
  for (auto& rows : waiting_) rows.clear();
  // A read of an earlier opening answered a window that is gone.
  reading_ = buildPosted_ = mergeQueued_ = false;
  steps_.clear();
  toMerge_.clear();
  heldAbove_.clear();
  for (auto& rows : merging_) rows.clear();
  newerStopped_ = olderStopped_ = true;
  PostMessage(WM_LOAD_MSGS);
}

void MsgCenterDialog::OnClose(int, bool&) {
  initialTab_ = -1;
  StopIndicator(true);
  StopIndicator(false);
  owner_->PostToMain(WM_HIDE_COVER, 0, 0);
}

ui::List* MsgCenterDialog::GetList(int src) const { return src >= 0 && src < 3 ? lists_[src] : nullptr; }
OptionEx* MsgCenterDialog::GetOption(int src) const { return src >= 0 && src < 3 ? options_[src] : nullptr; }

int MsgCenterDialog::SourceOfList(const ui::Control* list) const {
  for (int src = 0; src < 3; ++src)
    if (list && list == lists_[src]) return src;
  return -1;
}

// ---- Loading ----

struct MsgCenterDialog::FirstPages {
  bool table = false;
  bool unread[3] = {};
  MsgInfoRows rows[3];
};

bool MsgCenterDialog::Busy() const {
  if (reading_ || !steps_.empty()) return true;
  for (const auto& rows : waiting_)
    if (!rows.empty()) return true;
  for (const auto& rows : merging_)
    if (!rows.empty()) return true;
  return mergeQueued_ || !toMerge_.empty();
}

void MsgCenterDialog::RunStep(std::function<void()> step, bool merge) {
  if (!reading_) {
    step();
    return;
  }
  auto at = steps_.end();
  if (!merge) at = std::find_if(steps_.begin(), steps_.end(), [](const Step& waiting) { return waiting.merge; });
  steps_.insert(at, Step{std::move(step), merge});
}

void MsgCenterDialog::ReadThenShow(std::function<void(DB&)> read, std::function<void()> show) {
  reading_ = true;
  // Rows read before a deletion of their list must not bring its items back.
  show = [this, show = std::move(show), removals = removals_] {
    for (int src = 0; src < 3; ++src) stale_[src] = removals[src] != removals_[src];
    show();
    stale_ = {};
  };
  const ui::WindowHandle window = GetHWND();
  Work().Read([window, read = std::move(read), show = std::move(show)](DB& db) mutable {
    read(db);
    // A handle of a closed window names none: the post and its rows are dropped.
    ui::PostMessage(window, kShowReadMsg, reinterpret_cast<ui::WPARAM>(new std::function<void()>(std::move(show))),
                    0, ui::DeleteWParam<std::function<void()>>);
  });
}

void MsgCenterDialog::ShowRead(std::function<void()>& show) {
  reading_ = false;
  show();
  while (!reading_ && !steps_.empty()) {
    std::function<void()> step = std::move(steps_.front().run);
    steps_.pop_front();
    step();
  }
}

void MsgCenterDialog::LoadFirstPages() {
  RunStep([this] {
    auto pages = std::make_shared<FirstPages>();
    ReadThenShow(
        [pages, user = owner_->UserName()](DB& db) {
          pages->table = db.IsTableExist("MsgInfo", nullptr) > 0;
          if (!pages->table) return;
          // One index entry at most per tab: a count would walk every unread row.
          for (int src : {kMsgSrcCamera, kMsgSrcDoorbell}) pages->unread[src] = db.HasUnreadMsgInfo(user.c_str(), src) > 0;
          for (int src = 0; src < 3; ++src) db.GetMsgInfoPage(user.c_str(), src, kPageRows, 0, pages->rows[src]);
        },
        [this, pages] { ShowFirstPages(*pages); });
  });
}

void MsgCenterDialog::ShowFirstPages(FirstPages& pages) {
  // Pictures that arrived since the last look replace a remembered failure.
  ui::ImageCache::Instance().ForgetMissing();
  if (!pages.table) {
    LogError("MsgInfo table is not exists.");
    initialTab_ = 0;
    return;
  }
  for (int src : {kMsgSrcCamera, kMsgSrcDoorbell}) {
    if (!pages.unread[src]) continue;
    if (options_[src]) options_[src]->SetNewMark(true);
    if (initialTab_ == -1) initialTab_ = src;
  }
  if (initialTab_ == -1) initialTab_ = kMsgSrcCamera;
  // The tab on show is chosen before its rows are taken: its items come first.
  if (options_[initialTab_]) {
    options_[initialTab_]->Selected(true);
    options_[initialTab_]->SetNewMark(true);
  }
  for (int src = 0; src < 3; ++src) Fill(src, pages.rows[src], kAppend);
}

std::string MsgCenterDialog::ItemUserData(const MsgInfoRecord& row) const {
  return MakeItemUserData({owner_->UserName(), row.DevCid, row.TimeStamp});
}

bool MsgCenterDialog::Shows(int src, const MsgInfoRecord& row) const {
  if (src == kMsgSrcSystem) return true;
  DeviceStatus status;
  if (!owner_->GetDeviceStatus(row.DevCid, &status)) return false;  // not one of the account's devices
  return src != kMsgSrcCamera || !status.hasText;                    // a restricted camera's rows stay hidden
}

ui::Control* MsgCenterDialog::MakeItem(int src, const MsgInfoRecord& row, int* height) {
  *height = kSysItemHeight;
  if (src == kMsgSrcSystem) return MakeSysItem(row);
  DeviceStatus status;
  const bool known = owner_->GetDeviceStatus(row.DevCid, &status);
  const int type = row.MsgType;
  if (src == kMsgSrcCamera) {
    if (type == kMsgTypeAlarm) *height = kPictureItemHeight;
    return MakeCamItem(row, known ? &status : nullptr);
  }
  if (type == kMsgTypeAlarm || IsCallRecordType(type))
    *height = kPictureItemHeight;
  return MakeBellItem(row, known ? &status : nullptr);
}

void MsgCenterDialog::AddItem(int src, const MsgInfoRecord& row, int at) {
  int height = 0;
  ui::Control* item = MakeItem(src, row, &height);
  if (!item) return;
  item->SetUserData(ItemUserData(row));
  item->SetTag(static_cast<ui::UINT_PTR>(row.Id));
  item->GetWidget()->setProperty(kCallRecordProperty, IsCallRecordType(row.MsgType));
  item->SetFixedHeight(height);
  GetList(src)->AddAt(item, at);  // destroys an item it cannot take
}

int MsgCenterDialog::Fill(int src, MsgInfoRows& rows, int at) {
  ui::List* list = GetList(src);
  if (rows.empty() || !list || stale_[src]) return 0;
  const bool append = at < 0;
  if (!append)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a->TimeStamp < b->TimeStamp; });
  int added = 0;
  for (auto& row : rows) {
    if (!Shows(src, *row)) continue;
    shown_.Note(row->TimeStamp, row->Id);
    shownBySrc_[src].Note(row->TimeStamp, row->Id);
    ++added;
    if (append) {
      waiting_[src].push_back(std::move(row));
      continue;
    }
    AddItem(src, *row, at);
  }
  if (append && added > 0) ScheduleBuild();
  return added;
}

void MsgCenterDialog::ScheduleBuild() {
  if (buildPosted_) return;
  buildPosted_ = PostMessage(kBuildItemsMsg);
}

void MsgCenterDialog::BuildWaitingItems() {
  buildPosted_ = false;
  const auto start = std::chrono::steady_clock::now();
  const int shown = ShownTab();
  const int order[] = {shown, int{kMsgSrcCamera}, int{kMsgSrcDoorbell}, int{kMsgSrcSystem}};
  // Stored rows merge into the lists a few items per turn; the page rows
  // waiting at the ends fill the rest of the turn.
  int merged = 0;
  for (int src : order) merged += MergeWaitingRows(src, kMergeItemsPerTurn - merged);
  mergeStats_.maxItemsInTurn = std::max(mergeStats_.maxItemsInTurn, merged);
  ++mergeStats_.turns;
  bool merging = false;
  for (const auto& rows : merging_) merging = merging || !rows.empty();
  if (!merging) QueueMergeRead();
  bool built = false;  // one item at least per turn, however long the merging took
  for (int src : order) {
    ui::List* list = GetList(src);
    while (list && !waiting_[src].empty()) {
      if (built && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kBuildSliceMs)) break;
      built = true;
      std::unique_ptr<MsgInfoRecord> row = std::move(waiting_[src].front());
      waiting_[src].pop_front();
      AddItem(src, *row, list->GetCount());
    }
  }
  bool more = merging;
  for (const auto& rows : waiting_) more = more || !rows.empty();
  if (!more) return;
  // The rest after the timers due: Qt runs timers only once no posted
  // event waits, so a chain of posted slices would hold them all.
  if (QWidget* host = GetHostWidget()) {
    buildPosted_ = true;
    QTimer::singleShot(0, host, [this] { BuildWaitingItems(); });
  }
}

ui::Control* MsgCenterDialog::MakeSysItem(const MsgInfoRecord& row) {
  ui::Control* item = BuildControl("SysMsgItem.xml");
  if (!item) return nullptr;
  SetSubText(item, "SysMsgTime", MessageTimeText(row.TimeStamp));
  if (ui::Control* title = Sub(item, "SysMsgTitle")) {
    title->SetText(HasText(row.Title) ? row.Title : "");
    title->SetVisible(HasText(row.Title));
  }
  std::string content;
  if (HasText(row.Content)) {
    content = row.Content;
  } else {
    MsgTypeToText(row.MsgType, content);
  }
  SetSubText(item, "SysMsgContent", content);
  return item;
}

ui::Control* MsgCenterDialog::MakeTextItem(const MsgInfoRecord& row, const char* file, const std::string& prefix) {
  ui::Control* item = BuildControl(file);
  if (!item) return nullptr;
  SetSubText(item, (prefix + "Cid").c_str(), row.DevCid);
  SetSubText(item, (prefix + "MsgTime").c_str(), MessageTimeText(row.TimeStamp));
  if (ui::Control* title = Sub(item, (prefix + "MsgTitle").c_str())) title->SetVisible(false);
  if (ui::Control* content = Sub(item, (prefix + "MsgContent").c_str())) {
    content->SetText(ShareContent(row));
    content->SetVisible(true);
  }
  return item;
}

ui::Control* MsgCenterDialog::MakeCamItem(const MsgInfoRecord& row, const DeviceStatus* status) {
  if (row.MsgType != kMsgTypeAlarm) return MakeTextItem(row, "CamMsgItem2.xml", "Cam");
  ui::Control* item = BuildControl("CamMsgItem.xml");
  if (!item) return nullptr;
  const std::string data = ItemUserData(row);
  const std::string folder = MessageFolder(picturePath_, row.DevCid, row.TimeStamp);
  SetSubText(item, "CamCid", row.DevCid);
  SetSubText(item, "CamEvent", ui::LoadString(kIdAlarm));
  SetSubText(item, "CamTimeStamp", MessageTimeText(row.TimeStamp));
  const char* pictures[3] = {"CamImg0", "CamImg1", "CamImg2"};
  const char* urls[3] = {row.Picture1, row.Picture2, row.Picture3};
  for (int i = 0; i < 3; ++i) {
    if (ui::Control* picture = Sub(item, pictures[i])) {
      // A picture the message never had is not looked for (nor its absence logged).
      if (!folder.empty() && HasText(urls[i])) picture->SetBkImageFile(folder + std::to_string(i + 1) + ".jpg");
      picture->SetUserData(data);
    }
  }
  SetSubText(item, "DelCamMsg", ui::LoadString(kIdDelete));
  if (ui::Control* live = Sub(item, "CamLive")) {
    live->SetEnabled(owner_->IsServerConnected() && IsOnline(status));
    if (OpensLiveView(row.TimeStamp, nowSeconds_())) {
      live->SetText(ui::LoadString(kIdLive));
    } else if (status && status->hasSdcard) {
      live->SetText(ui::LoadString(kIdRecordings));
    } else {
      live->SetVisible(false);
    }
  }
  return item;
}

ui::Control* MsgCenterDialog::MakeBellItem(const MsgInfoRecord& row, const DeviceStatus* status) {
  const int type = row.MsgType;
  if (type != kMsgTypeAlarm && !IsCallRecordType(type))
    return MakeTextItem(row, "BellMsgItem2.xml", "Bell");
  ui::Control* item = BuildControl("BellMsgItem.xml");
  if (!item) return nullptr;
  SetSubText(item, "BellCid", row.DevCid);
  std::string event;
  if (type == kMsgTypeAlarm) {
    event = HasText(row.Title) ? row.Title : ui::LoadString(kIdAlarm);
  } else {
    event = ui::LoadString(row.Answered != 0 ? kIdCallAnswered : kIdCallMissed);
  }
  SetSubText(item, "BellEvent", event);
  SetSubText(item, "BellTimeStamp", MessageTimeText(row.TimeStamp));
  if (ui::Control* picture = Sub(item, "BellImg0")) {
    const std::string folder = MessageFolder(picturePath_, row.DevCid, row.TimeStamp);
    if (!folder.empty() && HasText(row.Picture1)) picture->SetBkImageFile(folder + "1.jpg");
    picture->SetUserData(ItemUserData(row));
  }
  if (ui::Control* del = Sub(item, "DelBellMsg")) {
    const bool restricted = status && status->hasText;
    del->SetText(restricted ? "" : ui::LoadString(kIdDelete));
    del->SetEnabled(!restricted);
  }
  if (ui::Control* live = Sub(item, "BellLive")) {
    live->SetText(ui::LoadString(kIdLive));
    live->SetEnabled(owner_->IsServerConnected() && IsOnline(status));
  }
  return item;
}

// ---- Asking for more ----

void MsgCenterDialog::AskOlder() {
  if (!olderGate_.Accept(rtc::Time32())) return;
  // The cloud is asked for what lies before the rows shown now; the rows
  // Client.db holds already show at once, and the cloud's rows merge in as
  // their pages are stored.
  const uint32_t before = shown_.OlderQueryTime();
  RunStep([this] {
    auto pages = std::make_shared<std::array<MsgInfoRows, 3>>();
    ReadThenShow([pages, keys = OlderKeys()](DB& db) { keys.Read(db, *pages); },
                 [this, pages] {
                   for (int src = 0; src < 3; ++src) {
                     // A list the local rows could not fill takes the next
                     // page once the cloud has answered.
                     olderShort_[src] = static_cast<int>((*pages)[src].size()) < kPageRows;
                     Fill(src, (*pages)[src], kAppend);
                   }
                 });
  });
  owner_->SendToMain(WM_QUERY_MSGS, before, 0);
  queryPending_ = true;
  olderPending_ = true;
  StartIndicator(true);
}

void MsgCenterDialog::AskNewer() {
  // The user is at the top: the stored rows held above it merge in now.
  if (!heldAbove_.empty()) {
    toMerge_.insert(toMerge_.end(), std::make_move_iterator(heldAbove_.begin()),
                    std::make_move_iterator(heldAbove_.end()));
    heldAbove_.clear();
    QueueMergeRead();
  }
  if (!newerGate_.Accept(rtc::Time32())) return;
  owner_->AskSummaries();
  queryPending_ = true;
  newerPending_ = true;
  StartIndicator(false);
}

void MsgCenterDialog::StartIndicator(bool older) {
  bool& stopped = older ? olderStopped_ : newerStopped_;
  if (!stopped) return;  // already animating
  stopped = false;
  (older ? olderStartMs_ : newerStartMs_) = rtc::TimeMillis();
  (older ? olderFrame_ : newerFrame_) = 0;
  if (ui::Control* indicator = older ? follow_ : newer_) indicator->SetVisible(true);
  OnIndicatorTimer(older);
  SetTimer(older ? kOlderIndicatorTimer : kNewerIndicatorTimer, kIndicatorFrameMs);
}

void MsgCenterDialog::StopIndicator(bool older) {
  (older ? olderStopped_ : newerStopped_) = true;
  if (IsWindowAlive()) KillTimer(older ? kOlderIndicatorTimer : kNewerIndicatorTimer);
  if (ui::Control* indicator = older ? follow_ : newer_) indicator->SetVisible(false);
}

void MsgCenterDialog::OnIndicatorTimer(bool older) {
  if (older ? olderStopped_ : newerStopped_) return;
  const int64_t start = older ? olderStartMs_ : newerStartMs_;
  if (rtc::TimeMillis() - start > kIndicatorTimeoutMs) {
    StopIndicator(older);
    LogError(older ? "msg wait timeout!" : "msg wait timeout!!");
    return;
  }
  int& frame = older ? olderFrame_ : newerFrame_;
  if (ui::Control* indicator = older ? follow_ : newer_)
    indicator->SetBkImage(IndicatorImage(skin_images::RingFrameLeft(frame + 1), indicator->GetPos()));
  frame = (frame + 1) % 4;
}

MsgCenterDialog::OlderPageKeys MsgCenterDialog::OlderKeys() const {
  OlderPageKeys keys;
  keys.user = owner_->UserName();
  for (int src = 0; src < 3; ++src) keys.after[src] = shownBySrc_[src];
  return keys;
}

void MsgCenterDialog::OlderPageKeys::Read(DB& db, std::array<MsgInfoRows, 3>& pages, const bool* only) const {
  for (int src = 0; src < 3; ++src) {
    if (only && !only[src]) continue;
    const ShownTimes& key = after[src];
    if (key.Empty()) {
      db.GetMsgInfoPage(user.c_str(), src, kPageRows, 0, pages[src]);
    } else {
      db.GetMsgInfoPageByKey(user.c_str(), src, key.Oldest(), key.OldestId(), true, pages[src]);
    }
  }
}

void MsgCenterDialog::ReloadAfterAnswer() {
  StopIndicator(true);
  StopIndicator(false);
  ui::ImageCache::Instance().ForgetMissing();
  // Prepared once the reads before it have shown their rows: the keys and
  // the short lists are those rows'.
  RunStep([this] {
    auto pages = std::make_shared<std::array<MsgInfoRows, 3>>();
    if (olderPending_) {
      olderPending_ = false;
      bool only[3];
      for (int src = 0; src < 3; ++src) only[src] = olderShort_[src];  // a full page showed when the user asked
      ReadThenShow([pages, keys = OlderKeys(), only = std::to_array(only)](DB& db) { keys.Read(db, *pages, only.data()); },
                   [this, pages] {
                     for (int src = 0; src < 3; ++src) Fill(src, (*pages)[src], kAppend);
                   });
    } else if (newerPending_) {
      newerPending_ = false;
      std::array<int64_t, 3> tops{};
      for (int src = 0; src < 3; ++src) {
        ui::List* list = GetList(src);
        if (list && list->GetCount() > 0)
          if (auto data = ParseItemUserData(list->GetItemAt(0)->GetUserData())) tops[src] = data->time;
      }
      ReadThenShow(
          [pages, tops, user = owner_->UserName()](DB& db) {
            for (int src = 0; src < 3; ++src) db.GetMsgInfoPageByTime(user.c_str(), src, tops[src], false, (*pages)[src]);
          },
          [this, pages] {
            for (int src = 0; src < 3; ++src) Fill(src, (*pages)[src], 0);
          });
    }
  });
}

// ---- Messages ----

void MsgCenterDialog::PostMsgUpdate(int kind) { PostMessage(WM_MSG_UPDATE, static_cast<ui::WPARAM>(kind), 0); }
void MsgCenterDialog::PostAlarmPictures() { PostMessage(WM_ALARM_PICTURES, 0, 0); }

bool MsgCenterDialog::TakeRefreshRequest() {
  const bool pending = queryPending_;
  queryPending_ = false;
  return pending;
}

void MsgCenterDialog::OnDeletedMsgs(DelMsgInfo) {}

void MsgCenterDialog::MergeStored(const std::string& cid, const std::vector<PushMessage>& messages) {
  for (const PushMessage& message : messages) {
    const int src = message.pushType == -1 ? kMsgSrcSystem : message.pushType == 4 ? kMsgSrcDoorbell : kMsgSrcCamera;
    toMerge_.push_back({src, cid, message.time});
  }
  QueueMergeRead();
}

bool MsgCenterDialog::AtTop(int src) const {
  ui::List* list = GetList(src);
  QScrollBar* bar = list ? list->GetVerticalScrollBar() : nullptr;
  return !bar || bar->value() == bar->minimum();
}

void MsgCenterDialog::QueueMergeRead() {
  // One merge read at a time, and none while its rows still wait to merge:
  // what is stored meanwhile goes into the next one.
  if (mergeQueued_ || toMerge_.empty()) return;
  for (const auto& rows : merging_)
    if (!rows.empty()) return;
  mergeQueued_ = true;
  RunStep([this] { ReadStoredRows(); }, /*merge=*/true);
}

bool MsgCenterDialog::ShortOfAPage(int src) const {
  // Before the first pages show (initialTab_ unset) their read takes every
  // row stored so far.
  ui::List* list = GetList(src);
  return list && initialTab_ != -1 && AtTop(src) &&
         list->GetCount() + static_cast<int>(waiting_[src].size()) < kPageRows;
}

void MsgCenterDialog::ReadStoredRows() {
  mergeQueued_ = false;
  // Only rows within the range a list shows are read: an older one comes
  // with its list's next page. One newer than the list's top becomes an
  // item only while the user looks at the top; otherwise it waits for a
  // scroll there and the tab shows that there is something new. A list
  // that shows less than a page (opened while the sign-in stores its rows)
  // takes the newest page stored instead, as an opening would show it.
  std::vector<StoredRow> wanted;
  std::array<bool, 3> held{};
  std::array<bool, 3> newestPage{};
  size_t taken = 0;
  for (; taken < toMerge_.size() && wanted.size() < kMergeReadRows; ++taken) {
    StoredRow& row = toMerge_[taken];
    const ShownTimes& shown = shownBySrc_[row.src];
    if (ShortOfAPage(row.src)) {
      newestPage[row.src] = true;
      continue;
    }
    if (!GetList(row.src) || shown.Empty() || row.time < shown.Oldest()) continue;
    if (row.time > shown.Newest() && !AtTop(row.src)) {
      held[row.src] = true;
      if (heldAbove_.size() < kMaxHeldAbove) heldAbove_.push_back(std::move(row));
      continue;
    }
    wanted.push_back(std::move(row));
  }
  toMerge_.erase(toMerge_.begin(), toMerge_.begin() + static_cast<std::ptrdiff_t>(taken));
  for (int src = 0; src < 3; ++src)
    if (held[src] && options_[src]) options_[src]->SetNewMark(true);
  if (wanted.empty() && newestPage == std::array<bool, 3>{}) {
    QueueMergeRead();
    return;
  }
  auto found = std::make_shared<std::array<MsgInfoRows, 3>>();
  ReadThenShow(
      [found, wanted = std::move(wanted), newestPage, user = owner_->UserName()](DB& db) {
        for (int src = 0; src < 3; ++src)
          if (newestPage[src]) db.GetMsgInfoPage(user.c_str(), src, kPageRows, 0, (*found)[src]);
        // A stored row is named by its device and second only, which a ring
        // and its call record share: every row of that second is read, and
        // the merge places each, skipping those shown.
        std::set<std::tuple<int, std::string, int64_t>> read;
        for (const StoredRow& want : wanted)
          if (read.emplace(want.src, want.cid, want.time).second)
            db.GetMsgInfoRowsAt(user.c_str(), want.src, want.cid.c_str(), want.time, (*found)[want.src]);
      },
      [this, found] {
        for (int src = 0; src < 3; ++src) {
          if (stale_[src]) continue;
          mergeRemovals_[src] = removals_[src];
          for (auto& row : (*found)[src]) merging_[src].push_back(std::move(row));
        }
        ScheduleBuild();
        QueueMergeRead();
      });
}

namespace {

// Whether a row already shown (an item, or a row waiting to become one) of
// the same device and second is `row`: a ring and its call record share
// both, so it is the same row only when of the same kind or of its Id.
bool SameRow(const MsgInfoRecord& row, int64_t shownId, bool shownIsCallRecord) {
  return shownId == row.Id || shownIsCallRecord == IsCallRecordType(row.MsgType);
}

// Where `row` goes in `list` (newest at the top, a second's rows newest Id
// first, as a page reads them): the index of the first item older than it,
// or of its second with a lower Id; and whether the row is there already.
// The list is in time order, so a binary search finds the run of its second.
struct ListPlace {
  int at = 0;
  bool present = false;
};
ListPlace PlaceInList(ui::List* list, const MsgInfoRecord& row) {
  const std::string& cid = row.DevCid;
  const int64_t time = row.TimeStamp;
  auto timeAt = [list](int i) {
    const auto item = ParseItemUserData(list->GetItemAt(i)->GetUserData());
    return item ? item->time : INT64_MAX;  // an item without data stays above
  };
  int low = 0, high = list->GetCount();
  while (low < high) {  // the first item not newer than `time`
    const int mid = low + (high - low) / 2;
    if (timeAt(mid) > time) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  ListPlace place;
  int at = low;
  bool placed = false;
  for (; at < list->GetCount(); ++at) {
    // The row's own user bounds the device id, which may hold "|".
    const auto item = ParseItemUserData(list->GetItemAt(at)->GetUserData(), row.UserName);
    if (!item) continue;
    if (item->time < time) break;
    ui::Control* shown = list->GetItemAt(at);
    const auto shownId = static_cast<int64_t>(shown->GetTag());
    if (!placed && shownId < row.Id) {
      place.at = at;
      placed = true;
    }
    if (item->cid == cid && SameRow(row, shownId, shown->GetWidget()->property(kCallRecordProperty).toBool()))
      place.present = true;
  }
  if (!placed) place.at = at;
  return place;
}

}  // namespace

int MsgCenterDialog::MergeWaitingRows(int src, int budget) {
  ui::List* list = GetList(src);
  auto& rows = merging_[src];
  if (!list || mergeRemovals_[src] != removals_[src]) {
    rows.clear();  // read before a deletion of the list: its items must not come back
    return 0;
  }
  int made = 0;
  while (!rows.empty() && made < budget) {
    std::unique_ptr<MsgInfoRecord> row = std::move(rows.front());
    rows.pop_front();
    const std::string cid = row->DevCid;
    const ListPlace place = PlaceInList(list, *row);
    if (place.present) continue;
    auto& waiting = waiting_[src];
    // Waiting rows are newest first too.
    auto first = std::partition_point(waiting.begin(), waiting.end(),
                                      [&](const auto& other) { return other->TimeStamp > row->TimeStamp; });
    bool waits = false;
    for (auto it = first; it != waiting.end() && (*it)->TimeStamp == row->TimeStamp; ++it)
      waits = waits || (cid == (*it)->DevCid && SameRow(*row, (*it)->Id, IsCallRecordType((*it)->MsgType)));
    if (waits || !Shows(src, *row)) continue;
    shown_.Note(row->TimeStamp, row->Id);
    shownBySrc_[src].Note(row->TimeStamp, row->Id);
    if (place.at == list->GetCount() && !waiting.empty()) {
      // Among the rows still waiting to become items: in its place there.
      waiting.insert(first, std::move(row));
      continue;
    }
    AddItem(src, *row, place.at);
    ++made;
  }
  return made;
}

ui::LRESULT MsgCenterDialog::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool&) {
  switch (msg) {
    case WM_LOAD_MSGS:
      LoadFirstPages();
      break;
    case kShowReadMsg: {
      std::unique_ptr<std::function<void()>> show(reinterpret_cast<std::function<void()>*>(wParam));
      if (show) ShowRead(*show);
      break;
    }
    case kBuildItemsMsg:
      BuildWaitingItems();
      break;
    case ui::WM_VSCROLL:
      if (wParam == ui::SB_BOTTOM) AskOlder();
      if (wParam == ui::SB_TOP) AskNewer();
      break;
    case ui::WM_TIMER:
      if (wParam == kOlderIndicatorTimer) OnIndicatorTimer(true);
      if (wParam == kNewerIndicatorTimer) OnIndicatorTimer(false);
      break;
    case WM_ALARM_PICTURES:
      ReloadAfterAnswer();
      break;
    case WM_MSG_UPDATE:
      if (wParam < 3 && options_[wParam]) options_[wParam]->SetNewMark(true);
      break;
    case kRemoveRowMsg: {
      ui::List* list = GetList(static_cast<int>(wParam));
      auto* row = reinterpret_cast<ui::Control*>(lParam);
      if (list && list->GetItemIndex(row) >= 0) list->Remove(row);
      break;
    }
    case WM_SYNC_DEL_MSGS: {
      std::unique_ptr<DelMsgInfo> info(reinterpret_cast<DelMsgInfo*>(wParam));
      if (info) SyncDelete(*info);
      break;
    }
    default:
      break;
  }
  return 0;
}

void MsgCenterDialog::Notify(ui::Notification& msg) {
  const std::string name = msg.sender ? msg.sender->GetName() : std::string();
  if (msg.type == "click") {
    if (name == "CamLive") GoLive(msg.sender, kMsgSrcCamera);
    if (name == "BellLive") GoLive(msg.sender, kMsgSrcDoorbell);
    if (name == "CamImg0" || name == "CamImg1" || name == "CamImg2" || name == "BellImg0") OpenPicture(msg.sender);
    if (name == "DelCamMsg") DeleteOne(msg.sender, kMsgSrcCamera);
    if (name == "DelBellMsg") DeleteOne(msg.sender, kMsgSrcDoorbell);
  } else if (msg.type == "selectchanged") {
    for (int src = 0; src < 3; ++src)
      if (msg.sender && msg.sender == options_[src] && options_[src]->IsSelected()) SwitchTab(src);
  } else if (msg.type == "menu") {
    // A right click on a row names the row; the menu belongs to its list.
    for (int src = 0; src < 3; ++src)
      if (msg.sender && lists_[src] && (msg.sender == lists_[src] || RowOf(lists_[src], msg.sender))) {
        ui::Notification forList = msg;
        forList.sender = lists_[src];
        OpenMenu(forList);
        break;
      }
  } else if (msg.type == "del_day") {
    DeleteDay(msg.sender);
  } else if (msg.type == "del_all") {
    DeleteTab(msg.sender);
  }
  ui::Window::Notify(msg);
}

void MsgCenterDialog::SwitchTab(int src) {
  if (tab_) tab_->SelectItem(src);
  options_[src]->SetNewMark(false);
  // Every unread row of the tab is written: off the window's thread, in
  // steps the window's reads pass.
  MarkTabRead(Work(), owner_->UserName(), src);
}

MessageWork& MsgCenterDialog::Work() {
  if (MessageWork* work = owner_->Work()) return *work;
  inlineWork_ = std::make_unique<InlineMessageWork>(*db_, owner_->Sdk());
  return *inlineWork_;
}

void MsgCenterDialog::GoLive(ui::Control* sender, int src) {
  ui::Control* row = RowOf(GetList(src), sender);
  if (!row || row->GetUserData().empty()) {
    LogError(src == kMsgSrcCamera ? "The Cam Msg item  is not found." : "The Bell Msg item  is not found.");
    return;
  }
  const auto data = ParseItemUserData(row->GetUserData(), owner_->UserName());
  if (!data) {
    LogError("UserData is not found.");
    return;
  }
  CentreDeviceActions& actions = owner_->DeviceActions();
  if (src == kMsgSrcDoorbell || OpensLiveView(data->time, nowSeconds_())) {
    actions.OpenDeviceByCid(data->cid);
  } else {
    actions.StopRollplay();
    actions.StopLiveView();
    actions.SelectDeviceByCid(data->cid);
    owner_->PostToMain(WM_SHOW_HISTORY, reinterpret_cast<ui::WPARAM>(new std::string(std::to_string(data->time))),
                       reinterpret_cast<ui::LPARAM>(new std::string(data->cid)), ui::DeleteBoth<std::string, std::string>);
    owner_->SetKeepHistoryPosition();
  }
  ui::Window::Close(1);
}

void MsgCenterDialog::OpenPicture(ui::Control* sender) {
  const auto data = ParseItemUserData(sender->GetUserData(), owner_->UserName());
  if (!data) {
    LogError("UserData is not found.");
    return;
  }
  const std::string name = sender->GetName();
  const bool camera = name != "BellImg0";
  const int index = camera ? name.back() - '0' : 0;
  auto* viewer = new PhotoViewDlg(picturePath_, data->cid, data->time, index, camera, owner_->GetLanguageId());
  if (!viewer->Open(this)) {
    delete viewer;
  }
}

// ---- Deletion ----

// Owned by the centre: a close under the box (a ring) takes the box with it
// as Cancel. Nothing the caller held before asking is used once the window
// has gone.
bool MsgCenterDialog::Confirm(int textId) {
  const int answer = ui::MessageBox(GetHWND(), ui::LoadString(textId), ui::LoadString(kIdPrompt),
                                    ui::MB_ICONQUESTION | ui::MB_OKCANCEL, owner_->GetLanguageId());
  return answer == ui::IDOK && IsWindowAlive();
}

int MsgCenterDialog::ShownTab() const { return tab_ ? tab_->GetCurSel() : -1; }

std::vector<std::string> MsgCenterDialog::TabCids(int tab, bool forDay) const {
  if (tab == kMsgSrcSystem) return {kSystemCid};
  std::vector<std::string> cids;
  for (const std::string& cid : owner_->GetDeviceCids()) {
    const int type = owner_->GetDeviceType(cid);
    const bool doorbell = type == kDoorbellType;
    if (tab == kMsgSrcDoorbell ? doorbell : (!doorbell && !(forDay && (type == 6 || type == 7))))
      cids.push_back(cid);
  }
  return cids;
}

void MsgCenterDialog::DeleteOne(ui::Control* sender, int src) {
  if (!Confirm(kIdConfirmDeleteOne)) return;
  ui::List* list = GetList(src);
  ui::Control* row = RowOf(list, sender);
  const std::string userData = row ? row->GetUserData() : std::string();
  if (userData.empty()) {
    LogError(src == kMsgSrcDoorbell ? "The Bell Msg item deleted is not found." : "The Cam Msg item deleted is not found.");
    return;
  }
  // Read before the row goes: a row whose message cannot be named stays
  // shown rather than look deleted while its message is kept.
  const auto data = ParseItemUserData(userData, owner_->UserName());
  if (!data) {
    LogError("UserData is not found.");
    return;
  }
  row->SetVisible(false);
  PostMessage(kRemoveRowMsg, static_cast<ui::WPARAM>(src), reinterpret_cast<ui::LPARAM>(row));
  ++removals_[src];
  // The picture folder goes on the storage worker, behind the mark, and
  // only when no other row of that second is left to show it.
  MessageDeletion::PickedRow picked{data->cid, data->time, static_cast<int64_t>(row->GetTag()),
                                    row->GetWidget()->property(kCallRecordProperty).toBool(), picturePath_};
  MessageDeletion(Work(), data->user, owner_->MessageLedger()).DeleteOne(picked);
}

void MsgCenterDialog::SyncDelete(const DelMsgInfo& info) {
  MessageDeletion deletion(Work(), owner_->UserName(), owner_->MessageLedger());
  for (int64_t time : info.times) deletion.DeleteMessagesAt(info.cid, time);
}

void MsgCenterDialog::OpenMenu(ui::Notification& msg) {
  auto menu = std::make_unique<CMsgMenuWnd>(owner_->GetLanguageId());
  const QPoint screen = ClientToScreen(msg.point);
  if (!menu->Init(msg.sender, screen.x(), screen.y())) return;
  menu_ = menu.get();
  menus_.push_back(std::move(menu));
}

void MsgCenterDialog::DeleteDay(ui::Control* sender) {
  const int src = SourceOfList(sender);
  if (src < 0 || !Confirm(kIdConfirmDeleteMany)) return;
  ui::List* list = lists_[src];
  ui::Control* selected = list->GetItemAt(list->GetCurSel());
  if (!selected) return;
  const auto data = ParseItemUserData(selected->GetUserData());
  if (!data) {
    LogError("UserData is not found.");
    return;
  }
  const LocalDayRange day = LocalDayOf(data->time);
  const int tab = ShownTab();
  for (int i = 0; i < list->GetCount();) {
    ui::Control* row = list->GetItemAt(i);
    const auto item = ParseItemUserData(row->GetUserData());
    if (item && day.Contains(item->time)) {
      list->Remove(row);
    } else {
      ++i;
    }
  }
  ++removals_[src];
  auto& waiting = waiting_[src];
  std::erase_if(waiting, [&day](const auto& row) { return day.Contains(row->TimeStamp); });
  if (tab < 0 || tab > 2) return;
  // The rows are marked on the storage worker and the requests follow from
  // the background sender: the window shows the result at once. The
  // pictures go there too, behind the marks, those of a second another row
  // still shows (a doorbell's row in the other tab) excepted.
  MessageDeletion(Work(), owner_->UserName(), owner_->MessageLedger())
      .DeleteDay(TabCids(tab, true), day, picturePath_);
}

void MsgCenterDialog::DeleteTab(ui::Control* sender) {
  const int src = SourceOfList(sender);
  if (src < 0 || !Confirm(kIdConfirmDeleteMany)) return;
  ui::List* list = lists_[src];
  if (list->GetCurSel() < 0) return;
  list->RemoveAll();
  waiting_[src].clear();
  ++removals_[src];
  const int tab = ShownTab();
  if (tab < 0 || tab > 2) return;
  MessageDeletion(Work(), owner_->UserName(), owner_->MessageLedger()).DeleteTab(TabCids(tab, false), tab, picturePath_);
}

}  // namespace tavrin
