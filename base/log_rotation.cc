// Size check and swap of velmora_t.txt and velmora_w.txt.
#include "base/log_rotation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/logging.h"

namespace tavrin {
namespace {

bool IsFull(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;  // size unknown: skip
  return st.st_size >= kLogRotateBytes;
}

}  // namespace

void OpenSdkLog(const std::string& dir) {
  LogMessage::ConfigureLogging(kSdkLogOptions, dir + "/" + kSdkLogFile);
}

bool RotateFileIfFull(const std::string& file, const std::string& older,
                      const ReopenUnderLock& reopen) {
  if (!reopen || !IsFull(file)) return false;
  bool moved = false;
  reopen([&] {
    // Checked again under the owner's lock: a second check that raced with
    // this one must not move the fresh file over the full one.
    if (!IsFull(file)) return;
    ::unlink(older.c_str());
    moved = std::rename(file.c_str(), older.c_str()) == 0;
  });
  return moved;
}

LogRotation RotateLogFiles(const std::string& dir, const ReopenUnderLock& engineTrace) {
  LogRotation result;
  const std::string sdkLog = dir + "/" + kSdkLogFile;
  result.sdkLog = RotateFileIfFull(sdkLog, dir + "/" + kSdkLogOldFile,
                                   [&](const std::function<void()>& moveAside) {
                                     // The file is renamed while its sink still
                                     // holds it open, and the new sink replaces
                                     // the old in one step: were the sinks removed
                                     // first, the minimum severity would rise to
                                     // "none" for a moment and other threads'
                                     // statements would be skipped unwritten.
                                     LogMessage::WithLogLock([&] {
                                       moveAside();
                                       OpenSdkLog(dir);
                                     });
                                   });
  result.engineTrace = RotateFileIfFull(dir + "/" + kEngineTraceFile,
                                        dir + "/" + kEngineTraceOldFile, engineTrace);
  return result;
}

}  // namespace tavrin
