/*
 * Indexes the recordings of one directory by parsing each file name as <start>-<seconds>.avi.
 * Refresh lists the directory into a sorted vector that replaces recordings_ under indexLock_.
 * Every lookup refreshes first and then searches its own copy, so the lock is held neither during
 * the directory walk nor during the search. GetNextFile parses its path and then reuses the
 * start-ordered scan of GetFirstFileAfter.
 */
#include "sdk/media/video_file_index.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/logging.h"

namespace tavrin {
namespace {

constexpr char kExtension[] = ".avi";
// This is four, because the literal's size counts its terminating NUL.
constexpr size_t kExtensionLength = sizeof(kExtension) - 1;
// Directory entries looked at per refresh: a folder of junk cannot make a
// lookup take unbounded time or memory.
constexpr size_t kMaxEntries = 100000;

// A non-empty run of decimal digits that fits an int32.
bool ParseDecimal(const std::string& text, size_t begin, size_t end, int32_t* out) {
  // More than 10 digits cannot fit an int32, and the cap also keeps the int64 accumulator from
  // overflowing. 2147483648, which has 10 digits, passes here and is refused below.
  if (begin >= end || end - begin > 10) return false;
  int64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (value > INT32_MAX) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// A null recording zeroes both outputs; either output pointer may itself be null.
void SetOutputs(const VideoFileIndex::Recording* r, int32_t* start, int32_t* seconds) {
  if (start) *start = r ? r->start : 0;
  if (seconds) *seconds = r ? r->seconds : 0;
}

}  // namespace

VideoFileIndex::VideoFileIndex(const std::string& dir) : dir_(dir) {}

bool VideoFileIndex::ParseName(const std::string& path, int32_t* start, int32_t* seconds) {
  const size_t slash = path.rfind('/');
  const size_t nameBegin = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() < nameBegin + kExtensionLength ||
      path.compare(path.size() - kExtensionLength, kExtensionLength, kExtension) != 0) {
    return false;
  }
  const size_t nameEnd = path.size() - kExtensionLength;
  // A dash found before nameBegin lies in a directory name, as in /a-b/100.avi, so the file name
  // itself has none.
  const size_t dash = path.rfind('-', nameEnd);
  if (dash == std::string::npos || dash < nameBegin) return false;
  int32_t s = 0, n = 0;
  if (!ParseDecimal(path, nameBegin, dash, &s) || !ParseDecimal(path, dash + 1, nameEnd, &n)) {
    return false;
  }
  if (n == 0) return false;
  if (start) *start = s;
  if (seconds) *seconds = n;
  return true;
}

bool VideoFileIndex::Refresh() {
  std::vector<Recording> found;
  std::error_code error;
  std::filesystem::directory_iterator it(dir_, error);
  bool listed = !error;
  size_t seen = 0;
  // Using increment(error) rather than ++ keeps a failed step from throwing. The error then ends
  // the loop at the next check, and the recordings found so far are kept.
  for (; listed && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error || ++seen > kMaxEntries) break;
    Recording r;
    const std::string name = it->path().filename().string();
    if (!ParseName(name, &r.start, &r.seconds)) continue;
    // Joins the two without doubling a slash; an empty dir_ gives the bare name.
    r.path = dir_.empty() || dir_.back() == '/' ? dir_ + name : dir_ + "/" + name;
    found.push_back(std::move(r));
  }
  if (!listed) TAVRIN_LOG(LS_ERROR) << "AviReader|" << "cannot list recording dir:" << dir_;
  // When starts tie, the shorter recording comes first, so 100-30.avi precedes 100-60.avi.
  std::sort(found.begin(), found.end(), [](const Recording& a, const Recording& b) {
    return a.start != b.start ? a.start < b.start : a.seconds < b.seconds;
  });
  std::lock_guard<std::mutex> lock(indexLock_);
  recordings_ = std::move(found);
  return listed;
}

std::vector<VideoFileIndex::Recording> VideoFileIndex::Snapshot() {
  Refresh();
  std::lock_guard<std::mutex> lock(indexLock_);
  return recordings_;
}

int VideoFileIndex::GetVideoList(std::vector<std::pair<int32_t, int32_t>>* out) {
  if (!Refresh()) return -1;
  std::lock_guard<std::mutex> lock(indexLock_);
  if (out) {
    out->clear();
    for (auto r = recordings_.rbegin(); r != recordings_.rend(); ++r) out->emplace_back(r->start, r->seconds);
  }
  return 0;
}

std::string VideoFileIndex::FindFileOfTime(int32_t time, int32_t* start, int32_t* seconds) {
  const std::vector<Recording> list = Snapshot();
  for (auto r = list.rbegin(); r != list.rend(); ++r) {
    if (r->start > time) continue;
    // The difference is taken in int64 so a time far from start cannot overflow int32. For start
    // 100 and seconds 60, time 159 is inside and 160 is not.
    if (static_cast<int64_t>(time) - r->start < r->seconds) {
      SetOutputs(&*r, start, seconds);
      return r->path;
    }
    break;  // the latest one starting at or before the time has ended before it
  }
  SetOutputs(nullptr, start, seconds);
  return {};
}

std::string VideoFileIndex::GetFirstFileAfter(int32_t time, int32_t* start, int32_t* seconds) {
  const std::vector<Recording> list = Snapshot();
  for (const Recording& r : list) {
    if (r.start > time) {
      SetOutputs(&r, start, seconds);
      return r.path;
    }
  }
  SetOutputs(nullptr, start, seconds);
  return {};
}

std::string VideoFileIndex::GetNextFile(const std::string& currentPath, int32_t* start,
                                        int32_t* seconds) {
  int32_t currentStart = 0;
  if (!ParseName(currentPath, &currentStart, nullptr)) {
    SetOutputs(nullptr, start, seconds);
    return {};
  }
  return GetFirstFileAfter(currentStart, start, seconds);
}

}  // namespace tavrin
