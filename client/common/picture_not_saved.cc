// A picture not saved: one log line and one box, the same for every window.
#include "client/common/picture_not_saved.h"

#include <cstring>

#include "base/disk_full.h"
#include "client/common/client_log.h"
#include "ui/message_box.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

// String-table ids; each is read by ui::LoadString in the caller's langId, and kIdPrompt's text
// goes with every box Tell shows.
constexpr int kIdPrompt = 169;
constexpr int kIdPictureNotSaved = 365;
constexpr int kIdPictureNotSavedDiskFull = 372;
constexpr int kIdPictureNotRead = 399;

// Logs first, then shows the box. The log line gains strerror(error) only when error is non-zero,
// and the box shows the looked-up text with `detail` on the next line.
void Tell(ui::WindowHandle owner, const std::string& log, int error, int textId, const std::string& detail,
          unsigned langId) {
  std::string line = log;
  if (error != 0) line += std::string(": ") + std::strerror(error);
  ClientLog(ClientLogSeverity::kError, __FILE__, line);
  ui::MessageBox(owner, ui::LoadString(textId, langId) + "\n" + detail, ui::LoadString(kIdPrompt, langId), ui::MB_OK,
                 langId);
}

}  // namespace

void ReportPictureNotSaved(ui::WindowHandle owner, const std::string& folder, unsigned langId, int error) {
  // The disk-full text is chosen only when IsDiskFullError accepts the errno; 0, meaning not
  // known, takes the general text.
  const int textId = IsDiskFullError(error) ? kIdPictureNotSavedDiskFull : kIdPictureNotSaved;
  Tell(owner, "picture not saved: cannot write into " + folder, error, textId, folder, langId);
}

// The log keeps the "picture not saved" wording, since a copy failed, and the unread file is the
// box's detail.
void ReportPictureNotRead(ui::WindowHandle owner, const std::string& file, unsigned langId, int error) {
  Tell(owner, "picture not saved: cannot read " + file, error, kIdPictureNotRead, file, langId);
}

}  // namespace tavrin
