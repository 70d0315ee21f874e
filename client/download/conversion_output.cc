#include "client/download/conversion_output.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/qzt_log.h"
#include "base/time_format.h"

namespace tavrin {

std::string FinalAviName(int64_t startSeconds, int64_t endSeconds) {
  constexpr uint64_t kUs = 1000000;
  return FormatTime(static_cast<uint64_t>(startSeconds) * kUs, false) + "-" +
         FormatTime(static_cast<uint64_t>(endSeconds) * kUs, false) + ".avi";
}

ConversionOutput::~ConversionOutput() { RemoveWorkDir(); }

bool ConversionOutput::Prepare(const std::string& finalDir) {
  RemoveWorkDir();
  finalDir_ = finalDir;
  while (finalDir_.size() > 1 && finalDir_.back() == '/') finalDir_.pop_back();
  std::error_code ec;
  std::filesystem::create_directories(finalDir_, ec);
  std::string pattern = finalDir_ + "/.converting-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    QZT_LOG(2) << "Covert2AVI: cannot make a working folder in " << finalDir_;
    return false;
  }
  workDir_ = pattern;
  return true;
}

bool ConversionOutput::Finish(const std::string& name) {
  if (workDir_.empty() || name.empty() || name.find('/') != std::string::npos) return false;
  const std::string from = workDir_ + "/" + name;
  struct stat st;
  if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    QZT_LOG(2) << "Covert2AVI: no file after Stop: " << name;
    return false;
  }
  const std::string to = finalDir_ + "/" + name;
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    QZT_LOG(2) << "stop error:" << to;
    return false;
  }
  finalPath_ = to;
  return true;
}

void ConversionOutput::RemoveWorkDir() {
  if (workDir_.empty()) return;
  // Once the file has moved out the folder is empty: one rmdir, where a
  // walk of it would stat, open and list it first.
  std::error_code ec;
  if (rmdir(workDir_.c_str()) != 0) std::filesystem::remove_all(workDir_, ec);
  workDir_.clear();
}

}  // namespace tavrin
