// Reading a call's received media packets before they reach the engine:
// RTP or RTCP (the RFC 5761 rule on the second byte), the shortest packet
// of each kind, and the stream id (SSRC) a video packet belongs to. Every
// packet comes from the peer: nothing here reads past `len`.
#pragma once

#include <cstdint>

#include "sdk/media/video_stream_map.h"

namespace tavrin {

// Shortest packets passed on: an RTCP header with its sender SSRC, and an
// RTP fixed header.
constexpr uint32_t kMinRtcpLength = 8;
constexpr uint32_t kMinRtpLength = 12;

// RTCP when the second byte, marker bit folded in, lies in 64..95 (RTCP
// packet types 192..223); everything else, and packets under 2 bytes, RTP.
bool IsRtcpPacket(const uint8_t* data, uint32_t len);
bool MediaPacketLengthOk(bool rtcp, uint32_t len);
// Bytes 4..7 of RTCP, 8..11 of RTP, big endian; the length must be checked.
uint32_t ReadStreamId(const uint8_t* data, bool rtcp);
// The stream map's view of a packet whose length was checked: its stream
// id and, for RTP, its sequence number (bytes 2..3).
VideoStreamPacket ReadVideoStreamPacket(const uint8_t* data, uint32_t len, bool rtcp);

// Unix seconds of an NTP seconds count (less 2208988800, modulo 2^32);
// 0 stays 0, meaning "no sender report yet".
uint32_t NtpSecondsToUnix(uint32_t ntpSeconds);
// Which capture device StartCamera opens: the second for the front camera
// when there are two or more, else the first.
int CameraDeviceIndex(bool front, int deviceCount);

}  // namespace tavrin
