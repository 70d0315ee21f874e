// The user-interface language from the settings.
#include "client/settings/ui_language.h"

#include "client/settings/client_settings.h"
#include "client/settings/config_file.h"
#include "ui/string_table.h"
#include "ui/window_message.h"

namespace tavrin {

// Matching is exact and case-sensitive: "EN" and "es", like "cn" or any unknown value, give
// Chinese.
unsigned LanguageIdFor(const std::string& language) {
  if (language == "en") return ui::kLangEnglish;
  if (language == "sp") return ui::kLangSpanish;
  return ui::kLangChinese;
}

// A missing file only makes GetString fail, so the locale default applies. The config is never
// saved, so the file is left as it was.
unsigned ApplyLanguageSetting(const std::string& iniPath) {
  ConfigFile config(iniPath);
  config.Load();
  std::string language;
  if (!config.GetString("language", &language) || language.empty()) language = DefaultLanguage();
  const unsigned langId = LanguageIdFor(language);
  ui::SetUILanguage(langId);
  return langId;
}

}  // namespace tavrin
