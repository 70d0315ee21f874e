// The two log files in the SDK folder and their rotation: a file that has
// reached 10 MiB is renamed to its "_1" name (replacing the older one) and a
// new file is started. The caller runs RotateLogFiles before opening the
// logs and then every kLogRotateIntervalMs while logging is on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

inline constexpr char kSdkLogFile[] = "velmora_t.txt";
inline constexpr char kSdkLogOldFile[] = "velmora_t_1.txt";
inline constexpr char kEngineTraceFile[] = "velmora_w.txt";
inline constexpr char kEngineTraceOldFile[] = "velmora_w_1.txt";
inline constexpr char kSdkLogOptions[] = "info file tstamp";
inline constexpr unsigned kEngineTraceFilter = 0x101F;  // the engine trace's level filter
inline constexpr int64_t kLogRotateBytes = 10485760;
inline constexpr int kLogRotateIntervalMs = 30000;

// Opens the SDK log: LogMessage::ConfigureLogging(kSdkLogOptions,
// dir + "/velmora_t.txt").
void OpenSdkLog(const std::string& dir);

// How the owner of a log file swaps it: close the file, call `moveAside`,
// open a new file, all under the owner's own lock so that no line written
// meanwhile by another thread is lost or lands in the renamed file.
using ReopenUnderLock = std::function<void(const std::function<void()>& moveAside)>;

// If `file` is at least kLogRotateBytes long, asks `reopen` to swap it; the
// move deletes `older` and renames `file` to it. A size that cannot be read
// skips the file. Returns whether the file was moved.
bool RotateFileIfFull(const std::string& file, const std::string& older,
                      const ReopenUnderLock& reopen);

struct LogRotation {
  bool sdkLog = false;       // velmora_t.txt was moved to velmora_t_1.txt
  bool engineTrace = false;  // velmora_w.txt was moved to velmora_w_1.txt
};

// The rotation check over `dir`. velmora_t.txt is swapped under the log lock
// and reopened with kSdkLogOptions, with no moment in which statements of
// other threads are dropped. velmora_w.txt is swapped through
// `engineTrace`, supplied by the engine's trace file; when it is empty the
// trace file is left alone (renaming a file still open elsewhere would only
// make the trace go on into the old name).
LogRotation RotateLogFiles(const std::string& dir, const ReopenUnderLock& engineTrace);

}  // namespace tavrin
