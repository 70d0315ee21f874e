// One log line and one box per failure to keep what the user has.
#include "client/common/failure_notices.h"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "client/common/client_log.h"
#include "ui/message_box.h"
#include "ui/message_dispatcher.h"
#include "ui/messages.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

constexpr int kNoticeCaptionId = 169;
constexpr int kIdSettingsNotSaved = 390;
constexpr int kIdStoreKeptAside = 391;
constexpr int kIdStoreNotOpened = 392;
constexpr int kIdDiskFullForMessages = 393;
constexpr int kIdStoreBusyForMessages = 394;
constexpr int kIdWorkingFolderUnusable = 395;
constexpr int kIdStoreUnwritableForMessages = 396;
constexpr int kIdSignInSettingsNotSaved = 397;
constexpr int kIdSignInNotErased = 398;

std::string NoticeText(int id, unsigned langId) { return langId ? ui::LoadString(id, langId) : ui::LoadString(id); }

void TellFailure(ui::WindowHandle owner, const std::string& log, int textId, const std::string& detail, unsigned langId) {
  ClientLog(ClientLogSeverity::kError, __FILE__, log);
  std::string text = NoticeText(textId, langId);
  if (!detail.empty()) text += "\n" + detail;
  ui::MessageBox(owner, text, NoticeText(kNoticeCaptionId, langId), ui::MB_OK, langId);
}

// Notices told after a step wait for the signed-in main window and are left
// up over it: shown before it, a box would hold the start (its loop runs
// inside the sign-in's) and every window under it, the doorbell's popup
// among them, for as long as nobody is at the screen. UI thread only.
struct HeldNotice {
  std::string text;
  unsigned langId;
};
struct NoticeOwner {
  ui::WindowHandle window = 0;
  int life = 0;  // counts main windows gone: a notice of an earlier one is dropped
  std::vector<HeldNotice> held;
};
NoticeOwner& Notices() {
  static NoticeOwner notices;
  return notices;
}

void LeaveUp(const HeldNotice& notice) {
  ui::ShowNotice(Notices().window, notice.text, NoticeText(kNoticeCaptionId, notice.langId), notice.langId);
}

// The box comes from the event loop once the caller's step is through, so a
// step that follows it (an automatic sign-in asking for its connection) goes
// on first.
void BoxAfterThisStep(int textId, const std::string& detail, unsigned langId) {
  HeldNotice notice{NoticeText(textId, langId) + (detail.empty() ? "" : "\n" + detail), langId};
  ui::MessageDispatcher::Instance()->RunLater([notice, life = Notices().life] {
    NoticeOwner& notices = Notices();
    if (life != notices.life) return;
    if (notices.window && ui::FindWindow(notices.window))
      LeaveUp(notice);
    else
      notices.held.push_back(notice);
  });
}

void TellFailureAfterThisStep(const std::string& log, int textId, const std::string& detail, unsigned langId) {
  ClientLog(ClientLogSeverity::kError, __FILE__, log);
  BoxAfterThisStep(textId, detail, langId);
}

}  // namespace

void HoldNotices() { Notices().window = 0; }

void SetNoticeOwner(ui::WindowHandle mainWindow) {
  NoticeOwner& notices = Notices();
  notices.window = mainWindow;
  if (!mainWindow) {
    ++notices.life;
    notices.held.clear();  // their log lines stay
    return;
  }
  // After this step too: the window is shown by then.
  ui::MessageDispatcher::Instance()->RunLater([life = notices.life] {
    NoticeOwner& now = Notices();
    if (life != now.life || !now.window) return;
    for (const HeldNotice& notice : std::exchange(now.held, {})) LeaveUp(notice);
  });
}

void ReportSettingsNotSaved(ui::WindowHandle owner, const std::string& file, const std::string& error,
                            unsigned langId) {
  TellFailure(owner, "settings not saved: " + file + ": " + error, kIdSettingsNotSaved, file + ": " + error, langId);
}

void ReportFolderNotStorable(ui::WindowHandle owner, const std::string& file, const std::string& folder,
                             unsigned langId) {
  TellFailure(owner, "settings not saved: " + file + " cannot hold the folder " + folder, kIdSettingsNotSaved, folder,
              langId);
}

void ReportSignInSettingsNotSaved(const std::string& file, const std::string& error, SignInSave what,
                                  unsigned langId) {
  const bool erasing = what == SignInSave::kAccountErasure;
  static std::mutex toldLock;  // guards told
  static std::set<std::string> told;
  const int textId = erasing ? kIdSignInNotErased : kIdSignInSettingsNotSaved;
  const std::string log = (erasing ? "saved account not erased: " : "sign-in settings not saved: ") + file + ": " + error;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(toldLock);
    first = told.insert(std::to_string(textId) + "\n" + file + "\n" + error).second;
  }
  ClientLog(ClientLogSeverity::kError, __FILE__, log);
  if (first) BoxAfterThisStep(textId, file + ": " + error, langId);
}

void ReportStoreKeptAside(const std::string& keptAs, const std::string& error, unsigned langId) {
  TellFailureAfterThisStep("message store unreadable (" + error + "), kept as " + keptAs + "; a new one is in use",
                           kIdStoreKeptAside, keptAs, langId);
}

void ReportStoreNotOpened(const std::string& file, const std::string& error, unsigned langId) {
  TellFailureAfterThisStep("message store not opened: " + file + ": " + error, kIdStoreNotOpened, file + ": " + error,
                           langId);
}

void ReportMessagesNotStored(StoreRefusal why, const std::string& reason, unsigned langId) {
  switch (why) {
    case StoreRefusal::kDiskFull:
      TellFailureAfterThisStep("messages not stored: the disk is full", kIdDiskFullForMessages, "", langId);
      break;
    case StoreRefusal::kBusy:
      TellFailureAfterThisStep("messages not stored: the store is held by another program", kIdStoreBusyForMessages,
                               "", langId);
      break;
    case StoreRefusal::kUnwritable:
      TellFailureAfterThisStep("messages not stored: the store cannot be written: " + reason,
                               kIdStoreUnwritableForMessages, reason, langId);
      break;
  }
}

void ReportWorkingFolderUnusable(const std::string& folder, const std::string& error, unsigned langId) {
  TellFailure(0, "working folder unusable: " + folder + ": " + error, kIdWorkingFolderUnusable, folder + "\n" + error,
       langId);
}

}  // namespace tavrin
