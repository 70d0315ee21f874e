// Tests of MsgTypeToText: the type table and the string-table seam.
#include "client/msg_type_text.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Each case pairs a type with its expected id and text, including types absent from the table (13,
// 14, 17, -1) that must fall back to the unknown-message id.
TEST(MsgTypeToTextTest, EveryTypeHasItsText) {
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
  // SCOPED_TRACE tags any failure with the type that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(MsgTypeStringId(c.type), c.id);
    // Starts non-empty so the check proves MsgTypeToText overwrites the text rather than leaving
    // it.
    std::string text = "old";
    MsgTypeToText(c.type, text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(MsgTypeToTextTest, UsesTheInstalledStringTable) {
  // A lookup that echoes the id shows type 15 reaching it as id 321. The lookup is process-wide,
  // so the previous one is put back and the English text checked again, leaving later tests
  // unaffected.
  auto previous = SetMsgTypeStringLookup([](int id) { return "#" + std::to_string(id); });
  std::string text;
  MsgTypeToText(15, text);
  EXPECT_EQ(text, "#321");
  SetMsgTypeStringLookup(previous);
  MsgTypeToText(15, text);
  EXPECT_EQ(text, "Answered.");
}

}  // namespace
}  // namespace tavrin
