// MsgTypeToText: the text shown for a device message's type.
#pragma once

#include <string>

namespace tavrin {

// The string-table id for a message type (323, "Unknown message.", for any
// type without a text of its own, 13 and 14 included).
int MsgTypeStringId(int type);

// Fills text with the type's string-table text in the current UI language;
// never fails. Any thread.
void MsgTypeToText(int type, std::string& text);

}  // namespace tavrin
