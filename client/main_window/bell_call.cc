/*
 * Runs the doorbell popup. SetCallInfo stores the caller by value, and InitWindow starts the ring
 * animation, the one-second countdown and a worker thread that downloads the visitor's picture.
 * The worker posts kPictureMessage with a heap path; HandleCustomMessage takes ownership of it and
 * passes it to ShowPicture, and the delete timer removes the file a second later. cancel_ is the
 * only member the worker reads; it is joined before the next download starts and in the
 * destructor. OnClose resets the countdown and flags so the same object can serve the next call.
 */
#include "client/main_window/bell_call.h"

#include <QString>

#include <cstdio>
#include <filesystem>

#include "client/common/client_log.h"
#include "client/common/server_text_path.h"
#include "client/common/skin_images.h"
#include "client/main_window/main_window_text_ids.h"
#include "ui/image_cache.h"
#include "ui/messages.h"
#include "ui/string_table.h"

namespace tavrin {

using namespace main_window_text;

namespace {

using skin_images::kRingFrames;
// One first try plus 30 retries, hence maxRetries = kPictureAttempts - 1.
constexpr int kPictureAttempts = 31;
constexpr unsigned kDeleteAfterMs = 1000;


// Both the picture's file name and the minute-and-second check in SetCallTime use local time, so
// both depend on the process's time zone.
std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

}  // namespace

// The name comes first, and the cid is used only when IsSafeCid accepts it. For example, "/p/",
// "Front door" at 07:08:09 on 2024-03-05 in UTC gives "/p/Front door_2024_03_05_07_08_09.jpg". A
// folder without a trailing '/' gets one added.
std::string BellPicturePath(const std::string& folder, const std::string& name, const std::string& cid,
                            std::time_t when) {
  std::string base = SafeFileNamePart(name);
  if (base.empty()) base = IsSafeCid(cid) ? SafeFileNamePart(cid) : std::string();
  if (base.empty() || folder.empty()) return {};
  const std::tm t = LocalTime(when);
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "_%.4d_%.2d_%.2d_%.2d_%.2d_%.2d.jpg", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  // folder.back() is safe here because an empty folder has already returned.
  return folder + (folder.back() == '/' ? "" : "/") + base + suffix;
}

BellCall::BellCall(std::function<void(const std::string&)> openDevice) : openDevice_(std::move(openDevice)) {
  downloadOptions_.maxRetries = kPictureAttempts - 1;
  downloadOptions_.retryDelay = std::chrono::milliseconds(500);
  downloadOptions_.connectTimeout = std::chrono::milliseconds(5000);
  downloadOptions_.readTimeout = std::chrono::milliseconds(5000);
}

// The cancel flag is set before the join so a running download can stop early; the last picture's
// file is then removed.
BellCall::~BellCall() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  std::error_code error;
  if (!picturePath_.empty()) std::filesystem::remove(picturePath_, error);
}

void BellCall::SetCallInfo(const std::string& cid, const std::string& name, int type, int time,
                           const std::string& url, const std::string& folder) {
  cid_ = cid;
  name_ = name;
  type_ = type;
  callTime_ = time;
  pictureUrl_ = url;
  pictureFolder_ = folder;
}

// For example, with a stored time of 1700000000, a time of 1700003600 has the same minute and
// second, so the countdown keeps running; a time of 1700000007 resets it to 30.
void BellCall::SetCallTime(int time) {
  const std::tm stored = LocalTime(callTime_);
  const std::tm next = LocalTime(time);
  if (stored.tm_min == next.tm_min && stored.tm_sec == next.tm_sec) return;
  countdown_ = kCountdownSeconds;
  callTime_ = time;
}

// The first RingStep shows a frame before the first 250 ms tick. answeredElsewhere_ is cleared
// last, so a flag set before the window opens is lost.
void BellCall::InitWindow() {
  if (auto* loading = FindControl("loading")) loading->SetVisible(false);
  if (auto* answer = FindControl("btnAnswer")) answer->SetText(ui::LoadString(kIdAccept));
  if (auto* cancel = FindControl("btnCancel")) cancel->SetText(ui::LoadString(kIdRefuse));
  // Shown as text: a cid that is not valid UTF-8 gets replacement characters.
  if (auto* caption = FindControl("captionLbl"))
    caption->SetText(QString::fromUtf8(cid_.data(), int(cid_.size())).toStdString());
  if (auto* left = FindControl("left")) left->SetVisible(true);
  if (auto* right = FindControl("right")) right->SetVisible(true);
  ringFrame_ = 0;
  RingStep();
  SetTimer(kRingTimerId, kRingFrameMs);
  StartDownload();
  SetTimer(kCountdownTimerId, 1000);
  answeredElsewhere_ = false;
}

// The two sides run in opposite order: at ringFrame_ 0, the left shows frame 1 and the right shows
// frame kRingFrames.
void BellCall::RingStep() {
  const int k = ringFrame_ % kRingFrames + 1;
  if (auto* left = FindControl("left")) left->SetBkImage(skin_images::RingFrameLeft(k));
  if (auto* right = FindControl("right"))
    right->SetBkImage(skin_images::RingFrameRight(kRingFrames + 1 - k));
  ++ringFrame_;
}

// The count drops before it is shown: the first tick shows "00:29", and the 30th reaches 0 and
// closes with 1.
void BellCall::Tick() {
  LogInfo("OnTimer is called!!" + std::to_string(countdown_));
  --countdown_;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", countdown_ / 60, countdown_ % 60);
  if (auto* label = FindControl("timeLbl")) label->SetText(text);
  if (countdown_ <= 0 || answeredElsewhere_) {
    KillTimer(kCountdownTimerId);
    Close(1);
  }
}

// The earlier worker is stopped and joined first, so at most one download runs. This join blocks
// the UI thread until that download notices the cancel flag.
void BellCall::StartDownload() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  cancel_ = false;
  const std::string path = BellPicturePath(pictureFolder_, name_, cid_, callTime_);
  if (path.empty() || pictureUrl_.empty()) {
    LogError("doorbell picture: no safe file name or no address");
    return;
  }
  // The worker reaches cancel_ through this pointer; the destructor joins the worker before the
  // member goes away.
  DownloadOptions options = downloadOptions_;
  options.cancel = &cancel_;
  const ui::WindowHandle window = GetHWND();
  // The lambda captures the window handle and copies of the address and path, not this, so it
  // touches the object only through the cancel flag.
  worker_ = std::thread([window, url = pictureUrl_, path, options] {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // A file of an earlier call with the same name is not this visitor.
    std::filesystem::remove(path, error);
    const int result = DownloadHttpFile(url, path, options);
    if (result != 0) LogError("doorbell picture: download failed: " + std::to_string(result));
    // A handle of a closed popup names no window: the post is dropped.
    ui::PostMessage(window, kPictureMessage, ui::WPARAM(new std::string(result == 0 ? path : std::string())), 0,
                    ui::DeleteWParam<std::string>);
  });
}

// An empty path means no picture, and the skin's cover stays. A different earlier file is removed.
// The cache entry is forgotten first, so a file reusing a name is decoded anew.
void BellCall::ShowPicture(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  if (!picturePath_.empty() && picturePath_ != path) std::filesystem::remove(picturePath_, error);
  auto& cache = ui::ImageCache::Instance();
  cache.ForgetFile(QString::fromStdString(path));
  cache.GetFile(QString::fromStdString(path));  // decoded now: the file goes in a second
  if (auto* picture = FindControl("picture")) picture->SetBkImageFile(path);
  picturePath_ = path;
  SetTimer(kDeleteTimerId, kDeleteAfterMs);
}

ui::LRESULT BellCall::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM, bool& handled) {
  if (msg == kPictureMessage) {
    // The unique_ptr frees the worker's string on every path, including an empty or null one.
    std::unique_ptr<std::string> path(reinterpret_cast<std::string*>(wParam));
    if (path) ShowPicture(*path);
    handled = true;
    return 0;
  }
  // Messages other than the picture and timers are left unhandled for the base window.
  if (msg != ui::WM_TIMER) return 0;
  handled = true;
  if (wParam == kCountdownTimerId) {
    Tick();
  } else if (wParam == kRingTimerId) {
    RingStep();
  } else if (wParam == kDeleteTimerId) {
    // Killed on its first tick, so the delete timer fires once per picture.
    KillTimer(kDeleteTimerId);
    std::error_code error;
    if (!picturePath_.empty()) std::filesystem::remove(picturePath_, error);
    picturePath_.clear();
  }
  return 0;
}

void BellCall::Notify(ui::Notification& msg) {
  // Accept passes the cid to openDevice_ when one is set, then closes with 1; other notifications
  // fall through to ui::Window.
  if (msg.type == "click" && msg.sender && msg.sender->GetName() == "btnAnswer") {
    const std::string cid = cid_;
    if (openDevice_) openDevice_(cid);
    Close(1);
    return;
  }
  if (msg.type == "click" && msg.sender && msg.sender->GetName() == "btnCancel") {
    Close(2);
    return;
  }
  ui::Window::Notify(msg);
}

// Only sets the cancel flag and does not join; a worker that finishes later posts to a handle that
// names no window.
void BellCall::OnClose(int, bool&) {
  cancel_ = true;
  KillTimer(kRingTimerId);
  KillTimer(kCountdownTimerId);
  for (const char* name : {"left", "right", "loading"})
    if (auto* control = FindControl(name)) control->SetVisible(false);
  // Restored here so the next call's popup starts again at 30.
  countdown_ = kCountdownSeconds;
  answeredElsewhere_ = false;
  // Decoded when shown; the file is only the transfer's.
  std::error_code error;
  if (!picturePath_.empty()) std::filesystem::remove(picturePath_, error);
  picturePath_.clear();
}

}  // namespace tavrin
