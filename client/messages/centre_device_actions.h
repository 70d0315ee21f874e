// What the message centre asks of the main window when the user opens a
// device from a message: show it live or play its recordings. The main
// window implements it; tests give a recording fake. UI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

class CentreDeviceActions {
 public:
  virtual ~CentreDeviceActions() = default;
  // Selects the device in the tree; false when it is not in the list.
  virtual bool SelectDeviceByCid(const std::string& cid) = 0;
  // Opens the device's live view.
  virtual bool OpenDeviceByCid(const std::string& cid) = 0;
  virtual void StopRollplay() = 0;
  virtual void StopLiveView() = 0;
};

}  // namespace tavrin
