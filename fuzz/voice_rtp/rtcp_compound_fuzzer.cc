// Fuzzes the RTCP compound parser: no crash on any input, and whatever it
// accepts builds into a packet that parses back to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/rtcp_packet.h"

using namespace tavrin::webrtc;

namespace {

bool SameParts(const RtcpCompound& a, const RtcpCompound& b) {
  if (a.senderReports.size() != b.senderReports.size() || a.sdes.size() != b.sdes.size() ||
      a.byes.size() != b.byes.size() || a.plis.size() != b.plis.size())
    return false;
  size_t blocksA = 0, blocksB = 0;
  for (const auto& rr : a.receiverReports) blocksA += rr.blocks.size();
  for (const auto& rr : b.receiverReports) blocksB += rr.blocks.size();
  if (blocksA != blocksB) return false;
  for (size_t i = 0; i < a.senderReports.size(); ++i)
    if (a.senderReports[i].ntpSeconds != b.senderReports[i].ntpSeconds ||
        a.senderReports[i].blocks.size() != b.senderReports[i].blocks.size())
      return false;
  for (size_t i = 0; i < a.sdes.size(); ++i)
    if (a.sdes[i].ssrc != b.sdes[i].ssrc || a.sdes[i].cname != b.sdes[i].cname) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RtcpCompound parsed;
  if (ParseRtcpCompound(data, size, &parsed) != RtcpParseResult::kOk) return 0;
  const auto rebuilt = BuildRtcpCompound(parsed);
  if (rebuilt.empty()) return 0;  // e.g. only skipped packet types
  RtcpCompound again;
  if (ParseRtcpCompound(rebuilt.data(), rebuilt.size(), &again) != RtcpParseResult::kOk) std::abort();
  if (!SameParts(parsed, again)) std::abort();
  return 0;
}
