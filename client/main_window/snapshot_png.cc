#include "client/main_window/snapshot_png.h"

#include <cstdio>
#include <cstring>

#include <QImage>
#include <QString>

namespace tavrin {
namespace {
constexpr int32_t kMaxSide = 16384;
}

bool SaveSnapShotPng(const SnapShot& shot, const std::string& path) {
  if (shot.data == nullptr || path.empty()) return false;
  if (shot.width <= 0 || shot.height <= 0 || shot.width > kMaxSide || shot.height > kMaxSide) return false;
  const uint64_t bytes = static_cast<uint64_t>(shot.width) * static_cast<uint64_t>(shot.height) * 4;
  if (shot.size != bytes) return false;
  // ARGB32 is stored as blue, green, red, alpha on little-endian machines,
  // as the SDK's rows are; the copy frees the image from the SDK's buffer.
  QImage image(shot.width, shot.height, QImage::Format_ARGB32);
  if (image.isNull()) return false;
  const size_t rowBytes = static_cast<size_t>(shot.width) * 4;
  for (int32_t y = 0; y < shot.height; ++y)
    std::memcpy(image.scanLine(y), shot.data + static_cast<size_t>(y) * rowBytes, rowBytes);
  const std::string partial = path + ".part";
  if (!image.save(QString::fromUtf8(partial.c_str()), "PNG")) {
    std::remove(partial.c_str());
    return false;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace tavrin
