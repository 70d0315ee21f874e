/*
 * Builds the message centre's device actions for a main window; each action only writes an info
 * line to the client log, naming the cid where it has one. The returned object keeps a reference
 * to the dialog, so the dialog must outlive it.
 */
#include "client/velmora_dialog_centre.h"

#include <string>

#include "client/client_log.h"
#include "client/velmora_dialog.h"

namespace tavrin {
namespace {

void Info(const std::string& text) { ClientLog(ClientLogSeverity::kInfo, __FILE__, text); }

class VelmoraCentreActions : public CentreDeviceActions {
 public:
  explicit VelmoraCentreActions(VelmoraDialog& dialog) : dialog_(dialog) {}
  // Returns false for every cid, so the centre sees no device as selected or opened.
  bool SelectDeviceByCid(const std::string& cid) override {
    Info("centre: select device " + cid + " (no live view yet)");
    return false;
  }
  bool OpenDeviceByCid(const std::string& cid) override {
    Info("centre: open device " + cid + " (no live view yet)");
    return false;
  }
  void StopRollplay() override { Info("centre: stop roll-play (no live view yet)"); }
  void StopLiveView() override { Info("centre: stop live view (no live view yet)"); }

 private:
  [[maybe_unused]] VelmoraDialog& dialog_;
};

}  // namespace

std::unique_ptr<CentreDeviceActions> MakeCentreDeviceActions(VelmoraDialog& dialog) {
  return std::make_unique<VelmoraCentreActions>(dialog);
}

}  // namespace tavrin
