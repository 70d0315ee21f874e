/*
 * Runs the SD-card export window. At InitWindow a list thread resolves the export folder, reads
 * the card's records into records_ and posts WM_SD_LIST_READY; the UI thread then sizes the list,
 * which pulls each cell through CellText. A WM_START_EXPORT from the row menu starts a conversion
 * thread over the selected rows and opens a fresh modal ProgressDialog, fed by the reader's
 * percentages relayed as WM_TRANSFER_PROGRESS. Workers only post messages: the UI thread shows
 * every box and joins the conversion thread on kWmExportDone. abort_ stops the reader and the
 * loop, cancel_ marks a user cancel that gets no box, and closing_ keeps workers from posting to a
 * window being torn down.
 */
#include "client/sdcard/output_dialog.h"

#include <filesystem>

#include "base/disk_full.h"
#include "base/qzt_log.h"
#include "base/time_format.h"
#include "client/settings/config_file.h"
#include "client/sdcard/file_list.h"
#include "client/sdcard/output_menu.h"
#include "client/sdcard/progress_dialog.h"
#include "client/sdcard/sd_record_list.h"
#include "client/settings/ui_language.h"
#include "client/common/window_messages.h"
#include "ui/control.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

// String-table ids passed to ui::LoadString for the boxes and texts this window shows.
constexpr int kTextPrompt = 169;
constexpr int kTextExport = 210;
constexpr int kTextNoCard = 213;
constexpr int kTextFailed = 221;
constexpr int kTextDiskFull = 370;
constexpr int kTextVideoNotWritten = 371;
constexpr int kTextProgress = 222;
constexpr int kTextFinished = 271;
constexpr int kTextCardAccess = 358;

// The export folder from opt.ini's "videopath"; an empty or missing one
// becomes <working directory>/video/, created and stored back.
std::string ExportDirectory(const std::string& iniPath, const std::string& workingDirectory) {
  ConfigFile config(iniPath);
  config.Load();
  std::string dir;
  config.GetString("videopath", &dir);
  std::error_code ec;
  // The error_code overloads keep a missing or uncreatable folder from throwing. A configured path
  // that exists but is not a directory is replaced too; with a working directory of /w the folder
  // becomes /w/video/.
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
    dir = workingDirectory + "/video/";
    std::filesystem::create_directories(dir, ec);
    config.SetString("videopath", dir);
    config.Save();
  }
  return dir;
}

}  // namespace

OutputDialog::OutputDialog(Options options) : options_(std::move(options)) {}

// Both flags are set before joining, so a running reader stops and neither worker posts to this
// window; no thread outlives the object.
OutputDialog::~OutputDialog() {
  closing_ = true;
  abort_ = true;
  JoinWorkers();
}

// joinable() skips a thread that never started or was already joined, so the destructor can call
// this again after OnClose.
void OutputDialog::JoinWorkers() {
  if (listThread_.joinable()) listThread_.join();
  if (convertThread_.joinable()) convertThread_.join();
}

// Lets the skin build its "FileList" element as a CFileList; returning nullptr leaves every other
// class name to the window framework.
ui::Control* OutputDialog::CreateControl(const std::string& className) {
  if (className == "FileList") return new CFileList;
  return nullptr;
}

void OutputDialog::InitWindow() {
  // Cleared for each new window, since OnClose and the destructor set it.
  closing_ = false;
  list_ = FindControl<CFileList>("sdcardList");
  if (ui::Control* c = FindControl("labelUserID")) c->SetText(ui::LoadString(246));
  if (ui::Control* c = FindControl("closebtn")) c->SetToolTip(ui::LoadString(226));
  const struct {
    const char* name;
    int text;
  } headers[] = {{"Serial", 247}, {"BeginTime", 248}, {"EndTime", 249}, {"OriginalSize", 250}};
  for (const auto& h : headers)
    if (ui::Control* c = FindControl(h.name)) c->SetText(ui::LoadString(h.text));
  // The list asks for each cell's text through CellText instead of holding copies, so rows show
  // records_ as it stands.
  if (list_) list_->SetTextCallback([this](int row, int column) { return CellText(row, column); });
  // Created here so progress() is non-null before the first export; StartExport replaces it for
  // each run.
  progress_ = std::make_unique<ProgressDialog>(this);
  // The reader is given abort_, which Cancel, OnClose and the destructor set.
  reader_.SetAbortFlag(&abort_);
  // The handle is captured so that a percentage reported after the window is gone is dropped
  // instead of posted.
  const ui::WindowHandle self = GetHWND();
  reader_.SetProgressSink([this, self](int percent) {
    if (ui::IsWindow(self)) PostMessage(WM_TRANSFER_PROGRESS, 0, percent);
  });
  // Started only after the reader's flag and sink are set, since this thread already uses the
  // reader.
  listThread_ = std::thread([this] { ListWorker(); });
}

// Also read on the conversion thread, so exportDir_ is copied under the lock.
std::string OutputDialog::exportDirectory() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return exportDir_;
}

// Always starts with the generic failure line; a nonzero errno adds the disk-full line or, for any
// other error, the video-not-written line.
std::string OutputDialog::FailureText(int writeError) const {
  std::string text = ui::LoadString(kTextFailed, options_.langId);
  if (writeError != 0)
    text += "\n" + ui::LoadString(IsDiskFullError(writeError) ? kTextDiskFull : kTextVideoNotWritten, options_.langId);
  return text;
}

void OutputDialog::ListWorker() {
  // Resolved on this thread, so the opt.ini reads and writes and the folder creation stay off the
  // UI thread.
  const std::string dir = ExportDirectory(options_.iniPath, options_.workingDirectory);
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    exportDir_ = dir;
  }
  std::vector<SdRecordItem> records;
  const SdListResult result = ListSdRecords(reader_, closing_, &records);
  // No card gets a box from the UI thread; any other result that is not kListed ends quietly and
  // leaves the list empty.
  if (result == SdListResult::kNoCard) {
    QZT_LOG(0) << "SD card busy or can't find";
    if (!closing_) PostMessage(kWmNoCard, 0, 0);
    return;
  }
  if (result != SdListResult::kListed) return;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    records_ = std::move(records);
  }
  if (!closing_) PostMessage(WM_SD_LIST_READY, 0, 0);
}

// row is 0-based and column 0 shows it 1-based, so row 0 reads "1". A row outside records_ or an
// unknown column gives an empty text.
std::string OutputDialog::CellText(int row, int column) const {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (row < 0 || row >= static_cast<int>(records_.size())) return "";
  const SdRecordItem& r = records_[static_cast<size_t>(row)];
  switch (column) {
    case 0:
      return std::to_string(row + 1);
    case 1:
      return FormatTime(r.start, true);
    case 2:
      return FormatTime(r.end, true);
    case 3:
      return SdSizeText(r.size);
    default:
      return "";
  }
}

void OutputDialog::ShowRows() {
  if (!list_) return;
  int rows;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    rows = static_cast<int>(records_.size());
  }
  list_->SetRowCount(rows);
  list_->setFocus();
}

void OutputDialog::Notify(ui::Notification& msg) {
  // The menu opens only when the current row is also selected. OutputMenu manages its own
  // lifetime, so the pointer is not kept.
  if (msg.type == "menu" && list_ && msg.sender == list_ && list_->GetCurSel() >= 0 &&
      list_->selection().IsSelected(list_->GetCurSel())) {
    const QPoint at = list_->lastMenuPoint();
    if (OutputMenu* menu = OutputMenu::Init(this, at.x(), at.y())) (void)menu;
  }
  ui::Window::Notify(msg);
}

ui::LRESULT OutputDialog::MessageHandler(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM, bool& handled) {
  // Every key but Escape and Ctrl+A (which the list takes) is consumed.
  if (msg == ui::WM_KEYDOWN && wParam != ui::VK_ESCAPE && wParam != 'A') handled = true;
  return 0;
}

ui::LRESULT OutputDialog::HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) {
  switch (msg) {
    case WM_SD_LIST_READY:
      ShowRows();
      break;
    case WM_START_EXPORT:
      StartExport();
      break;
    case WM_TRANSFER_PROGRESS:
      // Percentages go to the progress window only while it exists; any that arrive after it
      // closed are dropped.
      if (progress_ && progress_->IsWindowAlive()) progress_->OnProgress(static_cast<int>(lParam));
      break;
    case kWmNoCard:
      // The library reports a missing and an unreadable device alike.
      ui::MessageBox(GetHWND(), ui::LoadString(kTextNoCard, options_.langId) + "\n" +
                                    ui::LoadString(kTextCardAccess, options_.langId),
                     ui::LoadString(kTextPrompt, options_.langId), ui::MB_OK, options_.langId);
      break;
    case kWmExportDone: {
      // The worker posts this as its last act, so the join returns at once. It clears
      // convertThread_, so exporting() reports false and a new export can start.
      if (convertThread_.joinable()) convertThread_.join();
      const auto outcome = static_cast<Outcome>(wParam);
      // kCancelled shows no box, but the progress window is still closed below.
      if (outcome == kFinished)
        ui::MessageBox(GetHWND(), ui::LoadString(kTextFinished, options_.langId),
                       ui::LoadString(kTextExport, options_.langId), ui::MB_OK, options_.langId);
      else if (outcome == kFailed)
        ui::MessageBox(GetHWND(), FailureText(static_cast<int>(lParam)), ui::LoadString(kTextExport, options_.langId),
                       ui::MB_OK, options_.langId);
      // Closed after the box, so the finished state stays visible while the box is up. Closing it
      // runs Cancel, which StartExport undoes for the next run.
      if (progress_ && progress_->IsWindowAlive()) progress_->Close(1);
      break;
    }
    default:
      return ui::Window::HandleCustomMessage(msg, wParam, lParam, handled);
  }
  handled = true;
  return 0;
}

void OutputDialog::StartExport() {
  // A joinable thread means a run is going or its done message is not yet handled, so a second
  // request is ignored; an empty selection starts nothing.
  if (!list_ || convertThread_.joinable()) return;
  // Rows come in selection order, not list order: selecting 2, then 0, then 1 exports rows 2, 0,
  // 1.
  std::vector<int> rows = list_->selection().rows();
  if (rows.empty()) return;
  // Both flags are cleared because closing the previous progress window set them through Cancel.
  cancel_ = false;
  abort_ = false;
  const int total = static_cast<int>(rows.size());
  // The hook is copied when the thread starts, so replacing it later only affects the next run.
  convertThread_ = std::thread([this, rows = std::move(rows), atStart = exportThreadStart_] {
    if (atStart) atStart();
    ConvertWorker(rows);
  });
  // Each run gets a new window, so InitWindow starts its counter at 1 against this run's total.
  // The thread is already running, and its percentages reach the window only once it exists.
  progress_ = std::make_unique<ProgressDialog>(this);
  progress_->SetTotal(total);
  // If the window cannot be created, the conversion still runs and its done message still arrives,
  // only without progress shown.
  if (progress_->Create(this, ui::LoadString(kTextProgress)) == 0) return;
  progress_->CenterWindow();
  if (progressShown_) progressShown_(progress_.get());
  if (progress_->IsWindowAlive()) progress_->ShowModal();
}

void OutputDialog::ConvertWorker(std::vector<int> rows) {
  const std::string dir = exportDirectory();
  Outcome outcome = kFinished;
  int writeError = 0;
  for (int row : rows) {
    // Checked between records; a stop during a record reaches the reader through the same flag.
    if (abort_) {
      outcome = kCancelled;
      break;
    }
    // The record is copied out under the lock, so the long conversion runs without holding
    // stateLock_ and CellText stays free on the UI thread.
    SdRecordItem record;
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      // A row outside records_ is skipped without failing the run.
      if (row < 0 || row >= static_cast<int>(records_.size())) continue;
      record = records_[static_cast<size_t>(row)];
    }
    convertingIndex_ = row;
    const bool ok = reader_.Covert2AVI(dir, &record);
    convertingIndex_ = -1;
    if (!ok) {
      // A failed record ends the run. cancel_ tells a user cancel, which gets no box, from a real
      // failure, whose write errno goes to FailureText.
      outcome = cancel_ ? kCancelled : kFailed;
      writeError = reader_.lastWriteError();
      break;
    }
  }
  // After OnClose or the destructor nothing is posted; those callers join this thread themselves.
  if (closing_) return;
  PostMessage(kWmExportDone, static_cast<ui::WPARAM>(outcome), static_cast<ui::LPARAM>(writeError));
}

void OutputDialog::Cancel() {
  cancel_ = true;
  abort_ = true;
}

// The flags are set and the progress window closed before joining, so the reader stops and both
// workers end rather than block the join. Closing the progress window also runs Cancel.
void OutputDialog::OnClose(int result, bool& handled) {
  closing_ = true;
  abort_ = true;
  if (progress_ && progress_->IsWindowAlive()) progress_->Close(2);
  JoinWorkers();
  ui::Window::OnClose(result, handled);
}

}  // namespace tavrin
