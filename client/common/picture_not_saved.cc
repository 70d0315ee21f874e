// A picture not saved: one log line and one box, the same for every window.
#include "client/common/picture_not_saved.h"

#include <cstring>

#include "base/disk_full.h"
#include "client/common/client_log.h"
#include "ui/message_box.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

constexpr int kIdPrompt = 169;
constexpr int kIdPictureNotSaved = 365;
constexpr int kIdPictureNotSavedDiskFull = 372;

}  // namespace

void ReportPictureNotSaved(ui::WindowHandle owner, const std::string& folder, unsigned langId, int error) {
  std::string line = "picture not saved: cannot write into " + folder;
  if (error != 0) line += std::string(": ") + std::strerror(error);
  ClientLog(ClientLogSeverity::kError, __FILE__, line);
  const int textId = IsDiskFullError(error) ? kIdPictureNotSavedDiskFull : kIdPictureNotSaved;
  ui::MessageBox(owner, ui::LoadString(textId, langId) + "\n" + folder,
                 ui::LoadString(kIdPrompt, langId), ui::MB_OK, langId);
}

}  // namespace tavrin
