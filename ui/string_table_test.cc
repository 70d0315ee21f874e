// The string table answers by id in the current language, in all three.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>

#include <memory>

namespace tavrin::ui {
namespace {

TEST(StringTableTest, AnswersInEachLanguage) {
  const struct {
    int id;
    unsigned lang;
    const char* text;
  } cases[] = {
      {169, kLangEnglish, "Prompt"},          {169, kLangChinese, "提示"},
      {169, kLangSpanish, "Aviso"},           {113, kLangEnglish, "Are you sure to close \"Tavrin\"?"},
      {231, kLangChinese, "登录"},            {355, kLangSpanish, "Aceptar"},
      {314, kLangEnglish, "Shared to "},      {101, kLangEnglish, "Tavrin"},
      {357, kLangChinese, "已是最新版本。"},  {108, kLangSpanish, "Español"},
      {254, kLangChinese, "中文"},            {255, kLangEnglish, "English"},
      {176, kLangEnglish, ""},                {100, kLangEnglish, ""},
      {999, kLangChinese, ""},                {169, 1041, "Prompt"},  // other languages read English
      {359, kLangSpanish, "Sin conexión al servidor. Reintento en"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadString(c.id, c.lang), c.text) << c.id << " in " << c.lang;
}

TEST(StringTableTest, CurrentLanguageSelectsTheText) {
  const unsigned saved = GetUILanguage();
  SetUILanguage(kLangSpanish);
  EXPECT_EQ(LoadString(219), "Cancelar");
  SetUILanguage(kLangEnglish);
  EXPECT_EQ(LoadString(219), "Cancel");
  SetUILanguage(saved);
}

// Qt's own texts (a text field's context menu, the folder dialog's labels)
// follow the language set, also back to English.
TEST(StringTableTest, QtsOwnTextsFollowTheLanguage) {
  const unsigned saved = GetUILanguage();
  const auto undoText = [] {
    QLineEdit field;
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    // The item's words, without the shortcut Qt appends after a tab.
    return menu->actions().value(0) ? menu->actions().value(0)->text().section(QChar('\t'), 0, 0) : QString();
  };
  const struct {
    unsigned lang;
    const char* undo;      // the context menu's first item
    const char* lookIn;    // the folder dialog's label
  } cases[] = {
      {kLangSpanish, "&Deshacer", "Ver en:"},
      {kLangChinese, "撤消(&U)", "查找范围："},
      {kLangEnglish, "&Undo", "Look in:"},
  };
  for (const auto& c : cases) {
    SetUILanguage(c.lang);
    EXPECT_EQ(undoText().toStdString(), c.undo) << c.lang;
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), c.lookIn) << c.lang;
  }
  SetUILanguage(saved);
}

TEST(StringTableTest, EveryIdHasATextInEveryLanguageButTheUntitledOne) {
  for (unsigned lang : {kLangEnglish, kLangChinese, kLangSpanish}) {
    for (int id = 101; id <= 366; ++id) {
      if (id == 176) continue;
      EXPECT_FALSE(LoadString(id, lang).empty()) << id << " in " << lang;
    }
    EXPECT_FALSE(LoadString(420, lang).empty()) << "420 in " << lang;
  }
  // The texts of what could not be kept (settings, the message store, the
  // working folder, the sign-in's settings, a picture's copy).
  for (unsigned lang : {kLangEnglish, kLangChinese, kLangSpanish})
    for (int id : {390, 391, 392, 393, 394, 395, 397, 398, 399}) {
      EXPECT_FALSE(LoadString(id, lang).empty()) << id << " in " << lang;
      if (lang != kLangEnglish) EXPECT_NE(LoadString(id, lang), LoadString(id, kLangEnglish)) << id;
    }
  // Translations are not left in English.
  EXPECT_NE(LoadString(323, kLangChinese), LoadString(323, kLangEnglish));
  EXPECT_NE(LoadString(323, kLangSpanish), LoadString(323, kLangEnglish));
}

}  // namespace
}  // namespace tavrin::ui
