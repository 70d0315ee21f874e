// The video half of the engine wrapper layer: one process-wide video engine
// and its sub-interfaces, reached only through these functions. Each checks
// that the interface it needs exists (-1 or false otherwise, with a trace
// line) and returns the engine call's result. The engine record is written
// only by ViE_GetVideoEngine / ViE_Terminate, before and after every other
// use. Renderers are RenderTargets: the layer keeps one engine sink per
// render id that forwards pictures to the target; the render lock guards
// that table.
#pragma once

#include <cstdint>

#include "engine/i420_video_frame.h"
#include "engine/rtp_transport.h"
#include "engine/video_codec.h"
#include "engine/video_codec_interface.h"
#include "engine/video_engine.h"
#include "sdk/include/render_target.h"

namespace tavrin {

int ViE_GetVideoEngine();
int ViE_Init();
int ViE_Terminate();
bool ViE_Exists();

int ViE_CreateChannel(int audioChannel);
int ViE_CreateRecvChannel(int originalChannel);
int ViE_DeleteChannel(int channel);
int ViE_StartSend(int channel);
int ViE_StartReceive(int channel);
int ViE_StopReceive(int channel);
int ViE_NumberOfCodecs();
int ViE_GetCodec(int listIndex, webrtc::VideoCodec* codec);
int ViE_SetSendCodec(int channel, const webrtc::VideoCodec& codec);
int ViE_SetReceiveCodec(int channel, const webrtc::VideoCodec& codec);
int ViE_SetCallback(int channel, webrtc::ViEDecoderObserver* decoder, webrtc::ViEEncoderObserver* encoder);
int ViE_ClearCallback(int channel);
int ViE_RegisterEncoder(int channel, int payloadType, webrtc::VideoEncoder* encoder);
int ViE_DeRegisterEncoder(int channel, int payloadType);
int ViE_RegisterDecoder(int channel, int payloadType, webrtc::VideoDecoder* decoder);
int ViE_DeRegisterDecoder(int channel, int payloadType);
int ViE_RegisterSendTransport(int channel, webrtc::Transport* transport);
int ViE_ReceivedRTPPacket(int channel, const void* data, int length);
int ViE_ReceivedRTCPPacket(int channel, const void* data, int length);
int ViE_SetMTU(int channel, unsigned int mtu);
int ViE_DisableRTCPMode(int channel);
int ViE_EnableNACK(int channel, bool enable);
int ViE_EnablePLI(int channel, bool enable);
int ViE_GetReceivedRTPStatistics(int channel, uint32_t* bytesReceived);
int ViE_GetChannelStatistics(int channel, webrtc::VideoChannelStats* stats);
int ViE_GetRTCPNTPS(int channel, uint32_t* seconds, uint32_t* fraction);
int ViE_StartIncomingRTPDump(int channel, const char* fileName);
int ViE_StopIncomingRTPDump(int channel);

// A render id that already draws into another target is moved to `window`.
int ViE_AddRenderer(int renderId, RenderHandle window);
int ViE_RemoveRenderer(int renderId);
int ViE_StartRender(int renderId);
int ViE_StopRender(int renderId);
int ViE_GetLastRenderedFrame(int renderId, webrtc::I420VideoFrame* frame);
int ViE_DeRegisterRenderCallback(int channel);
int ViE_EnableColorEnhancement(int channel, bool enable);

int ViE_NumberOfCaptureDevices();
int ViE_StartCamera(int deviceIndex);
int ViE_StopCamera(int channel, int captureId);
int ViE_ConnectCaptureDevice(int captureId, int channel);
int ViE_CreateExternalCapture(int channel, int* captureId, webrtc::ViEExternalCapture** capture);
// 90, 180 and 270 are kept; anything else rotates by 0.
int ViE_SetRotation(int captureId, int degrees);
webrtc::RotateCapturedFrame RotationFromDegrees(int degrees);
int ViE_RegisterObserver(int captureId, webrtc::ViECaptureObserver* observer);
int ViE_EnableMDAlarm(int captureId, bool enable, float sensitivity);

}  // namespace tavrin
