// The small rules behind the message centre's list items: the time text,
// the masked share account, whether a camera message still opens the live
// view, the item user data "user|cid|time", the shown time range with the
// time an older-page query carries, and the damping of scroll queries.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// "MM-DD hh:mm" in local time; "" when the time has no local form.
std::string MessageTimeText(int64_t timeStamp);

// The account of a share message with its middle hidden: "ab****@host"
// around an at sign (at most p + 4 characters from the at sign at p), or
// '*' at positions 3..6 of a text of 11 characters or more.
std::string MaskShareAccount(std::string_view text);

// A camera message at most this old opens the live view, older ones the
// recordings at its time.
constexpr int64_t kLiveWindowSeconds = 1800;
inline bool OpensLiveView(int64_t timeStamp, int64_t nowSeconds) {
  return timeStamp + kLiveWindowSeconds >= nowSeconds;
}

struct ItemUserData {
  std::string user;
  std::string cid;
  int64_t time = 0;
};
std::string MakeItemUserData(const ItemUserData& data);
// The data of an item made for `user`: the time after the last "|", the
// device id between "user|" and it, so an id or a name holding "|" reads
// whole. Fails on text not beginning with "user|", an empty user, cid or
// time text, a time that is not a whole signed decimal, or a time of 0.
std::optional<ItemUserData> ParseItemUserData(std::string_view text, std::string_view user);
// The same with the user taken up to the first "|", for readers of the
// time (a sign-in name never begins with "|"); the device id is right only
// while the name holds no "|". What acts on the device passes the user.
std::optional<ItemUserData> ParseItemUserData(std::string_view text);

// The oldest and newest times shown since the window opened. Reset on each
// opening, so a reopened centre pages on from its own first page.
class ShownTimes {
 public:
  void Reset() { *this = ShownTimes(); }
  // A shown row; (TimeStamp, Id) is the key older pages continue from, so
  // rows sharing the oldest second are neither skipped nor repeated.
  void Note(int64_t timeStamp, int64_t id = 0) {
    if (timeStamp < oldest_ || (timeStamp == oldest_ && id < oldestId_)) {
      oldest_ = timeStamp;
      oldestId_ = id;
    }
    if (timeStamp > newest_) newest_ = timeStamp;
  }
  bool Empty() const { return oldest_ == std::numeric_limits<int64_t>::max(); }
  int64_t Oldest() const { return oldest_; }
  int64_t OldestId() const { return oldestId_; }
  int64_t Newest() const { return newest_; }
  // The time an older-page query carries: the low 32 bits of the oldest
  // shown time, so an empty centre asks with 0xFFFFFFFF ("everything").
  uint32_t OlderQueryTime() const { return static_cast<uint32_t>(oldest_ & 0xFFFFFFFF); }

 private:
  int64_t oldest_ = std::numeric_limits<int64_t>::max();
  int64_t oldestId_ = std::numeric_limits<int64_t>::max();
  int64_t newest_ = std::numeric_limits<int64_t>::min();
};

// One accepted query per direction in kScrollQueryGapMs (unsigned tick
// difference, so a wrapped tick counter still works).
constexpr uint32_t kScrollQueryGapMs = 3000;
class ScrollQueryGate {
 public:
  bool Accept(uint32_t nowMs) {
    if (accepted_ && static_cast<uint32_t>(nowMs - lastMs_) < kScrollQueryGapMs) return false;
    accepted_ = true;
    lastMs_ = nowMs;
    return true;
  }

 private:
  bool accepted_ = false;
  uint32_t lastMs_ = 0;
};

}  // namespace tavrin
