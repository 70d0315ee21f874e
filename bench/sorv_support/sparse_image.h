// A sparse card image in a private temporary folder for the Sorv
// benchmarks; the folder is removed when the object goes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

struct SparseImage {
  std::string dir, path;
  explicit SparseImage(uint64_t bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorv_bench_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    dir = tmpl;
    path = dir + "/card.img";
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) abort();
    close(fd);
  }
  ~SparseImage() { std::filesystem::remove_all(dir); }
  SparseImage(const SparseImage&) = delete;
  SparseImage& operator=(const SparseImage&) = delete;
};
