// A download receiver that connects nowhere: it records what the download
// controller asks of it, for tests of the history window's LAN downloads.
#pragma once

#include <cstdint>
#include <string>

#include "client/download/download_receiver.h"

namespace tavrin::testing {

class ScriptedReceiver : public DownloadReceiver {
 public:
  int64_t id() const override { return 1; }
  int GetTimerId() const override { return 501; }
  void SetIp(const char* address) override { ip = address; }
  void SetPort(uint16_t) override {}
  void SetSaveDir(std::string dir) override { saveDir = dir; }
  std::string GetSaveDir() const override { return saveDir; }
  bool Connect() override { return ++connects, true; }
  void Close() override {}
  void CloseSocket() override {}
  void Stop() override { ++stops; }
  void SetNamedTimes(const int64_t& b, const int64_t& e) override { begin = b, end = e; }
  void SetFinishMode(int) override {}
  void EndOfRange() override {}
  int GetProgress(int* percent) override { return *percent = 0; }
  void GetTimes(int64_t* b, int64_t* e) override { *b = begin, *e = end; }
  std::string ip, saveDir;
  int connects = 0, stops = 0;
  int64_t begin = 0, end = 0;
};

}  // namespace tavrin::testing
