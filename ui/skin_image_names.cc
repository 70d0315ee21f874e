/*
 * Collects the image files a skin file names, reading the XML with a stream reader and looking
 * only at the text of its "string" elements. Text passes when it holds "file=" or ends with a png,
 * jpg, jpeg or bmp extension, ignoring case and surrounding space. ParseImageSpec then takes the
 * file from it, and a non-empty name is kept once, in first-seen order.
 */
#include "ui/skin_image_names.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>

#include "ui/attribute_text.h"

namespace tavrin::ui {
namespace {

bool NamesAnImage(const QString& text) {
  if (text.contains("file=")) return true;
  const QString lower = text.trimmed().toLower();
  return lower.endsWith(".png") || lower.endsWith(".jpg") || lower.endsWith(".jpeg") || lower.endsWith(".bmp");
}

}  // namespace

std::vector<QString> ImagesNamedInSkin(const QString& skinPath) {
  std::vector<QString> files;
  QFile file(skinPath);
  if (!file.open(QIODevice::ReadOnly)) return files;
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("string")) continue;
    const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
    if (!NamesAnImage(text)) continue;
    const QString image = ParseImageSpec(text).file;
    // The list is searched linearly, which keeps the order first named.
    if (!image.isEmpty() && std::find(files.begin(), files.end(), image) == files.end()) files.push_back(image);
  }
  return files;
}

}  // namespace tavrin::ui
