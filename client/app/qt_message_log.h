// Qt's own messages (the platform plug-in, styles, the UI file loader) go to
// the program's one log through ClientLog, like the program's own lines.
#pragma once

#include <QtGlobal>

namespace tavrin {

// Installs the handler; returns the one it replaces. A fatal message is
// logged, then Qt ends the process as it always does.
QtMessageHandler InstallQtMessageLog();

}  // namespace tavrin
