// The message box service over QMessageBox; button texts come from the
// string table in the box's language.
#pragma once

#include "ui/message_box.h"

namespace tavrin::ui {

class QtMessageBoxService : public MessageBoxService {
 public:
  int Show(const MessageBoxRequest& request) override;
};

}  // namespace tavrin::ui
