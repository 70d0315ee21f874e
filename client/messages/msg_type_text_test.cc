// Tests of MsgTypeToText: the type table and the texts in the current UI
// language, read from the string table.
#include "client/messages/msg_type_text.h"

#include <gtest/gtest.h>

#include "ui/string_table.h"
#include "ui/window_message.h"

namespace tavrin {
namespace {

// Saves the UI language before each test and restores it after, so a test that switches languages
// leaves the next test in the language it found.
class MsgTypeToTextTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ui::GetUILanguage(); }
  void TearDown() override { ui::SetUILanguage(saved_); }
  unsigned saved_ = 0;
};

TEST_F(MsgTypeToTextTest, EveryTypeHasItsEnglishText) {
  ui::SetUILanguage(ui::kLangEnglish);
  const struct {
    int type;
    int id;
    const char* text;
  } cases[] = {
      {0, 323, "Unknown message."},
      {1, 311, "Find a new version."},
      {2, 345, "You have opened the motion detection. Device will informs you immediately when anything moves."},
      {3, 308, "New discovery"},
      {4, 346, "You have closed the motion detection."},
      {5, 313, "Battery capacity is low, please charge."},
      {6, 318, "A memory card has beed detected. A camera will record video only when it detects movements."},
      {7, 317, "No Micro SD"},
      {8, 347, "Device has been deleted."},
      {9, 312, "Device is added successfully."},
      {10, 348, "This device has been added."},
      {11, 314, "Shared to "},
      {12, 315, "Unshared."},
      {13, 323, "Unknown message."},
      {14, 323, "Unknown message."},
      {15, 321, "Answered."},
      {16, 322, "Not Answered."},
      {17, 323, "Unknown message."},
      {-1, 323, "Unknown message."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(MsgTypeStringId(c.type), c.id);
    // Text starts non-empty, so the check also proves MsgTypeToText replaces the old contents
    // rather than appending to them.
    std::string text = "old";
    MsgTypeToText(c.type, text);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(MsgTypeToTextTest, TextFollowsTheCurrentLanguage) {
  const struct {
    unsigned lang;
    int type;
    const char* text;
  } cases[] = {
      {ui::kLangSpanish, 15, "Contestada."},
      {ui::kLangSpanish, 13, "Mensaje desconocido."},
      {ui::kLangSpanish, 11, "Compartido con "},
      {ui::kLangChinese, 16, "未接听。"},
      {ui::kLangChinese, 99, "未知消息。"},
      {ui::kLangChinese, 7, "无 Micro SD 卡"},
      {ui::kLangEnglish, 15, "Answered."},
  };
  for (const auto& c : cases) {
    // Tags each failure with both numbers, so a miss on Spanish type 15 names the language and the
    // type.
    SCOPED_TRACE(std::to_string(c.lang) + "/" + std::to_string(c.type));
    // Each row sets its own language, so a row is checked in that language whatever the row before
    // it set.
    ui::SetUILanguage(c.lang);
    std::string text;
    MsgTypeToText(c.type, text);
    EXPECT_EQ(text, c.text);
  }
}

// Sweeps types -1 through 17 in all three languages: the gaps 13 and 14, one past the last listed
// type, and a negative type must all still get the fallback text.
TEST_F(MsgTypeToTextTest, NoTypeIsLeftWithoutTextInAnyLanguage) {
  for (unsigned lang : {ui::kLangEnglish, ui::kLangChinese, ui::kLangSpanish}) {
    ui::SetUILanguage(lang);
    for (int type = -1; type <= 17; ++type) {
      std::string text;
      MsgTypeToText(type, text);
      EXPECT_FALSE(text.empty()) << "type " << type << " in " << lang;
    }
  }
}

}  // namespace
}  // namespace tavrin
