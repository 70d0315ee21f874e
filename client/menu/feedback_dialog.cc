/*
 * Runs the feedback window: it keeps a character counter and the Submit button in step with the
 * typed text, refuses text outside the length limits, and hands the packed logs and the request
 * path to the uploader, remembering each request id it gets back. Upload results may arrive on any
 * thread; DeliverHttpResult posts them by window handle, and HandleCustomMessage turns them back
 * into OnHttpResult calls on the user-interface thread. Only ids held in requests_ are acted on.
 * Run publishes the window handle in *current for the length of the modal loop, so results can
 * only be routed to this window while it is shown.
 */
#include "client/menu/feedback_dialog.h"

#include <QPlainTextEdit>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "client/common/client_log.h"
#include "client/settings/client_settings.h"
#include "client/settings/config_file.h"
#include "client/menu/feedback_request.h"
#include "client/menu/log_archive.h"
#include "client/settings/ui_language.h"
#include "ui/control.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

// Heap payload carried in the message's WPARAM. DeliverHttpResult allocates it and passes
// ui::DeleteWParam<HttpResult> to PostMessage with it. HandleCustomMessage takes ownership of it
// when the message arrives.
struct HttpResult {
  int ret;
  int requestId;
  std::string reply;
};

// Formats the counter as "count/max", for example 4 becomes "4/200".
std::string LengthText(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zu/%zu", n, kFeedbackMaxChars);
  return text;
}

}  // namespace

FeedbackDialog::FeedbackDialog(MainWindowPort* main, FeedbackUploader* uploader, Files files)
    : main_(main), uploader_(uploader), files_(std::move(files)) {
  std::error_code ec;
  // With the error_code overload, a failure yields an empty path, so the directory is left empty
  // rather than throwing.
  if (files_.workingDirectory.empty()) files_.workingDirectory = std::filesystem::current_path(ec).string();
  if (files_.iniPath.empty()) files_.iniPath = kSettingsFileName;
}

int FeedbackDialog::Run(ui::Window* owner, MainWindowPort* main, FeedbackUploader* uploader, Files files,
                        std::atomic<ui::WindowHandle>* current) {
  FeedbackDialog dialog(main, uploader, std::move(files));
  const ui::WindowHandle handle = dialog.Create(owner, ui::LoadString(256));
  // No window was created, so -1 is returned and *current is never touched.
  if (handle == 0) return -1;
  if (current) current->store(handle);
  dialog.CenterWindow();
  const int result = dialog.ShowModal();
  // Resetting to 0 makes later deliveries hit DeliverHttpResult's zero-target check and be
  // dropped.
  if (current) current->store(0);
  return result;
}

void FeedbackDialog::DeliverHttpResult(ui::WindowHandle target, int ret, int requestId, const std::string& reply) {
  // A zero target means no feedback window is open, so nothing is allocated.
  if (target == 0) return;
  auto* result = new HttpResult{ret, requestId, reply};
  ui::PostMessage(target, WM_FEEDBACK_HTTP_RESULT, reinterpret_cast<ui::WPARAM>(result), 0,
                  ui::DeleteWParam<HttpResult>);
}

void FeedbackDialog::InitWindow() {
  shadow_.Create(this);
  shadow_.SetSize(4);
  shadow_.SetDarkness(60);
  shadow_.SetPosition(0, 0);
  edit_ = FindControl("inputedit");
  submit_ = FindControl("btsubmit");
  if (ui::Control* c = FindControl("toptittle")) c->SetAttribute("text", ui::LoadString(256));
  if (ui::Control* c = FindControl("tittle")) c->SetAttribute("text", ui::LoadString(257));
  // The prompt is the edit's hint, so the text starts empty and the count at 0.
  if (edit_) edit_->SetAttribute("tipvalue", ui::LoadString(258));
  if (submit_) submit_->SetAttribute("text", ui::LoadString(259));
  if (ui::Control* length = FindControl("length"))
    length->SetText(LengthText(edit_ ? CountChars(edit_->GetText()) : 0));
  // The host is read once, when the window opens. The port comes from FeedbackPort, so
  // TAVRIN_FEEDBACK_PORT can redirect it.
  if (main_) host_ = main_->GetServerAddr();
  port_ = FeedbackPort();
}

// Runs before the character reaches the edit, so the count lags one key.
void FeedbackDialog::OnChar() {
  if (!edit_) return;
  const std::string text = edit_->GetText();
  const size_t n = CountChars(text);
  if (submit_) submit_->SetEnabled(n >= kFeedbackMinChars);
  // The display is clamped. For example, 250 characters show as "200/200" before the text is cut
  // below.
  if (ui::Control* length = FindControl("length")) length->SetText(LengthText(std::min(n, kFeedbackMaxChars)));
  if (n > kFeedbackMaxChars) {
    // Keeps the first 200 code points, so a multi-byte character is never split. The cursor is
    // then put at the end so typing continues after the kept text.
    edit_->SetText(FirstChars(text, kFeedbackMaxChars));
    if (auto* box = qobject_cast<QPlainTextEdit*>(edit_->GetWidget())) box->moveCursor(QTextCursor::End);
  }
}

ui::LRESULT FeedbackDialog::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM, bool&) {
  if (msg == ui::WM_CHAR) {
    OnChar();
  } else if (msg == WM_FEEDBACK_HTTP_RESULT) {
    // Owning the payload here frees it even when the id belongs to another request.
    std::unique_ptr<HttpResult> result(reinterpret_cast<HttpResult*>(wParam));
    if (result) OnHttpResult(result->ret, result->requestId, result->reply);
  }
  // Every message returns 0, and the handled flag is left as the caller set it.
  return 0;
}

void FeedbackDialog::Notify(ui::Notification& msg) {
  // Only clicks from the submit button trigger an upload. The base Notify still sees every
  // notification.
  if (msg.type == "click" && msg.sender && msg.sender == submit_) Submit();
  ui::Window::Notify(msg);
}

void FeedbackDialog::ShowBox(int textId, unsigned langId) {
  // The text and the caption (string 169) are read in langId. The box's own language comes from
  // the main window when there is one.
  ui::MessageBox(GetHWND(), ui::LoadString(textId, langId), ui::LoadString(169, langId), ui::MB_OK,
                 main_ ? main_->GetLanguageId() : langId);
}

std::string FeedbackDialog::SettingsLanguage() const {
  // The settings file is loaded again on each call, so a language change written since the window
  // opened is seen. If the key is absent, language stays empty.
  ConfigFile config(files_.iniPath);
  config.Load();
  std::string language;
  config.GetString("language", &language);
  return language;
}

void FeedbackDialog::Submit() {
  const std::string text = edit_ ? edit_->GetText() : std::string();
  const unsigned langId = main_ ? main_->GetLanguageId() : ui::GetUILanguage();
  const size_t n = CountChars(text);
  // Refusals show a box and return before any archive is built or upload starts. Submit works from
  // the edit's text, so it is checked here even though OnChar also cuts it.
  if (n < kFeedbackMinChars) return ShowBox(262, langId);
  if (n > kFeedbackMaxChars) return ShowBox(263, langId);
  const std::string content = FeedbackContent(text);
  // The archive path is empty when there is no SDK log. The uploader then gets an empty file path
  // and sends only the request path.
  const std::string archive = CollectFeedbackArchive(files_.workingDirectory, files_.crashReportName);
  const std::string path = FeedbackRequestPath(main_ ? main_->GetSessionId() : std::string(), content);
  // The id is recorded so OnHttpResult accepts its result. Without an uploader nothing is sent or
  // recorded.
  if (uploader_) requests_.insert(uploader_->HttpPostFile(host_, port_, path, archive));
}

void FeedbackDialog::OnHttpResult(int ret, int requestId, const std::string& reply) {
  // Erasing the id also means a second delivery with the same id is ignored.
  if (requests_.erase(requestId) == 0) return;  // another request's result
  // The box language follows the settings file, not the main window.
  const unsigned langId = LanguageIdFor(SettingsLanguage());
  // The log line holds only the id, the return code and the reply length, never the path with the
  // session id.
  ClientLog(ClientLogSeverity::kInfo, __FILE__,
            "request id:" + std::to_string(requestId) + ", ret:" + std::to_string(ret) +
                ",result len:" + std::to_string(reply.size()));
  // Success is any non-empty reply that contains the text "ret":0, for example
  // {"msg":"ok","ret":0,"id":7}.
  if (!reply.empty() && reply.find("\"ret\":0") != std::string::npos) {
    ShowBox(260, langId);
    Close(1);
  } else {
    // On failure the window stays open, so the user can submit again.
    ShowBox(261, langId);
  }
}

}  // namespace tavrin
