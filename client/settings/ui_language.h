// The user-interface language: the `language` setting ("en", "sp", "cn") as
// the string table's language id, applied to the process.
#pragma once

#include <string>

namespace tavrin {

// "en" 1033, "sp" 10, any other value 2052.
unsigned LanguageIdFor(const std::string& language);

// Reads `language` from the settings file without writing it (an absent or
// empty key takes the user's locale default), makes it the UI language and
// returns its id. Start-up needs it before the single-instance check, whose
// refusal box speaks the user's language.
unsigned ApplyLanguageSetting(const std::string& iniPath);

}  // namespace tavrin
