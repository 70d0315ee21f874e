// MsgTypeToText: the text shown for a device message's type.
#pragma once

#include <string>

namespace tavrin {

// The string-table id for a message type (323, "Unknown message.", for any
// type without a text of its own, 13 and 14 included).
int MsgTypeStringId(int type);

// Looks a string-table id up in the user-interface language.
using StringLookup = std::string (*)(int id);
// Installs the string table's lookup (nullptr: the built-in English texts);
// returns the previous one.
StringLookup SetMsgTypeStringLookup(StringLookup lookup);

// Fills text for the type; never fails.
void MsgTypeToText(int type, std::string& text);

}  // namespace tavrin
