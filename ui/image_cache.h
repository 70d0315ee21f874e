// Images named by skins and windows, decoded once and shared; a missing or
// broken file is remembered as missing and reported once. Pictures come
// from outside too (message pictures): one whose header gives a side over
// kMaxPictureSide is refused before it is decoded, and the cache holds at
// most Limits (bytes of decoded pixels, entries), dropping the pictures
// used longest ago. A pointer from Get stays valid until the next Get,
// Forget or Clear.
#pragma once

#include <QPixmap>
#include <QString>

#include <cstddef>
#include <list>
#include <map>

namespace tavrin::ui {

class ImageCache {
 public:
  struct Limits {
    size_t maxBytes = 128u << 20;
    size_t maxEntries = 256;
  };
  static constexpr int kMaxPictureSide = 4096;

  ImageCache() = default;
  explicit ImageCache(Limits limits) : limits_(limits) {}
  static ImageCache& Instance();

  // The image at a resource path; nullptr when it cannot be loaded.
  const QPixmap* Get(const QString& path);
  void Clear();
  // Drops one path, so its next use reads the file's current content.
  void Forget(const QString& path);
  // Drops the paths whose load failed (a picture may have arrived since),
  // keeping every decoded image.
  void ForgetMissing();
  int LoadCount() const { return loads_; }
  // Bytes of decoded pixels held.
  size_t HeldBytes() const { return bytes_; }
  size_t size() const { return images_.size(); }

 private:
  struct Entry {
    QPixmap pixmap;  // null: the load failed
    size_t bytes = 0;
    std::list<QString>::iterator use;
  };
  QPixmap Load(const QString& path) const;
  void Drop(std::map<QString, Entry>::iterator it);
  void Trim(const QString& keep);

  std::map<QString, Entry> images_;
  std::list<QString> uses_;  // paths, most recently used first
  size_t bytes_ = 0;
  int loads_ = 0;
  Limits limits_;
};

}  // namespace tavrin::ui
