// A picture not saved: one log line and one box, the same for every window.
#include "client/common/picture_not_saved.h"

#include "client/common/client_log.h"
#include "ui/message_box.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {

constexpr int kIdPrompt = 169;
constexpr int kIdPictureNotSaved = 365;

}  // namespace

void ReportPictureNotSaved(ui::WindowHandle owner, const std::string& folder, unsigned langId) {
  ClientLog(ClientLogSeverity::kError, __FILE__, "picture not saved: cannot write into " + folder);
  ui::MessageBox(owner, ui::LoadString(kIdPictureNotSaved, langId) + "\n" + folder,
                 ui::LoadString(kIdPrompt, langId), ui::MB_OK, langId);
}

}  // namespace tavrin
