// Tests of the UI language: the setting's value as a language id, and the
// start-up read of opt.ini, which never writes the file.
#include "client/settings/ui_language.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/testing/test_temp_dir.h"
#include "ui/string_table.h"
#include "ui/window_message.h"

namespace tavrin {
namespace {

TEST(UiLanguageTest, SettingValueToLanguageId) {
  const struct {
    const char* language;
    unsigned id;
  } cases[] = {
      {"en", ui::kLangEnglish}, {"sp", ui::kLangSpanish}, {"cn", ui::kLangChinese},
      {"", ui::kLangChinese},   {"EN", ui::kLangChinese}, {"es", ui::kLangChinese},
  };
  // Empty, upper-case and unknown values all fall to the last branch.
  for (const auto& c : cases) EXPECT_EQ(LanguageIdFor(c.language), c.id) << c.language;
}

class ApplyLanguageSettingTest : public ::testing::Test {
 protected:
  // The UI language and LC_ALL are process-wide, so both are saved here and restored in TearDown
  // for later tests.
  void SetUp() override {
    savedLang_ = ui::GetUILanguage();
    // hadLcAll_ tells an unset LC_ALL from an empty one, so TearDown can unset it again.
    if (const char* lcAll = std::getenv("LC_ALL")) savedLcAll_ = lcAll, hadLcAll_ = true;
  }
  void TearDown() override {
    ui::SetUILanguage(savedLang_);
    if (hadLcAll_)
      ::setenv("LC_ALL", savedLcAll_.c_str(), 1);
    else
      ::unsetenv("LC_ALL");
  }
  TestTempDir dir_;
  unsigned savedLang_ = 0;
  std::string savedLcAll_;
  bool hadLcAll_ = false;
};

TEST_F(ApplyLanguageSettingTest, SettingBecomesTheUiLanguageAndTheFileStaysAsItWas) {
  // Covers CRLF and LF line ends and a key after another; "fr" is unknown and maps to Chinese.
  const struct {
    const char* file;
    unsigned id;
  } cases[] = {
      {"language=sp\r\nuser=a\r\n", ui::kLangSpanish},
      {"user=a\nlanguage=en", ui::kLangEnglish},
      {"language=cn\r\n", ui::kLangChinese},
      {"language=fr\r\n", ui::kLangChinese},
  };
  const std::string ini = dir_.File("opt.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFileBytes(ini, c.file);
    // Resetting to 0 shows that the id checked next was set by this call, not left over from the
    // previous case.
    ui::SetUILanguage(0);
    EXPECT_EQ(ApplyLanguageSetting(ini), c.id);
    EXPECT_EQ(ui::GetUILanguage(), c.id);
    // The bytes are compared exactly, which shows the read wrote nothing back.
    EXPECT_EQ(ReadFileBytes(ini), c.file);
  }
}

TEST_F(ApplyLanguageSettingTest, AbsentOrEmptySettingTakesTheLocaleAndNoFileIsMade) {
  const std::string ini = dir_.File("opt.ini");
  ::setenv("LC_ALL", "es_ES.UTF-8", 1);
  EXPECT_EQ(ApplyLanguageSetting(ini), ui::kLangSpanish);
  EXPECT_FALSE(std::filesystem::exists(ini));
  // An empty value counts as absent, so the locale decides again; the C locale then gives English.
  WriteFileBytes(ini, "language=\r\n");
  ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
  EXPECT_EQ(ApplyLanguageSetting(ini), ui::kLangChinese);
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(ApplyLanguageSetting(ini), ui::kLangEnglish);
  EXPECT_EQ(ReadFileBytes(ini), "language=\r\n");
}

}  // namespace
}  // namespace tavrin
