// VelmoraDialog: construction, start-up with the sign-in window, controls,
// closing, sign-out, the device queries and the SDK events on the UI thread.
#include "client/main_window/velmora_dialog.h"

#include <cstdlib>

#include <QApplication>
#include <QTimer>

#include "base/clock.h"
#include "client/common/button_ex.h"
#include "client/common/client_log.h"
#include "client/common/failure_notices.h"
#include "client/common/play_panel_ui.h"
#include "client/common/skin_images.h"
#include "client/common/window_messages.h"
#include "client/db/db.h"
#include "client/main_window/doorbell_part.h"
#include "client/main_window/history_part.h"
#include "client/main_window/lan_message_part.h"
#include "client/main_window/main_window_text_ids.h"
#include "client/main_window/menu_part.h"
#include "client/main_window/message_centre_bridge.h"
#include "client/main_window/os_name.h"
#include "client/main_window/sign_in_part.h"
#include "client/settings/config_file.h"
#include "client/settings/password_store.h"
#include "client/settings/ui_language.h"
#include "ui/button.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/option.h"
#include "ui/string_table.h"
#include "ui/virtual_tree.h"

namespace tavrin {

using namespace main_window_text;

namespace {

// The topic of Sign out's question, which a sign-out that begins under it
// takes back.
const char kSignOutQuestion[] = "sign out";

}  // namespace

VelmoraDialog::VelmoraDialog(VelmoraDialogOptions options)
    : options_(std::move(options)),
      burstWork_([this](std::function<void()> turn) { return RunOnUi(std::move(turn)); },
                 [this](std::function<void()> turn) {
                   QWidget* host = GetHostWidget();
                   if (host) QTimer::singleShot(0, host, std::move(turn));
                   return host != nullptr;
                 }) {
  history_ = MakeHistory();
  MakeLiveView();
  // The parts are made before the SDK, which may call back at once.
  lan_ = std::make_unique<LanMessagePart>(LanMessagePart::Port{
      [this](std::function<void()> work) { RunOnUi(std::move(work)); },
      [this](const std::string& cid) { return devices_.Find(cid) != nullptr; },
      [this] { return history_ && history_->window().HasWindow(); },
      [this](const HistoryPost& post) {
        ui::PostMessage(history_->window().GetHWND(), post.msg, reinterpret_cast<ui::WPARAM>(new std::string(post.text)),
                        post.lParam, ui::DeleteWParam<std::string>);
      }});
  doorbell_ = MakeDoorbell();
  signIn_ = MakeSignIn();
  menu_ = MakeMenu();
  sdk_ = options_.makeSdk ? options_.makeSdk() : AcquireSdk(".");
  // The log file opens first, so why a store cannot be opened is in it.
  if (sdk_) sdk_->EnableLog(true);
  if (options_.openDatabase) OpenStore();
  messages_ = MakeMessages();  // its sender keeps the SDK
  centreMade_ = options_.centre != nullptr;
  if (options_.centre) messages_->SetCentre(std::move(options_.centre));
  if (sdk_) sdk_->SetCallback(this);
}

VelmoraDialog::~VelmoraDialog() {
  // The SDK goes first: no callback may run into a half-destroyed window.
  ReleaseSdk();
  SetNoticeOwner(0);
}

std::string VelmoraDialog::SettingsPath() const { return options_.workingDirectory + "/" + kSettingsFileName; }

void VelmoraDialog::ReleaseSdk() {
  signIn_->StopReconnecting();
  messages_->Stop();  // its jobs call the SDK
  sdk_.reset();  // QztApi::Release: its threads stop before it returns
}

void VelmoraDialog::ApplyLanguage() {
  langId_ = LanguageIdFor(settings_.language);
  ui::SetUILanguage(langId_);
}

void VelmoraDialog::LoadConfig() {
  passwords_ = PasswordStore::ForSettingsFile(SettingsPath());
  settings_ = LoadClientSettings(SettingsPath(), options_.workingDirectory, passwords_.get());
}

void VelmoraDialog::InitWindow() {
  // Decoding this window's and the doorbell popup's images on their first
  // paint, as the device list arrives, would stall this thread then.
  PrefetchImages({GetSkinFile(), "BellCall.xml"}, skin_images::AllNamedInCode());
  LogInfo("os: " + GetOsName());
  FixSize();  // the skin is laid out for its one size
  LoadConfig();
  ApplyLanguage();
  TellStoreOutcome();
  InitControls();
  // Nothing plays yet: the media buttons start as after a view ends. Set
  // here once, as InitControls runs again on every language change.
  live_->EnableMediaButtons(false);
  if (!centreMade_) MakeMessageCentre();
  live_->HideRate();
  live_->SetPlayEnabled(false);
  if (signIn_->loginWindow()->IsWindowAlive()) {
    live_->ShowVideo(false);
    return;
  }
  if (signIn_->RunLoginWindow() == 2) {
    RequestQuit();
    return;
  }
  live_->ShowVideo(false);
}

void VelmoraDialog::InitControls() {
  tree_.Attach(FindControl<ui::VirtualTree>("treeScene"));
  LiveViewPart::Controls live;
  live.play = FindControl<ui::Option>("btnPlay");
  btnHistory_ = FindControl<ui::Button>("btnHistory");
  live.snapshot = FindControl<ui::Button>("btnCarema");
  live.volume = FindControl<ui::Option>("btnVolume");
  live.talk = FindControl<ui::Option>("btnPhone");
  btnMsg_ = FindControl<ButtonEx>("btnMsg");
  PlayPanelUI* playPanel = FindControl<PlayPanelUI>("PlayPanel");
  live.video = playPanel ? playPanel->GetVideo() : nullptr;
  live.cover = FindControl("video");
  live.rate = FindControl("ratio");
  live.loading = FindControl("loading");
  live_->Attach(live);
  if (btnMsg_) {
    btnMsg_->SetText(ui::LoadString(kIdMessage));
    btnMsg_->SetToolTip(ui::LoadString(kIdMessage));
  }
  // The toggles look pressed while on; their words name what a click does,
  // as the string table phrases them (131 and 132 read "turn sound on/off"
  // in Spanish and Chinese). A selected btnVolume is muted and a selected
  // btnPhone is talk off (the skin makes those look released).
  using ui::LoadString;
  if (live.play) live.play->SetStateWords(LoadString(kIdPlay), LoadString(kIdPlay), LoadString(kIdPlay),
                                          LoadString(kIdStopLiveView));
  if (live.volume)
    live.volume->SetStateWords(LoadString(kIdSoundOff), LoadString(kIdSoundOn), LoadString(kIdSoundOff),
                               LoadString(kIdSoundOn));
  if (live.talk) live.talk->SetStateWords(LoadString(kIdTalk), LoadString(kIdTalk), LoadString(kIdStopTalking),
                                          LoadString(kIdTalk));
  if (live.snapshot) live.snapshot->SetText(LoadString(kIdSnapshot));
  if (btnHistory_) btnHistory_->SetText(LoadString(kIdHistory));
  if (auto* menu = FindControl("btnMenu")) menu->SetText(ui::LoadString(kIdMenu));
  if (auto* min = FindControl("minbtn")) min->SetToolTip(ui::LoadString(kIdMinimize));
  if (auto* close = FindControl("closebtn")) close->SetToolTip(ui::LoadString(kIdClose));
  if (live.loading) live.loading->SetVisible(false);
}

ui::Control* VelmoraDialog::CreateControl(const std::string& className) {
  if (className == "PlayPanel") return new PlayPanelUI;
  if (className == "ButtonEx") return new ButtonEx;
  return nullptr;
}

void VelmoraDialog::LeaveScreen() {
  // Every window of the program, the centre and the history included: an
  // owned window would stay mapped behind a hidden owner.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) window->hide();
}

void VelmoraDialog::RequestQuit() {
  LeaveScreen();
  ReleaseSdk();
  signIn_->QuitProgram();
  Close(1);
}

void VelmoraDialog::OnClose(int, bool& handled) {
  if (signIn_->quitRequested()) return;
  const int answer = ui::MessageBox(0, ui::LoadString(kIdConfirmClose), ui::LoadString(kIdPrompt),
                                    ui::MB_ICONQUESTION | ui::MB_OKCANCEL, langId_);
  // A quit asked under the box (a sign-in window closed) has closed it already.
  if (!IsWindowAlive()) return;
  if (answer != ui::IDOK) {
    handled = true;
    return;
  }
  // The close is confirmed: the windows go now, and the deletions still
  // being written and the store's queue finish behind them (ReleaseSdk).
  LeaveScreen();
  live_->StopLoading();
  DisconnectCamera();
  LogInfo("VelmoraDialog::OnClose() ");
}

void VelmoraDialog::OnDestroy() {
  ReleaseSdk();
  devices_.Clear();
  if (signIn_->loginWindow()->IsWindowAlive()) signIn_->loginWindow()->Close(1);
  if (messages_->centre().HasWindow()) messages_->centre().Close(1);
  if (history_->window().HasWindow()) history_->window().Close(1);
  if (options_.openDatabase) DB::Release();
}

void VelmoraDialog::SignOut() { signIn_->SignOut(); }

void VelmoraDialog::ClearForSignOut() {
  // The question still up asks about the session ending now: answered later,
  // it would end the next one.
  ui::WithdrawBoxes(kSignOutQuestion);
  ApplyLanguage();
  live_->SignedOut();
  if (tree_.view()) tree_.view()->SetEnabled(true);
  tree_.Clear();
  if (history_->window().HasWindow()) history_->window().Close(1);
  // Only the server can sign out under the modal feedback window.
  menu_->CloseFeedback();
}

int VelmoraDialog::RollPlayBox(int textId) {
  if (settings_.rollPlay)
    return ui::MessageBoxTimeout(GetHWND(), ui::LoadString(textId), ui::LoadString(kIdPrompt), ui::MB_OK,
                                 langId_, 5000);
  return ui::MessageBox(0, ui::LoadString(textId), ui::LoadString(kIdPrompt), ui::MB_OK, langId_);
}

void VelmoraDialog::Notice(int textId) {
  ui::ShowNotice(GetHWND(), ui::LoadString(textId), ui::LoadString(kIdPrompt), langId_);
}

BellCall* VelmoraDialog::bellCall() const { return doorbell_->popup(); }

HistoryWindowApi& VelmoraDialog::history() { return history_->window(); }

void VelmoraDialog::OnSdkEvent(int code, std::string* payload) {
  std::unique_ptr<std::string> owned(payload);
  if (!IsWindowAlive()) return;
  switch (code) {
    case kSdkServerConnected:
      signIn_->OnConnected();
      return;
    case kSdkServerDisconnected:
      signIn_->OnDisconnected();
      return;
    case kSdkRecvCall:
      if (sdk_ && owned) sdk_->AnswerCall(*owned);
      return;
    case kSdkRecvDisconnect:
      live_->OnRecvDisconnect(owned ? *owned : std::string());
      return;
    case kSdkNotifyResolution:
      live_->OnFirstPicture();
      return;
    case kSdkTransportReady:
      live_->OnTransportReady();
      return;
    case kSdkTransportFailed:
      live_->OnTransportFailed(owned ? *owned : std::string());
      return;
    default:
      LogInfo("ignore msg id " + std::to_string(code));
      return;
  }
}

ui::LRESULT VelmoraDialog::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool&) {
  switch (msg) {
    case WM_RTCP_STATS:
      live_->ShowRate(static_cast<int>(wParam), static_cast<int64_t>(lParam));
      break;
    case ui::WM_TIMER:
      if (wParam == kReconnectTimerId) signIn_->OnReconnectTimer();
      live_->OnTimer(wParam);
      break;
    case WM_RUN_ON_UI: {
      std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(wParam));
      if (work && *work) (*work)();
      break;
    }
    case WM_SDK_EVENT:
      OnSdkEvent(int(wParam), reinterpret_cast<std::string*>(lParam));
      break;
    case WM_DISCONNECT_CAMERA:
      DisconnectCamera();
      break;
    case WM_NO_MEDIA:
      live_->OnNoMedia();
      break;
    case WM_BELL_CALL: {
      std::unique_ptr<std::string> cid(reinterpret_cast<std::string*>(wParam));
      if (cid) doorbell_->ShowPopup(*cid, static_cast<int>(lParam));
      break;
    }
    case WM_VERSION_INFO: {
      std::unique_ptr<VersionInfo> version(reinterpret_cast<VersionInfo*>(wParam));
      if (version) menu_->SetNewVersion(version->version, version->url);
      signIn_->VersionAnswered();
      break;
    }
    case WM_DEV_STATUS: {
      std::unique_ptr<DeviceStatus> status(reinterpret_cast<DeviceStatus*>(wParam));
      if (status) ApplyDevStatus(*status);
      break;
    }
    case WM_QUERY_MSGS: {
      if (!sdk_) break;
      const int64_t time = int64_t(uint64_t(uint32_t(wParam)));
      std::vector<MessageRequestLedger::Page> pages;
      for (const DeviceInfo& device : devices_.all())
        if (!device.status.hasText) pages.push_back({device.cid, time});
      pages.push_back({MessageRequestLedger::kSystemKey, 0});
      messages_->AskPages(std::move(pages));
      break;
    }
    case WM_ALARM_PICTURES:
      messages_->AlarmPicturesDone();
      break;
    case WM_HIDE_COVER:
      if (auto* cover = FindControl("cover")) cover->SetVisible(false);
      break;
    case WM_CONFIRM_SIGNOUT:
      if (ui::AskWithdrawable(kSignOutQuestion, 0, ui::LoadString(kIdConfirmSignOut), ui::LoadString(kIdPrompt),
                              ui::MB_OKCANCEL | ui::MB_ICONQUESTION, langId_) == ui::IDOK &&
          IsWindowAlive())
        SignOut();
      break;
    case WM_SHOW_HISTORY:
      ShowHistory(reinterpret_cast<std::string*>(wParam), reinterpret_cast<std::string*>(lParam));
      break;
    case WM_SHOW_SETTING:
    case WM_SHOW_FEEDBACK:
    case WM_SHOW_UPGRADE:
      menu_->ShowWindow(msg);
      break;
    case WM_SHOW_OUTPUT:
      ShowOutputWindow();
      break;
    default:
      break;
  }
  return 0;
}

void VelmoraDialog::Notify(ui::Notification& msg) {
  live_->Notify(msg);
  if (msg.type == "itemdbclick" && msg.sender && msg.sender == tree_.view()) live_->OnTreeDoubleClick();
  if (msg.type == "click" && msg.sender && msg.sender->GetName() == "btnMenu") menu_->OpenMenu(msg.sender);
  if (msg.type == "click" && msg.sender == btnMsg_ && btnMsg_) {
    btnMsg_->SetDot(false);
    OpenMessageCentre();
  } else if (msg.type == "click" && msg.sender == btnHistory_ && btnHistory_) {
    PostMessage(WM_SHOW_HISTORY, 0, 0);
  } else if (msg.type == "itemclick" && tree_.view()) {
    HandleItemClick();
  }
  ui::Window::Notify(msg);
}

}  // namespace tavrin
