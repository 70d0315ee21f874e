// The voice half of the engine wrapper layer: one process-wide voice engine
// and its sub-interfaces, reached only through these functions. Each checks
// that the interface it needs exists (-1 or false otherwise, with a trace
// line) and returns the engine call's result. They hold no lock: the engine
// record is written only by VoE_Create / VoE_Delete, before and after every
// other use (the media agent calls all of them on its worker thread).
#pragma once

#include <cstdint>
#include <string>

#include "engine/audio_codec_table.h"
#include "engine/rtp_transport.h"

namespace tavrin {

// The sound device VoE_Init opens: "default", "null" or
// "wav:<path>[;out=<path>]" (MediaSettings). Takes effect at the next VoE_Init.
void VoE_SetSoundDevice(const std::string& device);

bool VoE_Create();
bool VoE_GetSubApis();
bool VoE_ReleaseSubApis();
bool VoE_Delete();
int VoE_Init();
// Whether a voice engine exists (for tests and the agent's checks).
bool VoE_Exists();

int VoE_CreateChannel();
int VoE_DeleteChannel(int channel);
int VoE_StartListen(int channel);
int VoE_StopListen(int channel);
int VoE_StartPlayout(int channel);
int VoE_StopPlayout(int channel);
int VoE_StartSend(int channel);
int VoE_StopSend(int channel);
int VoE_SetAudioHoldStatus(int channel, bool enable, int mode);
int VoE_SetSendCodec(int channel, webrtc::CodecInst codec);
int VoE_RegisterExternalTransport(int channel, webrtc::Transport* transport);
int VoE_ReceivedRTPPacket(int channel, const void* data, int length);
int VoE_ReceivedRTCPPacket(int channel, const void* data, int length);
int VoE_DisableRTCPMode(int channel);
int VoE_SetAGCStatus(bool enable);
int VoE_SetECStatus(bool enable);
int VoE_SetNSStatus(bool enable);
int VoE_SetRxAgcStatus(int channel, bool strong);
bool VoE_BuiltInAECIsAvailable();
int VoE_SetEnableBuiltInAEC(bool enable);

// Test view of the voice engine's channel statistics (packets in and out).
struct VoiceStatsView {
  uint64_t packetsSent = 0;
  uint64_t packetsReceived = 0;
  uint64_t rtcpReceived = 0;
  uint64_t decodedSamples = 0;
};
int VoE_GetChannelStatistics(int channel, VoiceStatsView* out);
// The codec of the last voice packet the channel decoded; -1 before one.
int VoE_GetRecCodec(int channel, webrtc::CodecInst* codec);

}  // namespace tavrin
