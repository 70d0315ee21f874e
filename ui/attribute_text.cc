// Parsers for attribute strings; malformed input yields nullopt or an empty
// value, never an exception.
#include "ui/attribute_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace tavrin::ui {

// A colour number whose alpha byte is 0 is drawn fully opaque, so 0x00FF0000 and 0xFFFF0000 both
// give opaque red, and a fully transparent colour cannot be written this way.
QColor ColorFromArgb(unsigned argb) {
  unsigned alpha = (argb >> 24) & 0xFF;
  if (alpha == 0) alpha = 0xFF;
  return QColor((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, alpha);
}

// Red comes from the low byte and blue from the third, so 0xC3C0BF gives red 0xBF, green 0xC0,
// blue 0xC3; the top byte is ignored and the colour is always opaque.
QColor ColorFromColorRef(unsigned bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

std::optional<QColor> ParseColor(const QString& raw) {
  QString text = raw.trimmed();
  bool ok = false;
  unsigned value = 0;
  if (text.startsWith('#')) {
    QString hex = text.mid(1);
    // After '#' only six or eight hex digits are accepted, so "#12" is refused before any
    // conversion.
    if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
    value = hex.toUInt(&ok, 16);
    // Six digits get alpha 0xFF; eight digits keep theirs, and an alpha of 00 still becomes opaque
    // in ColorFromArgb.
    if (ok && hex.size() == 6) value |= 0xFF000000u;
  } else if (text.startsWith("0x", Qt::CaseInsensitive)) {
    // The "0x" form has no length check: "0xFFFFFF" gives 0x00FFFFFF, which ColorFromArgb turns
    // into opaque white.
    value = text.mid(2).toUInt(&ok, 16);
  } else {
    // Decimal text is read as the same 0xAARRGGBB number, so "16711680" (0xFF0000) is red.
    value = text.toUInt(&ok, 10);
  }
  // Empty text, words such as "red" and numbers too large for 32 bits all fail toUInt and give
  // nullopt.
  if (!ok) return std::nullopt;
  return ColorFromArgb(value);
}

std::optional<std::array<int, 4>> ParseFour(const QString& text) {
  // Exactly four comma-separated parts are needed; spaces around each number are allowed.
  const QStringList parts = text.split(',');
  if (parts.size() != 4) return std::nullopt;
  std::array<int, 4> v{};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
  }
  return v;
}

std::optional<QRect> ParseLtrb(const QString& text) {
  auto v = ParseFour(text);
  if (!v) return std::nullopt;
  // Right and bottom are exclusive in the text but inclusive in QRect's corner form, so
  // "16,0,32,16" becomes QRect(16, 0, 16, 16); inverted values are not rejected.
  return QRect(QPoint((*v)[0], (*v)[1]), QPoint((*v)[2] - 1, (*v)[3] - 1));
}

bool ParseBool(const QString& text) {
  // Only "true" in any letter case is true; "1" or "yes" are false.
  return text.trimmed().compare("true", Qt::CaseInsensitive) == 0;
}

std::vector<std::pair<QString, QString>> ParseAttributeList(const QString& text) {
  std::vector<std::pair<QString, QString>> out;
  // A name, '=', then a value in double or single quotes; a value whose closing quote is missing
  // never matches, and text between matches is skipped.
  static const QRegularExpression pair(
      R"re(([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
  auto it = pair.globalMatch(text);
  while (it.hasNext()) {
    auto m = it.next();
    QString value = m.captured(2);
    // A start of -1 means the double-quoted group did not take part, which keeps an empty "" apart
    // from a single-quoted value.
    if (m.capturedStart(2) < 0) value = m.captured(3);
    out.emplace_back(m.captured(1), value);
  }
  return out;
}

ImageSpec ParseImageSpec(const QString& raw) {
  ImageSpec spec;
  QString text = raw.trimmed();
  if (text.isEmpty()) return spec;
  // Text without '=' is taken whole as the file name; otherwise unknown keys are ignored, a
  // repeated key keeps its last value and a bad rectangle leaves that field empty.
  if (!text.contains('=')) {
    spec.file = text;
  } else {
    for (const auto& [key, value] : ParseAttributeList(text)) {
      if (key == "file") spec.file = value;
      else if (key == "source") spec.source = ParseLtrb(value);
      else if (key == "dest") spec.dest = ParseLtrb(value);
    }
  }
  spec.file.replace('\\', '/');
  return spec;
}

// A horizontal word replaces only the horizontal bits and a vertical word only the vertical ones,
// so "top" with Left|VCenter gives Left|Top; unknown words return `keep` unchanged.
Qt::Alignment ParseAlign(const QString& text, Qt::Alignment keep) {
  const QString t = text.trimmed().toLower();
  if (t == "left") return Qt::AlignLeft | (keep & Qt::AlignVertical_Mask);
  if (t == "right") return Qt::AlignRight | (keep & Qt::AlignVertical_Mask);
  if (t == "center") return Qt::AlignHCenter | (keep & Qt::AlignVertical_Mask);
  if (t == "top") return Qt::AlignTop | (keep & Qt::AlignHorizontal_Mask);
  if (t == "bottom") return Qt::AlignBottom | (keep & Qt::AlignHorizontal_Mask);
  if (t == "vcenter") return Qt::AlignVCenter | (keep & Qt::AlignHorizontal_Mask);
  return keep;
}

}  // namespace tavrin::ui
