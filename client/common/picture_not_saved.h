// What the user and the log are told when a picture they asked for (a
// snapshot, a message picture saved from the viewer) could not be written
// into its folder, or the picture to be copied could not be read.
#pragma once

#include <string>

#include "ui/window_message.h"

namespace tavrin {

// Logs the folder (and the errno, when known) as an error and shows the box
// naming it over `owner`; a full disk is told as such.
void ReportPictureNotSaved(ui::WindowHandle owner, const std::string& folder, unsigned langId, int error = 0);

// The picture to be copied (`file`) could not be read (`error`): logged, and
// the box names the file.
void ReportPictureNotRead(ui::WindowHandle owner, const std::string& file, unsigned langId, int error);

}  // namespace tavrin
