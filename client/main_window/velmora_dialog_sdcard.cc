// The main window's SD-card export window (WM_SHOW_OUTPUT), posted by the
// main menu's "menu_h" and by the history window.
#include "client/sdcard/output_dialog.h"
#include "client/main_window/velmora_dialog.h"
#include "ui/string_table.h"

namespace tavrin {

void VelmoraDialog::ShowOutputWindow() {
  OutputDialog output({SettingsPath(), options_.workingDirectory, langId_});
  if (output.Create(this, ui::LoadString(210)) == 0) return;
  output.CenterWindow();
  output.ShowModal();
}

}  // namespace tavrin
