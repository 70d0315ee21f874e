// SignInAsks: what a sign-in asks of the server once, however many device
// lists and summary lists it brings: the summary list, and each device's
// (and the system list's) newest message page,
// asked again only after a message of it was pushed or when a summary names
// a message newer than the one it was asked for. Window's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace tavrin {

class SignInAsks {
 public:
  // A new sign-in: everything is to be asked again.
  void SignedIn() { *this = SignInAsks(); }
  // True (and noted) when `key`'s newest page, whose newest message is at
  // `newest` (0: unknown), is to be asked now.
  bool ShouldAskNewest(const std::string& key, int64_t newest) {
    auto [it, added] = newest_.emplace(key, newest);
    if (added) return true;
    if (newest <= it->second) return false;
    it->second = newest;
    return true;
  }
  // A message of `key` was pushed: its newest page is to be asked again.
  void Pushed(const std::string& key) { newest_.erase(key); }
  // True the first time of a sign-in.
  bool TakeSummaryAsk() { return !std::exchange(summariesAsked_, true); }

 private:
  std::map<std::string, int64_t> newest_;
  bool summariesAsked_ = false;
};

}  // namespace tavrin
