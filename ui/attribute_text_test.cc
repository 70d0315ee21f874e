// Parsing of attribute strings: colours, rectangles, image descriptions and
// attribute lists as the windows write them.
#include "ui/attribute_text.h"

#include <gtest/gtest.h>

namespace tavrin::ui {
namespace {

// Each case pairs a text with its expected colour, or with nullopt where parsing must fail.
TEST(AttributeTextTest, Colors) {
  const struct {
    const char* text;
    std::optional<QColor> expected;
  } cases[] = {
      {"#FFFF0000", QColor(255, 0, 0)},
      {"#80112233", QColor(0x11, 0x22, 0x33, 0x80)},
      {"#112233", QColor(0x11, 0x22, 0x33)},
      {"0xFF333333", QColor(0x33, 0x33, 0x33)},
      {"0xFFFFFF", QColor(255, 255, 255)},  // no alpha written: opaque
      {"16711680", QColor(255, 0, 0)},
      {"#12", std::nullopt},
      {"red", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseColor(c.text), c.expected) << c.text;
  // The colour reference keeps red in the low byte, so 0xC3C0BF reads back as red 0xBF, green
  // 0xC0, blue 0xC3.
  EXPECT_EQ(ColorFromColorRef(0xC3C0BF), QColor(0xBF, 0xC0, 0xC3));
}

TEST(AttributeTextTest, ImageDescriptions) {
  // The backslash becomes '/', and the exclusive right edge in '16,0,32,16' gives a width of 16.
  ImageSpec spec = ParseImageSpec(R"(file='tree\treeview_b.png' source='16,0,32,16' dest='1,2,17,18')");
  EXPECT_EQ(spec.file, "tree/treeview_b.png");
  EXPECT_EQ(spec.source, QRect(16, 0, 16, 16));
  EXPECT_EQ(spec.dest, QRect(1, 2, 16, 16));
  // Text without '=' is a bare file name.
  spec = ParseImageSpec(R"(bg\online_bg.png)");
  EXPECT_EQ(spec.file, "bg/online_bg.png");
  EXPECT_FALSE(spec.source.has_value());
  EXPECT_TRUE(ParseImageSpec("").empty());
  // A bad rectangle is dropped, the file kept.
  spec = ParseImageSpec("file='a.png' source='1,2'");
  // A two-number source fails ParseLtrb, so only that field stays empty.
  EXPECT_EQ(spec.file, "a.png");
  EXPECT_FALSE(spec.source.has_value());
}

TEST(AttributeTextTest, AttributeListsWithNestedQuotes) {
  auto list = ParseAttributeList(
      R"(padding="0,1,0,0" width="16" normalimage="file='tree/treeview_b.png' source='0,0,16,16' " float='true')");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], std::make_pair(QString("padding"), QString("0,1,0,0")));
  EXPECT_EQ(list[2].second, "file='tree/treeview_b.png' source='0,0,16,16' ");
  EXPECT_EQ(list[3], std::make_pair(QString("float"), QString("true")));
  EXPECT_TRUE(ParseAttributeList("no pairs here").empty());
  // A missing closing quote yields no pair at all, not a cut-off value.
  EXPECT_TRUE(ParseAttributeList(R"(open="unterminated)").empty());
}

TEST(AttributeTextTest, RectanglesAndAlignment) {
  EXPECT_EQ(ParseLtrb("0,0,16,16"), QRect(0, 0, 16, 16));
  EXPECT_FALSE(ParseLtrb("1,2,3").has_value());
  EXPECT_FALSE(ParseLtrb("a,b,c,d").has_value());
  // Each alignment word changes one axis only and leaves the other from `start`; an unknown word
  // returns `start` as given.
  const Qt::Alignment start = Qt::AlignLeft | Qt::AlignVCenter;
  EXPECT_EQ(ParseAlign("center", start), Qt::AlignHCenter | Qt::AlignVCenter);
  EXPECT_EQ(ParseAlign("top", start), Qt::AlignLeft | Qt::AlignTop);
  EXPECT_EQ(ParseAlign("sideways", start), start);
}

}  // namespace
}  // namespace tavrin::ui
