// Image cache; used on the user-interface thread, as painting is, but for
// the prefetch thread's decoding.
#include "ui/image_cache.h"

#include "base/qzt_log.h"
#include "ui/resource_folder.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <iterator>
#include <utility>

namespace tavrin::ui {

ImageCache::~ImageCache() { WaitForPrefetch(); }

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
  return Load(ResolveResourcePath(raw));
}

const QPixmap* ImageCache::GetFile(const QString& file) {
  if (file.isEmpty()) return nullptr;
  return Load(file);
}

// Keyed by the local path read: a skin image and a written file with the
// same key are the same file.
const QPixmap* ImageCache::Load(const QString& path) {
  auto it = images_.find(path);
  if (it == images_.end()) {
    ++loads_;
    Entry entry;
    std::optional<QImage> decoded = TakePrefetched(path);
    if (!decoded) decoded = Watched(path);
    if (!decoded->isNull()) entry.pixmap = QPixmap::fromImage(std::move(*decoded));
    entry.bytes = static_cast<size_t>(entry.pixmap.width()) * static_cast<size_t>(entry.pixmap.height()) *
                  static_cast<size_t>(std::max(entry.pixmap.depth(), 8) / 8);
    entry.use = uses_.insert(uses_.begin(), path);
    bytes_ += entry.bytes;
    it = images_.emplace(path, std::move(entry)).first;
    Trim(path);
  } else {
    uses_.splice(uses_.begin(), uses_, it->second.use);
  }
  return it->second.pixmap.isNull() ? nullptr : &it->second.pixmap;
}

void ImageCache::Prefetch(const std::vector<QString>& raw) {
  std::vector<QString> paths;
  {
    std::lock_guard<std::mutex> hold(prefetchLock_);
    for (const QString& name : raw) {
      if (name.isEmpty()) continue;
      const QString path = ResolveResourcePath(name);
      if (images_.count(path) || prefetched_.count(path)) continue;
      prefetched_.emplace(path, std::nullopt);
      paths.push_back(path);
    }
  }
  if (paths.empty()) return;
  prefetchers_.emplace_back([this, paths = std::move(paths)] {
    for (const QString& path : paths) {
      QImage image = Watched(path);
      std::lock_guard<std::mutex> hold(prefetchLock_);
      auto it = prefetched_.find(path);
      if (it != prefetched_.end()) it->second = std::move(image);  // else taken meanwhile
    }
  });
}

void ImageCache::WaitForPrefetch() {
  for (std::thread& prefetcher : prefetchers_) prefetcher.join();
  prefetchers_.clear();
}

std::optional<QImage> ImageCache::TakePrefetched(const QString& path) {
  std::lock_guard<std::mutex> hold(prefetchLock_);
  auto it = prefetched_.find(path);
  if (it == prefetched_.end()) return std::nullopt;
  std::optional<QImage> image = std::move(it->second);
  prefetched_.erase(it);
  return image;
}

// Any thread.
QImage ImageCache::Watched(const QString& path) const {
  if (decodeWatch_) decodeWatch_(path);
  return Decode(path);
}

// Any thread. A null image when the file cannot be used.
QImage ImageCache::Decode(const QString& path) {
  QImageReader reader(path);
  const QSize declared = reader.size();  // from the header, nothing decoded yet
  auto tooLarge = [](QSize size) { return size.width() > kMaxPictureSide || size.height() > kMaxPictureSide; };
  if (declared.isValid() && tooLarge(declared)) {
    QZT_LOG(1) << "ui: image too large " << declared.width() << "x" << declared.height() << " "
               << path.toStdString();
    return {};
  }
  QImage image = reader.read();
  if (image.isNull() || tooLarge(image.size())) {
    QZT_LOG(1) << "ui: cannot load image " << path.toStdString();
    return {};
  }
  // In the format a pixmap paints from, so that making the pixmap on the
  // window thread converts nothing.
  image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  return image;
}

void ImageCache::Drop(std::map<QString, Entry>::iterator it) {
  bytes_ -= it->second.bytes;
  uses_.erase(it->second.use);
  images_.erase(it);
}

// Drops the least recently used entries beyond the limits, never `keep`
// (the picture just asked for, even when it alone is over the limit).
void ImageCache::Trim(const QString& keep) {
  while ((bytes_ > limits_.maxBytes || images_.size() > limits_.maxEntries) && uses_.size() > 1) {
    const QString oldest = uses_.back();
    if (oldest == keep) break;
    Drop(images_.find(oldest));
  }
}

void ImageCache::Clear() {
  WaitForPrefetch();
  {
    std::lock_guard<std::mutex> hold(prefetchLock_);
    prefetched_.clear();
  }
  images_.clear();
  uses_.clear();
  bytes_ = 0;
}

void ImageCache::ForgetMissing() {
  for (auto it = images_.begin(); it != images_.end();) {
    auto next = std::next(it);
    if (it->second.pixmap.isNull()) Drop(it);
    it = next;
  }
}

void ImageCache::Forget(const QString& raw) { ForgetPath(ResolveResourcePath(raw)); }

void ImageCache::ForgetFile(const QString& file) { ForgetPath(file); }

void ImageCache::ForgetPath(const QString& path) {
  TakePrefetched(path);
  auto it = images_.find(path);
  if (it != images_.end()) Drop(it);
}

}  // namespace tavrin::ui
