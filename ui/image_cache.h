// Images named by skins and windows, decoded once and shared; a missing or
// broken file is remembered as missing and reported once. Pictures come
// from outside too (message pictures): one whose header gives a side over
// kMaxPictureSide is refused before it is decoded, and the cache holds at
// most Limits (bytes of decoded pixels, entries), dropping the pictures
// used longest ago. A pointer from Get stays valid until the next Get,
// Forget or Clear.
//
// Decoding a large skin image on a window's first paint stalls the window
// thread: Prefetch decodes named images on a thread of the cache's own, and
// Get takes a decoded image from there instead of reading the file. Only
// Prefetch's bookkeeping is shared with that thread; everything else stays
// on the user-interface thread.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;
  static ImageCache& Instance();

  // The image at a resource path; nullptr when it cannot be loaded.
  const QPixmap* Get(const QString& path);
  // The image in a file the program wrote (a picture, a snapshot), read at
  // the path it was written to: neither "\" nor ".." is rewritten and a
  // relative path stays relative to the working directory, as when written.
  const QPixmap* GetFile(const QString& file);
  // Decodes the images at these resource paths off this thread, for the
  // Gets to come; paths already held or asked for are skipped. Meant for a
  // window's own images, which are few: what is decoded stays until it is
  // asked for, forgotten or cleared.
  void Prefetch(const std::vector<QString>& paths);
  // Waits until the prefetches asked so far are done (tests).
  void WaitForPrefetch();
  void Clear();
  // Drops one path, so its next use reads the file's current content.
  void Forget(const QString& path);
  void ForgetFile(const QString& file);
  // Drops the paths whose load failed (a picture may have arrived since),
  // keeping every decoded image.
  void ForgetMissing();
  int LoadCount() const { return loads_; }
  // Tests: runs before each decode of a file, on the thread that decodes
  // it (the prefetch thread or Get's). Set before any Prefetch.
  using DecodeWatch = std::function<void(const QString& path)>;
  void SetDecodeWatch(DecodeWatch watch) { decodeWatch_ = std::move(watch); }
  // Bytes of decoded pixels held.
  size_t HeldBytes() const { return bytes_; }
  size_t size() const { return images_.size(); }

 private:
  struct Entry {
    QPixmap pixmap;  // null: the load failed
    size_t bytes = 0;
    std::list<QString>::iterator use;
  };
  // The image at a local path, as QImageReader opens it.
  const QPixmap* Load(const QString& path);
  void ForgetPath(const QString& path);
  static QImage Decode(const QString& path);
  QImage Watched(const QString& path) const;
  // A prefetched image of the path, which leaves the prefetch list; none
  // when it was never asked for or is still being decoded.
  std::optional<QImage> TakePrefetched(const QString& path);
  void Drop(std::map<QString, Entry>::iterator it);
  void Trim(const QString& keep);

  std::map<QString, Entry> images_;
  std::list<QString> uses_;  // paths, most recently used first
  size_t bytes_ = 0;
  int loads_ = 0;
  Limits limits_;
  DecodeWatch decodeWatch_;

  // Guards prefetched_: per path asked for, its decoded image, or nothing
  // while the prefetch thread is on it. A path taken before it is decoded
  // leaves the list, and the thread drops its image.
  std::mutex prefetchLock_;
  std::map<QString, std::optional<QImage>> prefetched_;
  std::vector<std::thread> prefetchers_;  // joined by WaitForPrefetch
};

}  // namespace tavrin::ui
