// What the history window needs of the download side, behind one small
// interface so the window works before downloads exist and tests can fake
// them. All calls are made on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

class HistoryDownloadApi {
 public:
  virtual ~HistoryDownloadApi() = default;
  // A LAN transfer is running: play times are not sent meanwhile.
  virtual bool IsTransferActive() const = 0;
  // The device has an entry being received (asked before closing).
  virtual bool IsReceiving(const std::string& cid) const = 0;
  // The user chose playback over a running transfer.
  virtual void InterruptForPlayback() = 0;
  // The window closes: every download of the device stops.
  virtual void CancelAtClose() = 0;
  // Removes unfinished "*.tmp" files of the download folder.
  virtual void RemoveTemporaryFiles() = 0;
  // A fresh video list arrived: entries left waiting or receiving by an
  // earlier run of the device are failed.
  virtual void ResetDownloadStates(const std::string& cid) = 0;

  // The segment list the timeline shows (Unix start, seconds).
  virtual void SetSegments(const std::vector<std::pair<int64_t, int>>&) {}
  // The user kept the range [start, end) of the selector.
  virtual void KeepRange(int64_t /*start*/, int64_t /*end*/) {}
  // A device's LAN answer (its message number, "cid_address", result).
  virtual void OnLanMessage(unsigned /*msg*/, const std::string& /*text*/, int /*result*/) {}
  // A timer of the window meant for the downloads; true when taken.
  virtual bool HandleTimer(uintptr_t /*id*/) { return false; }
  // Opens the download list, or refreshes it when open.
  virtual void ShowList() {}
  virtual void CloseList() {}
};

class NullHistoryDownloads : public HistoryDownloadApi {
 public:
  bool IsTransferActive() const override { return false; }
  bool IsReceiving(const std::string&) const override { return false; }
  void InterruptForPlayback() override {}
  void CancelAtClose() override {}
  void RemoveTemporaryFiles() override {}
  void ResetDownloadStates(const std::string&) override {}
};

}  // namespace tavrin
