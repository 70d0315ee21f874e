// The message box service over QMessageBox; button texts come from the
// string table in the box's language.
#pragma once

#include "ui/message_box.h"

#include <QPointer>

#include <vector>

class QMessageBox;

namespace tavrin::ui {

class QtMessageBoxService : public MessageBoxService {
 public:
  int Show(const MessageBoxRequest& request) override;
  void Withdraw(const void* topic) override;

 private:
  // The boxes up with a topic (UI thread only), each with its caller's flag.
  struct Asked {
    const void* topic;
    QPointer<QMessageBox> box;
    bool* withdrawn;
  };
  std::vector<Asked> asked_;
};

}  // namespace tavrin::ui
