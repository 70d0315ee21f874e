// test_card.h: fixtures for Sorv tests: cards in memory or as sparse image
// files, opened as drive 0 through the device layer's opener hook.
#ifndef SORV_SRC_TEST_CARD_H_
#define SORV_SRC_TEST_CARD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dev_backend.h"
#include "sorv.h"

namespace tavrin {

inline constexpr uint64_t kMiB = 1024 * 1024;
inline constexpr uint64_t kGiB = 1024 * kMiB;
inline constexpr uint32_t kSpc = 745;
inline constexpr uint32_t kClusterBytes = kSpc * 512;
inline constexpr uint64_t kUs = 1000000;             // microseconds a second
inline constexpr uint64_t kMar2016 = 1456790400;     // 2016-03-01 00:00 UTC, in seconds

// A memory card; every open of drive 0 reaches it (through a write recorder
// when a log is given). Shuts the library down and restores the opener at
// the end.
class MemCard {
 public:
  explicit MemCard(uint64_t bytes, std::shared_ptr<WriteLog> log = nullptr);
  ~MemCard();
  MemCard(const MemCard&) = delete;
  MemCard& operator=(const MemCard&) = delete;

  std::shared_ptr<MemImage> image() const { return image_; }
  std::vector<uint8_t>& bytes() { return image_->bytes; }
  // SorvInitialize with a zero config.
  int Mount();
  // Mount, then quick-format with 745 sectors per cluster; returns the format result.
  int MountAndFormat(uint32_t type = SORV_FORMAT_QUICK);

 private:
  std::shared_ptr<MemImage> image_;
  std::shared_ptr<WriteLog> log_;
};

// A sparse image file (ftruncate) in a private temp folder, removed at the
// end; drive 0 opens it.
class SparseCard {
 public:
  explicit SparseCard(uint64_t bytes);
  ~SparseCard();
  SparseCard(const SparseCard&) = delete;
  SparseCard& operator=(const SparseCard&) = delete;
  const std::string& path() const { return path_; }
  int Mount();

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace tavrin

#endif  // SORV_SRC_TEST_CARD_H_
