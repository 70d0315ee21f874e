// RenderCallIds: the id each device's picture is drawn under. A device gets
// a random id, never 0, the first time its picture is drawn, keeps it until
// the next device list forgets it, and 0 means none. UI thread only.
#pragma once

#include <map>
#include <string>

namespace tavrin {

class RenderCallIds {
 public:
  // The device's id, made on first use.
  int Take(const std::string& cid);
  // The device's id, 0 when none was made.
  int Of(const std::string& cid) const;
  // A device list names the device again: its next drawing takes a new id.
  void Forget(const std::string& cid) { ids_[cid] = 0; }

 private:
  std::map<std::string, int> ids_;
};

}  // namespace tavrin
