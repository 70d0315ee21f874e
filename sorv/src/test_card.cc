// test_card.cc: memory and sparse-file cards for tests.
#include "test_card.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "device.h"

namespace tavrin {

// The image is shared with the opener lambda, so every open of drive 0 sees the same bytes,
// including reopens by Mount. With a log, writes go through RecordingBackend.
MemCard::MemCard(uint64_t bytes, std::shared_ptr<WriteLog> log)
    : image_(std::make_shared<MemImage>()), log_(std::move(log)) {
  image_->bytes.assign(bytes, 0);
  auto image = image_;
  auto wlog = log_;
  SorvDevSetOpener([image, wlog](int drive) -> std::unique_ptr<DevBackend> {
    if (drive != 0) return nullptr;
    auto mem = std::make_unique<MemoryBackend>(image);
    if (wlog) return std::make_unique<RecordingBackend>(std::move(mem), wlog);
    return mem;
  });
  SorvAppointDevNO(0);
}

MemCard::~MemCard() {
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
  // Appointed drive 255 matches the start value of g_appointDev in work.cc.
  SorvAppointDevNO(255);
}

int MemCard::Mount() {
  SorvConfig_t cfg{};
  return SorvInitialize(&cfg);
}

int MemCard::MountAndFormat(uint32_t type) {
  // Mount's result is ignored; the format result decides.
  Mount();
  return SorvFormat(type, 512, kSpc, 0);
}

SparseCard::SparseCard(uint64_t bytes) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sorv_test_XXXXXX").string();
  if (mkdtemp(tmpl.data())) {
    dir_ = tmpl;  // only a folder of our own is ever removed
    path_ = dir_ + "/card.img";
  }
  // If mkdtemp fails, path_ stays empty and no file is created. ftruncate gives the image its full
  // size as a sparse file.
  int fd = path_.empty() ? -1 : open(path_.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  if (fd >= 0) {
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) path_.clear();
    close(fd);
  }
  const std::string path = path_;
  SorvDevSetOpener([path](int drive) -> std::unique_ptr<DevBackend> {
    if (drive != 0) return nullptr;
    return FileBackend::Open(path);
  });
  SorvAppointDevNO(0);
}

SparseCard::~SparseCard() {
  SorvShutdown(0);
  SorvDevSetOpener(nullptr);
  SorvAppointDevNO(255);
  // Only the directory made by mkdtemp is removed. dir_ stays empty if it failed.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

int SparseCard::Mount() {
  SorvConfig_t cfg{};
  return SorvInitialize(&cfg);
}

}  // namespace tavrin
