// FileListItem: one row of the export list. The list is a model/view list:
// a row is a record the model reads its texts from, not a widget, so a card
// with thousands of recordings costs no widgets.
#pragma once

#include <string>

namespace tavrin {

struct FileListItem {
  static constexpr int kHeight = 24;  // fixed row height
  static constexpr int kColumns = 4;  // serial, begin, end, size
};

}  // namespace tavrin
