// SdkState: the entry object's login state, guarded by one lock.
//
// Invariant: every read and write of the fields goes through Locked(), which
// holds `mutex_` for the whole function; readers copy what they need out of
// it. No callback, no conductor call and no send runs inside Locked(), so the
// lock is never held across a call that may wait for another thread.
#pragma once

#include <map>
#include <mutex>
#include <list>
#include <string>
#include <vector>

#include "sdk/include/account_records.h"
#include "sdk/include/device_records.h"
#include "sdk/msg/signal_answers.h"

namespace tavrin {

struct SdkStateFields {
  bool connected = false;
  bool loggedIn = false;
  MsgLoginRsp loginAnswer;  // the last successful login answer
  AccountInfo account;
  std::map<std::string, std::vector<uint32_t>> relayMasks;
  std::string currentPeer;  // device of the last peer-to-peer call
  DeviceMap devices;
  std::list<DevListEntry> deviceGroups;

  bool LoginGuard() const { return connected && loggedIn; }
  const std::string& callerId() const { return loginAnswer.callerId; }
};

class SdkState {
 public:
  template <class F>
  auto Locked(F&& f) {
    std::lock_guard<std::mutex> hold(mutex_);
    return f(fields_);
  }

 private:
  std::mutex mutex_;
  SdkStateFields fields_;
};

}  // namespace tavrin
