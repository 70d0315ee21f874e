// The string table: user-interface texts by id (101 to 366) in English,
// Simplified Chinese and Spanish, answered in the process's current
// user-interface language. An id without a text gives an empty string.
#pragma once

#include <string>

namespace tavrin::ui {

// Sets the process's user-interface language: 1033 English, 2052 Chinese,
// 10 Spanish; any other id reads English. On the application's thread Qt's
// own texts follow (see qt_translation.h).
void SetUILanguage(unsigned langId);
unsigned GetUILanguage();

// The text for an id (UTF-8) in the current or the given language.
std::string LoadString(int id);
std::string LoadString(int id, unsigned langId);

}  // namespace tavrin::ui
