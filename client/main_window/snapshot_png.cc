#include "client/main_window/snapshot_png.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "client/common/whole_file.h"

namespace tavrin {
namespace {

constexpr int32_t kMaxSide = 16384;

}  // namespace

bool SaveSnapShotPng(const SnapShot& shot, const std::string& path, int* error) {
  if (error != nullptr) *error = 0;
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
  // Encoded in memory: the image library's own file writing does not report
  // a write that fails in the last bytes.
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    if (error != nullptr) *error = ENOMEM;
    return false;
  }
  buffer.close();
  if (const int failed = ReplaceFileWhole(path, std::string_view(png.constData(), static_cast<size_t>(png.size())));
      failed != 0) {
    if (error != nullptr) *error = failed;
    return false;
  }
  return true;
}

int RemoveLeftoverPngParts(const std::string& folder, const std::function<bool(std::string_view)>& isOurPicture) {
  static constexpr std::string_view kPart = ".part";
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= kPart.size() || name.compare(name.size() - kPart.size(), kPart.size(), kPart) != 0) continue;
    if (!isOurPicture(std::string_view(name).substr(0, name.size() - kPart.size()))) continue;
    std::error_code fileEc;
    if (entry.is_regular_file(fileEc) && std::filesystem::remove(entry.path(), fileEc)) ++removed;
  }
  return removed;
}

}  // namespace tavrin
