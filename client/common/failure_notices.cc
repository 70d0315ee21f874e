// One log line and one box per failure to keep what the user has.
#include "client/common/failure_notices.h"

#include <mutex>
#include <set>

#include "client/common/client_log.h"
#include "ui/message_box.h"
#include "ui/message_dispatcher.h"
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

// The box, owned by no window, comes from the event loop once the caller's
// step is through, so a step that follows it (an automatic sign-in asking
// for its connection) does not wait for someone to answer.
void BoxAfterThisStep(int textId, const std::string& detail, unsigned langId) {
  const std::string text = NoticeText(textId, langId) + "\n" + detail;
  ui::MessageDispatcher::Instance()->RunLater([text, langId] {
    ui::MessageBox(0, text, NoticeText(kNoticeCaptionId, langId), ui::MB_OK, langId);
  });
}

void TellFailureAfterThisStep(const std::string& log, int textId, const std::string& detail, unsigned langId) {
  ClientLog(ClientLogSeverity::kError, __FILE__, log);
  BoxAfterThisStep(textId, detail, langId);
}

}  // namespace

void ReportSettingsNotSaved(ui::WindowHandle owner, const std::string& file, const std::string& error,
                            unsigned langId) {
  TellFailure(owner, "settings not saved: " + file + ": " + error, kIdSettingsNotSaved, file + ": " + error, langId);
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

void ReportMessagesNotStored(ui::WindowHandle owner, StoreRefusal why, const std::string& reason, unsigned langId) {
  switch (why) {
    case StoreRefusal::kDiskFull:
      TellFailure(owner, "messages not stored: the disk is full", kIdDiskFullForMessages, "", langId);
      break;
    case StoreRefusal::kBusy:
      TellFailure(owner, "messages not stored: the store is held by another program", kIdStoreBusyForMessages, "",
                  langId);
      break;
    case StoreRefusal::kUnwritable:
      TellFailure(owner, "messages not stored: the store cannot be written: " + reason, kIdStoreUnwritableForMessages,
                  reason, langId);
      break;
  }
}

void ReportWorkingFolderUnusable(const std::string& folder, const std::string& error, unsigned langId) {
  TellFailure(0, "working folder unusable: " + folder + ": " + error, kIdWorkingFolderUnusable, folder + "\n" + error,
       langId);
}

}  // namespace tavrin
