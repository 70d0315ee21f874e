#include "client/main_window/snapshot_png.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace tavrin {
namespace {

constexpr int32_t kMaxSide = 16384;
constexpr char kPartSuffix[] = ".part";

// Writes `bytes` whole into a new file at `path`, flushed to the disk and
// closed; 0, or the errno of the step that failed.
int WriteWholeFile(const std::string& path, const QByteArray& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  const char* at = bytes.constData();
  size_t left = static_cast<size_t>(bytes.size());
  while (left > 0 && error == 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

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
  const std::string partial = path + kPartSuffix;
  int failed = WriteWholeFile(partial, png);
  if (failed == 0 && std::rename(partial.c_str(), path.c_str()) != 0) failed = errno;
  if (failed != 0) {
    std::remove(partial.c_str());
    if (error != nullptr) *error = failed;
    return false;
  }
  return true;
}

int RemoveLeftoverPngParts(const std::string& folder) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    static constexpr std::string_view kLeftover = ".png.part";
    if (name.size() <= kLeftover.size() || name.compare(name.size() - kLeftover.size(), kLeftover.size(), kLeftover) != 0)
      continue;
    std::error_code fileEc;
    if (entry.is_regular_file(fileEc) && std::filesystem::remove(entry.path(), fileEc)) ++removed;
  }
  return removed;
}

}  // namespace tavrin
