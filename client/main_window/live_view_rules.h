// Rules of the live view that need no window: the debounce of repeated
// starts, the talk/mute table of audio switches, the roll-play choice of the
// next device and the snapshot file name. The main window applies them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/include/device_records.h"

namespace tavrin {

// Accepts a call when at least `intervalMs` passed since the last accepted
// one (unsigned tick difference, so a wrapped tick counter still works).
class Debounce {
 public:
  explicit Debounce(uint32_t intervalMs) : intervalMs_(intervalMs) {}
  bool Accept(uint32_t nowMs);
  // Whether Accept(nowMs) would accept, without taking the call.
  bool Ready(uint32_t nowMs) const;

 private:
  uint32_t intervalMs_;
  std::optional<uint32_t> last_;
};

// One QztApi::SetAudio call.
struct AudioSwitch {
  bool local;
  bool mike;
  bool speaker;
  bool operator==(const AudioSwitch&) const = default;
};

// The sound (btnVolume) and talk (btnPhone) options; a selected option
// means off.
struct AudioButtons {
  bool volumeSelected = true;  // muted
  bool phoneSelected = true;   // talk off
  bool volumeEnabled = true;
  bool talkSpeaker = false;    // speaker state remembered while talk is on
};

struct AudioPlan {
  AudioSwitch pc;      // SetAudio(true, ...)
  AudioSwitch device;  // SetAudio(false, ...)
  AudioButtons after;  // the buttons and remembered state afterwards
  bool clickPhone = false;  // muting while talking also ends the talk
};

// `volume`: btnVolume changed (else btnPhone); `before` holds the new
// selection of the changed option and the current state of the other.
AudioPlan PlanAudio(bool volume, const AudioButtons& before);

// The next device of the roll-play cycle after `liveCid` among the online
// devices in list order, or none: no online device, only the live one, or a
// next device of type 0 or 7 (not a camera that can be called).
std::optional<std::string> NextRollplayCid(const std::vector<DeviceInfo>& devices, const std::string& liveCid);

// picpath/cid[_YYYY_MM_DD_hh_mm_ss].png for the local time `when`; "" when
// the cid cannot be one file name (see CidPath).
std::string SnapshotPath(const std::string& picPath, const std::string& cid, bool withTime, std::time_t when);

// Whether `name` is a file name SnapshotPath gives for one of `cids`:
// "<cid>.png" or "<cid>_YYYY_MM_DD_hh_mm_ss.png".
bool IsSnapshotName(std::string_view name, const std::vector<std::string>& cids);

// The rate label: rate/8 "K/s " then the byte count as KB (one decimal),
// M or G (two decimals), each step dividing by 1024.
std::string RateText(int rate, int64_t bytes);

}  // namespace tavrin
