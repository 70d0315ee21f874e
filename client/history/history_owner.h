// What the history window needs of the main window, behind one small
// interface so the window can be driven by a recording fake in tests.
// All calls are made on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/download/download_receiver.h"
#include "ui/window_message.h"

namespace tavrin {

class HistoryOwner {
 public:
  virtual ~HistoryOwner() = default;
  virtual ui::WindowHandle MainHandle() const = 0;
  // The device the main window has selected; the history window works on it.
  virtual std::string GetCurrentCid() const = 0;
  virtual std::vector<std::string> GetDeviceCids() const = 0;
  virtual int GetDeviceOs(const std::string& cid) const = 0;
  virtual bool IsLanOnline(const std::string& cid) = 0;
  // Opens a call to the selected device, for its recordings when `history`.
  virtual void ConnectCamera(bool history) = 0;
  virtual void PlayVideoByTime(int64_t time) = 0;
  virtual void DisconnectCamera() = 0;
  // The selected device becomes the one whose video is shown.
  virtual void SetLiveToCurrent() = 0;
  // The history window closed: history mode ends and the main cover goes.
  virtual void LeaveHistoryMode() = 0;
  // The SDK's file requests to a device on the LAN.
  virtual void FileTransReq(const std::string& /*cid*/, int64_t /*start*/, int64_t /*end*/) {}
  virtual void RefuseFilesTransReq(const std::string& /*cid*/, int64_t /*start*/, int64_t /*end*/) {}
  // Folders, with a trailing "/".
  virtual std::string GetPicPath() const = 0;
  virtual std::string GetVideoPath() const = 0;
  // The port recorded files are fetched from on a LAN device.
  virtual uint16_t GetFileRecvPort() const { return kDefaultFileRecvPort; }
};

}  // namespace tavrin
