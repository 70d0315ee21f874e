// Images named by skins and windows, decoded once and shared; a missing or
// broken file is remembered as missing and reported once.
#pragma once

#include <QPixmap>
#include <QString>

#include <map>

namespace tavrin::ui {

class ImageCache {
 public:
  static ImageCache& Instance();

  // The image at a resource path; nullptr when it cannot be loaded.
  const QPixmap* Get(const QString& path);
  void Clear();
  // Drops one path, so its next use reads the file's current content.
  void Forget(const QString& path);
  int LoadCount() const { return loads_; }

 private:
  std::map<QString, QPixmap> images_;  // a null pixmap marks a failed load
  int loads_ = 0;
};

}  // namespace tavrin::ui
