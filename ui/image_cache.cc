// Image cache; used on the user-interface thread only, as painting is.
#include "ui/image_cache.h"

#include "base/qzt_log.h"
#include "ui/resource_folder.h"

#include <QCoreApplication>

namespace tavrin::ui {

ImageCache& ImageCache::Instance() {
  static ImageCache cache;
  static bool hooked = false;
  if (!hooked) {
    // Pixmaps must go while the application that made them still exists.
    qAddPostRoutine([] { Instance().Clear(); });
    hooked = true;
  }
  return cache;
}

const QPixmap* ImageCache::Get(const QString& raw) {
  if (raw.isEmpty()) return nullptr;
  const QString path = ResolveResourcePath(raw);
  auto it = images_.find(path);
  if (it == images_.end()) {
    ++loads_;
    QPixmap pixmap;
    if (!pixmap.load(path)) QZT_LOG(1) << "ui: cannot load image " << path.toStdString();
    it = images_.emplace(path, pixmap).first;
  }
  return it->second.isNull() ? nullptr : &it->second;
}

void ImageCache::Clear() { images_.clear(); }

void ImageCache::Forget(const QString& raw) { images_.erase(ResolveResourcePath(raw)); }

}  // namespace tavrin::ui
