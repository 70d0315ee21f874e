// MediaSettings: the devices the media agent opens, given at creation so a
// test or a demo chooses them instead of the machine's defaults.
#pragma once

#include <string>

namespace tavrin {

struct MediaSettings {
  // Sound device for playout and the microphone: "default" (PulseAudio),
  // "null" (silence in, nothing out), or "wav:<path>[;out=<path>]" (the
  // file's audio as the microphone, in a loop; playout written to the out
  // file when one is named, else discarded).
  std::string soundDevice = "default";
  // Writes every received video packet to a dump file in the work folder
  // (a debugging aid; the file is deleted when the call's media is released).
  bool dumpIncomingVideo = false;
};

}  // namespace tavrin
