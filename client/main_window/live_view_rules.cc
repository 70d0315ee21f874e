/*
 * Implements the live view's window-free rules: a debounce on tick differences, the table of audio
 * switches, the choice of the next roll-play device, snapshot file names and how they are
 * recognised, and the rate label. Each function reads only its arguments, except SnapshotPath,
 * which also reads the local time zone, and Debounce, which keeps its last accepted tick.
 */
#include "client/main_window/live_view_rules.h"

#include <cstdio>

#include "client/common/server_text_path.h"

namespace tavrin {

// With no accepted call yet, any tick passes. Unsigned subtraction wraps, so 0xFFFFFF00 followed
// by 200 counts as 456 ms.
bool Debounce::Ready(uint32_t nowMs) const { return !last_ || nowMs - *last_ >= intervalMs_; }

// A refused call leaves last_ as it was, so the window is measured from the last accepted call.
bool Debounce::Accept(uint32_t nowMs) {
  if (!Ready(nowMs)) return false;
  last_ = nowMs;
  return true;
}

AudioPlan PlanAudio(bool volume, const AudioButtons& before) {
  AudioPlan plan;
  plan.after = before;
  if (volume) {
    if (before.volumeSelected) {  // mute
      plan.pc = {true, false, false};
      plan.device = {false, false, false};
      plan.after.talkSpeaker = false;
      // A selected phone option means talk is off, so the talk option is clicked off only while
      // talking.
      plan.clickPhone = !before.phoneSelected;
    } else {
      // When unmuting, the PC mike is on only while talk is on.
      plan.pc = {true, !before.phoneSelected, true};
      plan.device = {false, true, true};
    }
    return plan;
  }
  if (before.phoneSelected) {  // talk off: the speaker as it was before talking
    plan.pc = {true, false, before.talkSpeaker};
    plan.device = {false, before.talkSpeaker, before.talkSpeaker};
    plan.after.volumeSelected = !before.talkSpeaker;
    plan.after.volumeEnabled = true;
  } else {  // talk on
    plan.pc = {true, true, true};
    plan.device = {false, true, true};
    // Talk on remembers the speaker as on unless muted, then locks sound on with the option
    // disabled.
    plan.after.talkSpeaker = !before.volumeSelected;
    plan.after.volumeEnabled = false;
    plan.after.volumeSelected = false;
  }
  return plan;
}

std::optional<std::string> NextRollplayCid(const std::vector<DeviceInfo>& devices, const std::string& liveCid) {
  std::vector<const DeviceInfo*> online;
  for (const DeviceInfo& device : devices) {
    if (device.status.netType != 0 && device.status.netType != 3) online.push_back(&device);
  }
  if (online.empty()) return std::nullopt;
  if (online.size() == 1 && online[0]->cid == liveCid) return std::nullopt;
  // If liveCid is empty or not online, the cycle starts from the first online device.
  size_t next = 0;
  for (size_t i = 0; i < online.size(); ++i) {
    if (online[i]->cid == liveCid) {
      next = (i + 1) % online.size();
      break;
    }
  }
  const DeviceInfo& chosen = *online[next];
  // A next device of type 0 or 7 ends the cycle with none; no further device is tried.
  if (chosen.type == 0 || chosen.type == 7) return std::nullopt;
  return chosen.cid;
}

std::string SnapshotPath(const std::string& picPath, const std::string& cid, bool withTime, std::time_t when) {
  std::string suffix;
  if (withTime) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[80];  // room for any int fields, so nothing is ever cut
    std::snprintf(text, sizeof text, "_%.4d_%.2d_%.2d_%.2d_%.2d_%.2d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    suffix = text;
  }
  return CidPath(picPath, cid, suffix + ".png");
}

namespace {

// "_YYYY_MM_DD_hh_mm_ss": the time SnapshotPath puts after the cid.
bool IsSnapshotTime(std::string_view text) {
  static constexpr std::string_view kShape = "_dddd_dd_dd_dd_dd_dd";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != '_') return false;
  }
  return true;
}

}  // namespace

bool IsSnapshotName(std::string_view name, const std::vector<std::string>& cids) {
  static constexpr std::string_view kPng = ".png";
  // The name must be longer than ".png", so ".png" alone is rejected.
  if (name.size() <= kPng.size() || name.substr(name.size() - kPng.size()) != kPng) return false;
  const std::string_view stem = name.substr(0, name.size() - kPng.size());
  for (const std::string& cid : cids) {
    if (!IsSafeCid(cid) || stem.substr(0, cid.size()) != cid) continue;
    const std::string_view rest = stem.substr(cid.size());
    // A cid that is only a prefix is passed over: with cid "10", "100.png" leaves "0", which is
    // neither empty nor a time.
    if (rest.empty() || IsSnapshotTime(rest)) return true;
  }
  return false;
}

std::string RateText(int rate, int64_t bytes) {
  double size = static_cast<double>(bytes) / 1024.0;
  char text[64];
  if (size < 1024.0) {
    std::snprintf(text, sizeof text, "%dK/s %.1fKB", rate / 8, size);
  } else if ((size /= 1024.0) < 1024.0) {
    std::snprintf(text, sizeof text, "%dK/s %.2fM", rate / 8, size);
  } else {
    std::snprintf(text, sizeof text, "%dK/s %.2fG", rate / 8, size / 1024.0);
  }
  return text;
}

}  // namespace tavrin
