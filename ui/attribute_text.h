// Parsers for the attribute strings controls are given at run time: colours,
// rectangles, booleans, image descriptions and attribute lists.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::ui {

// "#AARRGGBB", "#RRGGBB", "0xAARRGGBB" or a decimal/hex number as 0xAARRGGBB.
std::optional<QColor> ParseColor(const QString& text);
// A colour number 0xAARRGGBB; an alpha of 0 counts as opaque, as skins write 0xRRGGBB.
QColor ColorFromArgb(unsigned argb);
// A colour reference with red in the low byte: 0x00BBGGRR.
QColor ColorFromColorRef(unsigned bgr);

// "l,t,r,b" (four integers); nullopt on anything else.
std::optional<QRect> ParseLtrb(const QString& text);
// Four integers "l,t,r,b" kept as margins, not as a rectangle.
std::optional<std::array<int, 4>> ParseFour(const QString& text);

bool ParseBool(const QString& text);

// An image description: a bare file name, or file='…' with optional
// source='l,t,r,b' and dest='l,t,r,b'. Paths take "\" or "/".
struct ImageSpec {
  QString file;
  // A file the program wrote, read at `file` as it stands; else a resource
  // path of the skin's.
  bool programFile = false;
  std::optional<QRect> source;  // in image pixels, right/bottom exclusive
  std::optional<QRect> dest;    // relative to the control's top left
  bool empty() const { return file.isEmpty(); }
};
ImageSpec ParseImageSpec(const QString& text);

// name="value" pairs as itemattr/folderattr carry them (values in double
// or single quotes, with single quotes allowed inside double-quoted ones).
std::vector<std::pair<QString, QString>> ParseAttributeList(const QString& text);

// Text alignment words: left, right, center, top, bottom, vcenter.
Qt::Alignment ParseAlign(const QString& text, Qt::Alignment keepVertical);

}  // namespace tavrin::ui
